#!/usr/bin/env bash
# scripts/fuzz.sh on recorded shapes of libFuzzer's and LeakSanitizer's
# output: the executions figure of a log (one statistics block, two, none, one
# that does not read), and whole runs of its loop over one target against a
# stand-in target that replays recorded logs, down to the summary line and the
# script's status.
set -euo pipefail
FUZZ_SH="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/fuzz.sh"
source "$FUZZ_SH"

TMP="$(mktemp -d)"
trap 'rm -rf "$TMP"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# ---- Pieces of recorded output. @PREFIX@ stands for -artifact_prefix.

start() {
    cat <<'EOF'
INFO: Running with entropic power schedule (0xFF, 100).
INFO: Seed: 1873492201
INFO: Loaded 1 modules   (21764 inline 8-bit counters): 21764 [0x55d0c2b7e2a0, 0x55d0c2b837a4),
INFO: Loaded 1 PC tables (21764 PCs): 21764 [0x55d0c2b837a8,0x55d0c2bd87e8),
INFO:        0 files found in corpus
INFO:       42 files found in seeds
INFO: -max_len is not provided; libFuzzer will not generate inputs larger than 4096 bytes
INFO: seed corpus: files: 42 min: 1400b max: 4096b total: 98304b rss: 41Mb
#43	INITED cov: 702 ft: 2931 corp: 40/92Kb exec/s: 0 rss: 88Mb
#512	NEW    cov: 715 ft: 3004 corp: 41/96Kb lim: 4096 exec/s: 256 rss: 131Mb L: 4096/4096 MS: 2 ChangeBit-CrossOver-
EOF
}

# stats N: a statistics block of N executions.
stats() {
    printf 'stat::number_of_executed_units: %s\n' "$1"
    printf 'stat::average_exec_per_sec:     41\n'
    printf 'stat::new_units_added:          57\n'
    printf 'stat::slowest_unit_time_sec:    0\n'
    printf 'stat::peak_rss_mb:              412\n'
}

# A block 1.14.5 allocates with calloc itself, on an error path; lsan.supp
# does not catch it.
library_block() {
    cat <<EOF
${1:-Direct} leak of 72 byte(s) in 1 object(s) allocated from:
    #0 0x55d0c1a2e0b8 in __interceptor_calloc (/w/build-fuzz-1.14/fuzz/query_fuzz+0x2a40b8) (BuildId: 3f0c9d2e)
    #1 0x55d0c1f4c2a1 in H5O__pline_copy /root/.cache/resquery/hdf5-1.14.5/src/H5Opline.c:483:30
    #2 0x55d0c1f3b1d2 in H5O_msg_read_oh /root/.cache/resquery/hdf5-1.14.5/src/H5Omessage.c:495:23
    #3 0x55d0c1d1e9a0 in H5D__open_oid /root/.cache/resquery/hdf5-1.14.5/src/H5Dint.c:1750:13
    #4 0x55d0c1d1c4f7 in H5D_open /root/.cache/resquery/hdf5-1.14.5/src/H5Dint.c:1590:13
    #5 0x55d0c1cf1b13 in H5Dopen2 /root/.cache/resquery/hdf5-1.14.5/src/H5D.c:403:20
    #6 0x55d0c1b0f7e2 in resquery::open_dataset(long, char const*, resquery::dataset_handle&) /w/src/file_access/dataset.cpp:61:19
    #7 0x55d0c1ab7e40 in LLVMFuzzerTestOneInput /w/fuzz/query_fuzz.cpp:88:9
    #8 0x55d0c19c22e3 in fuzzer::Fuzzer::ExecuteCallback(unsigned char const*, unsigned long) (/w/build-fuzz-1.14/fuzz/query_fuzz+0x1382e3) (BuildId: 3f0c9d2e)

EOF
}

