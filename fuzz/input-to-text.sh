#!/usr/bin/env bash
# Writes a fuzz input (any file) as text, in the form the regression cases of
# tests/driver/library_crash_inputs.h keep their files in: bytes as pairs of
# hex digits, a run of N zero bytes as *N;, a run of N 0xff bytes as ~N; (runs
# of 4 or more), 100 characters a line.
#
#   fuzz/input-to-text.sh INPUT
set -euo pipefail
od -An -v -tx1 "$1" | tr -s ' \n' '\n\n' | sed '/^$/d' | awk '
    function flush() {
        if (run >= 4) put((byte == "00" ? "*" : "~") run ";")
        else for (i = 0; i < run; i++) put(byte)
        run = 0
    }
    function put(token) {
        if (length(line) + length(token) > 100) { print line; line = "" }
        line = line token
    }
    {
        if (($1 == "00" || $1 == "ff") && $1 == byte) { run++; next }
        flush()
        if ($1 == "00" || $1 == "ff") { byte = $1; run = 1 } else { byte = ""; put($1) }
    }
    END { flush(); if (line != "") print line }'