# A block the tool allocates itself.
tool_block() {
    cat <<'EOF'
Direct leak of 24 byte(s) in 1 object(s) allocated from:
    #0 0x55d0c1a6a52d in operator new(unsigned long) (/w/build-fuzz-1.14/fuzz/query_fuzz+0x2e052d) (BuildId: 3f0c9d2e)
    #1 0x55d0c1b2a0c1 in resquery::parse_id_list(char const*, resquery::id_list&) /w/src/query/id_list.cpp:140:22
    #2 0x55d0c1ab7d01 in LLVMFuzzerTestOneInput /w/fuzz/query_fuzz.cpp:71:5
    #3 0x55d0c19c22e3 in fuzzer::Fuzzer::ExecuteCallback(unsigned char const*, unsigned long) (/w/build-fuzz-1.14/fuzz/query_fuzz+0x1382e3) (BuildId: 3f0c9d2e)

EOF
}

leak_header() {
    printf '\n=================================================================\n'
    printf '==28811==ERROR: LeakSanitizer: detected memory leaks\n\n'
}

leak_summary() {
    printf 'SUMMARY: AddressSanitizer: 144 byte(s) leaked in 2 allocation(s).\n'
}

# A leak libFuzzer found in one input: the report, the input, the statistics.
leak_in_input_log() {
    start
    leak_header
    library_block Direct
    leak_summary
    cat <<'EOF'

INFO: to ignore leaks on libFuzzer side use -detect_leaks=0.

MS: 1 CopyPart-; base unit: 8f6c1bb2f3d96e5e0c2e7aeb6a3f1c2e9d3c0a11
artifact_prefix='@PREFIX@'; Test unit written to @PREFIX@leak-5d2b6c1e9f1a0b3c4d5e6f708192a3b4c5d6e7f8
EOF
    stats 1204
}

# The same input run alone.
leak_alone_log() {
    printf 'INFO: Running with entropic power schedule (0xFF, 100).\n'
    printf 'Running: leak-5d2b6c1e9f1a0b3c4d5e6f708192a3b4c5d6e7f8\n'
    leak_header
    library_block Direct
    leak_summary
}

# A run that used its time and then met LeakSanitizer's check at exit, made
# of BLOCK... (library_block Direct, tool_block...): the statistics, the
# report, the empty unit written as a crash, the statistics again.
leak_at_exit_log() {
    start
    printf '#1276\tDONE   cov: 1012 ft: 4410 corp: 97/301Kb lim: 4096 exec/s: 40 rss: 412Mb\n'
    printf 'Done 1276 runs in 31 second(s)\n'
    stats 1276
    leak_header
    local block
    for block in "$@"; do
        $block
    done
    leak_summary
    cat <<'EOF'
MS: 2 ChangeByte-EraseBytes-; base unit: 1be2c4d0e8a3f1b7c9d5e2a4f6b8c0d1e3f5a7b9


artifact_prefix='@PREFIX@'; Test unit written to @PREFIX@crash-da39a3ee5e6b4b0d3255bfef95601890afd80709
Base64: 
EOF
    stats 1276
}

# ---- The executions figure of one log.

# figure_case NAME EXPECTED LOG-WRITER...: EXPECTED is the figure, or "fails: TEXT"
# for a failure whose message holds TEXT.
figure_case() {
    local name="$1" expected="$2" log="$TMP/$1.log" out status=0
    shift 2
    [ "$1" = none ] || "$@" >"$log"
    out="$(run_executions "$log" 2>"$TMP/err")" || status=$?
    if [[ "$expected" == fails:* ]]; then
        [ "$status" -ne 0 ] || fail "$name: read $out, should have failed"
        grep -q -F "${expected#fails: }" "$TMP/err" || fail "$name: message $(cat "$TMP/err")"
    elif [ "$status" -ne 0 ] || [ "$out" != "$expected" ]; then
        fail "$name: $out (status $status, $(cat "$TMP/err")), expected $expected"
    fi
}
figure_case one_block 1204 leak_in_input_log
figure_case two_blocks 1276 leak_at_exit_log library_block
figure_case no_block "fails: no statistics" start
figure_case interleaved "fails: does not read as a count" \
    printf 'stat::number_of_executed_units: 1204stat::average_exec_per_sec:     41\n'
figure_case empty_figure "fails: does not read as a count" printf 'stat::number_of_executed_units: \n'
figure_case no_log "fails: no log" none

# ---- Whole runs of one target.

# The stand-in target. A fuzzing run (-max_total_time) prints the next of the
# recorded logs run.N.log of its scenario with status run.N.status, and writes
# the inputs the log says it wrote; an input run alone prints alone.NAME.log
# with status alone.NAME.status, or nothing with status 0 when there is none.
write_stand_in() {
    local build="$1"
    mkdir -p "$build/fuzz"
    cat >"$build/fuzz/query_fuzz" <<'EOF'
#!/usr/bin/env bash
set -euo pipefail
recorded="$(dirname "$0")/../../recorded"
prefix="" input="" fuzzing=0
for arg in "$@"; do
    case "$arg" in
        -artifact_prefix=*) prefix="${arg#-artifact_prefix=}" ;;
        -max_total_time=*) fuzzing=1 ;;
        -*) ;;
        *) input="$arg" ;;
    esac
done
if [ "$fuzzing" -eq 1 ]; then
    n=$(($(cat "$recorded/runs" 2>/dev/null || echo 0) + 1))
    echo "$n" >"$recorded/runs"
    sed "s|@PREFIX@|$prefix|g" "$recorded/run.$n.log"
    sed -n "s|.*Test unit written to @PREFIX@|$prefix|p" "$recorded/run.$n.log" |
        while read -r unit; do : >"$unit"; done
    exit "$(cat "$recorded/run.$n.status")"
fi
name="$(basename "$input")"
[ -f "$recorded/alone.$name.log" ] || exit 0
cat "$recorded/alone.$name.log"
exit "$(cat "$recorded/alone.$name.status")"
EOF
    cat >"$build/fuzz/resquery-fuzz-seeds" <<'EOF'
#!/usr/bin/env bash
printf 'seed' >"$1/seed"
EOF
    chmod +x "$build/fuzz/query_fuzz" "$build/fuzz/resquery-fuzz-seeds"
}

# record SCENARIO FILE STATUS LOG-WRITER...: one recorded run.
record() {
    local dir="$TMP/$1/recorded" file="$2" status="$3"
    shift 3
    mkdir -p "$dir"
    "$@" >"$dir/$file.log"
    echo "$status" >"$dir/$file.status"
}

# run_scenario SCENARIO [BASH...]: fuzz.sh's loop over query_fuzz against the
# stand-in, in a process of its own as fuzz.sh runs (BASH run first, after
# its functions are defined); output in SCENARIO/out and SCENARIO/err, status
# in `status`.
run_scenario() {
    local scenario="$TMP/$1"
    write_stand_in "$scenario/build"
    status=0
    bash -c 'source "$1"; BUILD="$2/build" WORK="$2/work" HDF5=1.14 SECONDS_PER_TARGET=600
        RSS_LIMIT_MB=2048; eval "$3"; fuzz_all query_fuzz' \
        scenario "$FUZZ_SH" "$scenario" "${2:-}" >"$scenario/out" 2>"$scenario/err" || status=$?
}

# check SCENARIO STATUS SUMMARY [STDERR-TEXT]: the status, the last line of
# the output, and a text in the messages.
check() {
    local scenario="$TMP/$1" last
    last="$(tail -n 1 "$scenario/out")"
    [ "$status" -eq "$2" ] || fail "$1: status $status, expected $2; messages: $(cat "$scenario/err")"
    [ "$last" = "$3" ] || fail "$1: summary
  $last
expected
  $3"
    [ -z "${4:-}" ] || grep -q -F "$4" "$scenario/err" || fail "$1: no \"$4\" in $(cat "$scenario/err")"
}

# kept SCENARIO PATH...: files that must be there.
kept() {
    local scenario="$1" path
    shift
    for path in "$@"; do
        [ -e "$TMP/$scenario/work/query_fuzz/$path" ] || fail "$scenario: no $path"
    done
}

# The run of the 15-minute session: a leak of the library's in one input,
# then, in the run started again, a leak at exit whose blocks the library
# allocated, direct and indirect.
library_leak_at_exit() { leak_at_exit_log library_block "library_block Indirect"; }
record session run.1 77 leak_in_input_log
record session alone.leak-5d2b6c1e9f1a0b3c4d5e6f708192a3b4c5d6e7f8 77 leak_alone_log
record session run.2 1 library_leak_at_exit
run_scenario session
check session 0 "query_fuzz (HDF5: 1.14): 2480 executions in 2 run(s); cov: 1012 ft: 4410; library crashes: 1; library leaks at exit: 1; restarts at the memory limit: 0; other failures: 0"
kept session library-crashes/leak-5d2b6c1e9f1a0b3c4d5e6f708192a3b4c5d6e7f8.report \
    library-crashes/exit-leak.2.report library-crashes/exit-leak.2.input
grep -q 'H5O__pline_copy' "$TMP/session/work/query_fuzz/library-crashes/exit-leak.2.report" ||
    fail "session: the report kept is not the leak's"
[ ! -e "$TMP/session/work/query_fuzz/crash-da39a3ee5e6b4b0d3255bfef95601890afd80709" ] ||
    fail "session: the unit written at exit was left as a crash"

# A leak at exit with a block of the tool's among the library's: a failure,
# with its report and input kept in the target's folder.
mixed_leak_at_exit() { leak_at_exit_log library_block tool_block; }
record mixed run.1 1 mixed_leak_at_exit
run_scenario mixed
check mixed 1 "query_fuzz (HDF5: 1.14): 1276 executions in 1 run(s); cov: 1012 ft: 4410; library crashes: 0; library leaks at exit: 0; restarts at the memory limit: 0; other failures: 1" \
    "the leak reported at the end of run 1 is not the library's alone"
kept mixed exit-leak.1.report exit-leak.1.input

# A run killed before its statistics.
record killed run.1 137 start
run_scenario killed
check killed 1 "query_fuzz (HDF5: 1.14): 0 executions in 1 run(s) (1 without figures); cov: 715 ft: 3004; library crashes: 0; library leaks at exit: 0; restarts at the memory limit: 0; other failures: 1" \
    "run 1 (status 137) left no executions figure"

# Statistics that do not read, from a run that ended well otherwise.
garbled() { start; printf 'Done 1204 runs in 30 second(s)\nstat::number_of_executed_units: 12#1204\tDONE\n'; }
record garbled run.1 0 garbled
run_scenario garbled
check garbled 1 "query_fuzz (HDF5: 1.14): 0 executions in 1 run(s) (1 without figures); cov: 715 ft: 3004; library crashes: 0; library leaks at exit: 0; restarts at the memory limit: 0; other failures: 1" \
    "does not read as a count"

# A run that ends well.
clean() { start; printf 'Done 1204 runs in 30 second(s)\n'; stats 1204; }
record clean run.1 0 clean
run_scenario clean
check clean 0 "query_fuzz (HDF5: 1.14): 1204 executions in 1 run(s); cov: 715 ft: 3004; library crashes: 0; library leaks at exit: 0; restarts at the memory limit: 0; other failures: 0"

# Failures of the script itself, in place of the loop over the target: bash
# giving up on a command on an expansion error (two figures added up as one),
# which set -e lets through; an unset variable; a failed command. Each a
# failure, never status 0 with an empty summary.
gave_up_case() {
    local name="$1"
    record "$name" run.1 0 clean
    run_scenario "$name" "fuzz_target() { $2; }"
    [ "$status" -ne 0 ] || fail "$name: status 0"
    grep -q 'stopped before the summary' "$TMP/$name/err" || fail "$name: messages $(cat "$TMP/$name/err")"
    ! grep -q 'executions' "$TMP/$name/out" || fail "$name: a summary: $(cat "$TMP/$name/out")"
}
gave_up_case expansion_error 'local n; n="$(printf "1204\n1204")"; executions=$((0 + ${n:-0})); summary+=("$n executions")'
gave_up_case unset_variable 'summary+=("$no_such_figure executions")'
gave_up_case failed_command 'local n; n="$(grep stat:: "$WORK/no-such-log")"; summary+=("$n executions")'

if [ "$failures" -ne 0 ]; then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "fuzz.sh log reading: all cases pass"
