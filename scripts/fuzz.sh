#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#
#   scripts/fuzz.sh [--hdf5=debian|1.14] [SECONDS] [TARGET...]
#
# --hdf5 chooses the HDF5 library: Debian's (libhdf5-dev, the default; build
# directory build-fuzz/) or 1.14.5 as scripts/build-hdf5.sh builds it
# (build-fuzz-1.14/). SECONDS is the time per target (default 60); TARGET is id_list_fuzz,
# query_fuzz, location_fuzz, chunk_index_fuzz and/or record_type_fuzz (default all). Every run starts from the seeds: the ID list
# seeds kept in fuzz/corpus/id_list, and result files written afresh by
# resquery-fuzz-seeds, so the corpus stays small. The work directory of each
# target is $FUZZ_WORK/TARGET (default BUILD/work/TARGET); the memory
# limit per process is $FUZZ_RSS_LIMIT_MB (default 2048).
#
# Crashes inside the HDF5 library. The HDF5 library itself is known to crash
# on some damaged files (reads through pointers it decoded from the file).
# When a target stops on a crash, its input is run again on its own and the
# report is classified:
#   - a library crash: the faulting frame (below libc and sanitizer frames) is
#     in libhdf5, and a block overrun, if any, was allocated by libhdf5 too
#     (a frame of libhdf5: in its module when it is shared, a function named
#     H5... when it is linked in).
#     These are kept in TARGET/library-crashes/ with their reports, and the
#     target is started again on its corpus for the time that is left;
#   - the process outgrowing the memory limit over many inputs, on an input
#     that is fine alone: the library's leaks on damaged files (suppressed,
#     fuzz/lsan.supp) add up over a long run. Counted, and started again;
#   - anything else (the tool's code faulting, a sanitizer report in the
#     tool's code, a failed property check, a leak, a block of the tool's
#     overrun by the library, a hang or a memory blow-up outside the library,
#     an input that does not fail again) fails the run, and the input stays
#     in TARGET/.
# A leak reported when a run ends (LeakSanitizer's check at exit, of blocks
# lost over many inputs; libFuzzer then writes the unit it was on, often the
# empty one, as a crash- input and prints its statistics a second time) is
# classified on the report in the run's log: the library's when the library
# allocated every block in it, a failure otherwise. Its report and that input
# are kept as TARGET/exit-leak.RUN.report and .input, in library-crashes/
# when the library's.
# A line of figures per target is printed at the end: executions over all
# its runs (each run's last statistics block), then coverage (cov) and
# features (ft) at the end of the last. A run that printed no statistics, or
# figures that cannot be read, fail the run; so does any failure of this
# script itself: it never ends with status 0 before its summary.
#
# Sourced (tests/fuzz/fuzz_log_test.sh does), it only defines its functions.
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
shopt -s inherit_errexit

# classify REPORT: prints "library" when the report is of a crash inside the
# HDF5 library (see above), or of leaks every one of which the library
# allocated itself (its first frame past the allocator is the library's: a
# block it forgot on an error path, which fuzz/lsan.supp misses when the
# library calls the allocator directly); "tool" otherwise (also when there is
# no report).
classify() {
    awk '
        # Frames that say nothing about who faulted.
        function neutral(line) {
            return line ~ /__interceptor_|__asan|__sanitizer|__ubsan|__lsan|compiler-rt|libclang_rt/ ||
                   line ~ /fuzzer::|\/sysdeps\/|libc\.so|libc_start|in (malloc|calloc|realloc|free|memcpy|memmove|memset|memcmp|str[a-z]*)[ (]/ ||
                   line ~ /in (operator new|operator delete)/
        }
        /runtime error:|^(query_fuzz|id_list_fuzz|location_fuzz|chunk_index_fuzz): |out-of-memory \(used/ { verdict = "tool" }
        /ERROR: LeakSanitizer/ { leak_report = 1; next }
        /(Direct|Indirect) leak of/ { in_leak = 1; leak_first = ""; leaks++; next }
        /ERROR: (AddressSanitizer|libFuzzer)/ { in_fault = 1; next }
        /allocated by thread/ { in_alloc = 1; next }
        /^ *#[0-9]+ / {
            if (in_fault && fault == "" && !neutral($0)) fault = $0
            if (in_alloc && alloc == "" && !neutral($0)) alloc = $0
            if (in_leak && leak_first == "" && !neutral($0)) {
                leak_first = $0
                if (!in_library(leak_first)) leak_by_tool = 1
            }
            next
        }
        /^ *$/ {
            if (fault != "") in_fault = 0
            if (alloc != "") in_alloc = 0
            if (in_leak && leak_first == "") leak_by_tool = 1
            in_leak = 0
        }
        # A frame of the HDF5 library, shared (its module) or linked in (its
        # functions are named H5...; the tool'"'"'s are in namespace resquery).
        function in_library(frame) {
            return frame ~ /libhdf5/ || frame ~ / in H5[A-Za-z0-9_]+ /
        }
        END {
            if (in_leak && leak_first == "") leak_by_tool = 1
            if (leak_report) {
                if (verdict == "" && leaks > 0 && !leak_by_tool) print "library"
                else print "tool"
            } else if (verdict == "" && in_library(fault) && (alloc == "" || in_library(alloc))) print "library"
            else print "tool"
        }' "$1"
}

# run_executions LOG: prints the executions of the run LOG is the output of:
# the figure of its last statistics block (libFuzzer prints the block again
# when a report at exit follows the first). Says why and fails when LOG is
# missing or holds no figure that reads as a count.
run_executions() {
    local log="$1" line
    if [ ! -f "$log" ]; then
        echo "no log $log" >&2
        return 1
    fi
    line="$(grep -E '^stat::number_of_executed_units:' "$log" | tail -n 1 || true)"
    if [ -z "$line" ]; then
        echo "$log: no statistics (stat::number_of_executed_units)" >&2
        return 1
    fi
    if ! [[ "$line" =~ ^stat::number_of_executed_units:\ +([0-9]{1,18})$ ]]; then
        echo "$log: figure that does not read as a count: $line" >&2
        return 1
    fi
    echo "$((10#${BASH_REMATCH[1]}))"
}

# run_coverage LOG: prints "cov: N ft: M" of the last status line of LOG,
# nothing when it has none.
run_coverage() {
    grep -h -E '^#[0-9]+' "$1" | tail -n 1 | grep -o -E 'cov: [0-9]+ ft: [0-9]+' || true
}

# exit_leak LOG: prints the LeakSanitizer report that came after the run had
# ended (after its first statistics block), from its ERROR line to the end of
# LOG; nothing when there is none. A leak libFuzzer finds in one input comes
# before the statistics, with that input written as leak-*.
exit_leak() {
    awk '/^stat::number_of_executed_units:/ { ended = 1 }
         ended && /ERROR: LeakSanitizer/ { leak = 1 }
         leak' "$1"
}

# check_exit_leak TARGET DIR LOG RUN: classifies the leak reported at the end
# of run RUN, if any (see above); counts it in `exit_leaks` or `tool`, and sets
# `leaked_at_exit` to 1 when there was one, 0 otherwise.
check_exit_leak() {
    local target="$1" dir="$2" log="$3" run="$4" kept="$2/exit-leak.$4" input verdict
    leaked_at_exit=0
    [ -f "$log" ] || return 0
    exit_leak "$log" >"$kept.report"
    if [ ! -s "$kept.report" ]; then
        rm -f "$kept.report"
        return 0
    fi
    leaked_at_exit=1
    # The unit libFuzzer was on when the report came: kept with it, under its
    # name, so that it is not taken for a crash of its own.
    input="$(sed -n 's/.*Test unit written to //p' "$kept.report" | tail -n 1)"
    if [ -n "$input" ] && [ -f "$input" ]; then
        mv "$input" "$kept.input"
    fi
    verdict="$(classify "$kept.report")"
    if [ "$verdict" = library ]; then
        mv "$kept".* "$dir/library-crashes/"
        exit_leaks=$((exit_leaks + 1))
    else
        tool=$((tool + 1))
        echo "$target: the leak reported at the end of run $run is not the library's alone; see $kept.report:" >&2
        grep -E -A 12 'ERROR|(Direct|Indirect) leak of' "$kept.report" | head -n 40 >&2 || true
    fi
}

# check_artifacts TARGET DIR LOG: classifies the inputs a run left in DIR;
# sets `library`, `memory` and `tool` to the counts so far.
check_artifacts() {
    local target="$1" dir="$2" log="$3" input report rerun verdict
    for input in "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* "$dir"/leak-*; do
        [ -e "$input" ] || continue
        case "$input" in *.report) continue ;; esac
        report="$input.report"
        [ -e "$report" ] && continue  # already counted as a failure
        rerun=0
        "$BUILD/fuzz/$target" -timeout=20 -rss_limit_mb="$RSS_LIMIT_MB" "$input" >"$report" 2>&1 || rerun=$?
        verdict=tool
        [ "$rerun" -eq 0 ] || verdict="$(classify "$report")"
        if [ "$rerun" -eq 0 ] && [[ "$(basename "$input")" == oom-* ]] &&
            grep -q 'out-of-memory (used:' "$log"; then
            # The process grew past the memory limit over many inputs, and
            # this one is fine alone: the blocks the library leaks on damaged
            # files (suppressed, see fuzz/lsan.supp) add up.
            mv "$input" "$report" "$dir/library-crashes/"
            memory=$((memory + 1))
        elif [ "$verdict" = library ]; then
            mv "$input" "$report" "$dir/library-crashes/"
            library=$((library + 1))
            # An input of the corpus that crashes now would crash every restart.
            local sum seed
            sum="$(sha1sum "$dir/library-crashes/$(basename "$input")" | cut -d' ' -f1)"
            rm -f "$dir/corpus/$sum"
            for seed in "$dir"/seeds/*; do
                [ -e "$seed" ] || continue
                [ "$(sha1sum "$seed" | cut -d' ' -f1)" != "$sum" ] || rm -f "$seed"
            done
        else
            tool=$((tool + 1))
            if [ "$rerun" -eq 0 ]; then
                echo "$target: $(basename "$input") does not fail when run alone; see $dir/log.*" >&2
            else
                echo "$target: $(basename "$input") is not a crash inside the HDF5 library:" >&2
                grep -v 'WARNING: AddressSanitizer failed to allocate' "$report" |
                    grep -E -A 12 'ERROR|runtime error|^[a-z_]+_fuzz: ' | head -n 40 >&2 || true
            fi
        fi
    done
}

# fuzz_target TARGET: runs TARGET (BUILD/fuzz/TARGET) from its seeds for
# SECONDS_PER_TARGET, started again after each crash or leak of the library's,
# and adds its line to `summary`; sets `failed` when it found anything else.
fuzz_target() {
    local target="$1" dir="$WORK/$1"
    local library=0 exit_leaks=0 memory=0 tool=0 executions=0 runs=0 unfigured=0
    local deadline log status n found_before leaked_at_exit last figures
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/seeds" "$dir/library-crashes"
    case "$target" in
        id_list_fuzz) cp "$ROOT"/fuzz/corpus/id_list/* "$dir/seeds/" ;;
        query_fuzz) "$BUILD/fuzz/resquery-fuzz-seeds" "$dir/seeds" ;;
        location_fuzz) cp "$ROOT"/fuzz/corpus/location/* "$dir/seeds/" ;;
        chunk_index_fuzz)
            # Addresses of 8 bytes, then a node of one chunk: "TREE", type 1,
            # level 0, one entry, no siblings, key 0, the chunk's address,
            # the last key.
            printf '\010TREE\001\000\001\000%b%b%b%b' \
                '\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377\377' \
                '\000\020\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000' \
                '\000\100\000\000\000\000\000\000' \
                '\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\000\060\000\000\000\000\000\000\000' \
                >"$dir/seeds/one-chunk"
            # Whole indexes for the descent, intact and damaged.
            "$BUILD/fuzz/resquery-fuzz-seeds" --chunk-index "$dir/seeds" ;;
        record_type_fuzz)
            # Programs of the target's type language: an int32 key and two
            # float32 values; a big-endian key, an array of 2 x 3 doubles and
            # a string of 8; a key and a variable-length string; a real
            # first.
            printf '\003\000\000\004\000\001\000\000\001\000\000\001\002\001\002\003\004' \
                >"$dir/seeds/int32-float32"
            printf '\003\000\000\017\000\004\001\001\002\001\003\000\002\007\000\001\002abcdefgh' \
                >"$dir/seeds/big-endian-array-string"
            printf '\002\000\000\004\000\003\000\000\001' >"$dir/seeds/variable-length"
            printf '\002\000\001\002\000\000\004\000\001' >"$dir/seeds/real-key" ;;
        *) echo "unknown fuzz target $target" >&2; exit 2 ;;
    esac
    echo "== $target for ${SECONDS_PER_TARGET}s (HDF5: $HDF5)"
    deadline=$((SECONDS + SECONDS_PER_TARGET))
    while [ "$SECONDS" -lt "$deadline" ] && [ "$tool" -eq 0 ] && [ "$runs" -lt 100 ]; do
        runs=$((runs + 1))
        log="$dir/log.$runs"
        status=0
        found_before=$((library + exit_leaks + memory + tool))
        (cd "$dir" && "$BUILD/fuzz/$target" -max_total_time=$((deadline - SECONDS)) -timeout=20 \
            -rss_limit_mb="$RSS_LIMIT_MB" -print_final_stats=1 -artifact_prefix="$dir/" \
            corpus seeds >"$log" 2>&1) || status=$?
        if n="$(run_executions "$log")"; then
            executions=$((executions + n))
        else
            echo "$target: run $runs (status $status) left no executions figure; its log ends:" >&2
            tail -n 20 "$log" >&2 || true
            unfigured=$((unfigured + 1))
            tool=$((tool + 1))
        fi
        check_exit_leak "$target" "$dir" "$log" "$runs"
        check_artifacts "$target" "$dir" "$log"
        if [ "$status" -ne 0 ] && [ $((library + exit_leaks + memory + tool)) -eq "$found_before" ]; then
            echo "$target stopped with status $status and no input to show for it; see $log" >&2
            tail -n 20 "$log" >&2
            tool=$((tool + 1))
        fi
        # A leak at exit comes after the run has used its time: not started
        # again.
        [ "$status" -ne 0 ] && [ "$leaked_at_exit" -eq 0 ] || break
    done
    [ "$tool" -eq 0 ] || failed=1

    last="$(run_coverage "$dir/log.$runs")"
    figures="$executions executions in $runs run(s)"
    [ "$unfigured" -eq 0 ] || figures+=" ($unfigured without figures)"
    summary+=("$target (HDF5: $HDF5): $figures; ${last:-no coverage figures}; library crashes: $library; library leaks at exit: $exit_leaks; restarts at the memory limit: $memory; other failures: $tool")
}

# fuzz_all TARGET...: runs the targets one after the other, prints their
# summary lines and exits 1 when any found a failure. Should the script stop
# before the summary (a failed command, or bash giving up on a command on an
# expansion error, which set -e does not catch), it exits 1 all the same.
fuzz_all() {
    failed=0
    summary=()
    summary_printed=0
    trap 'fuzz_all_exit' EXIT
    local target
    for target in "$@"; do
        fuzz_target "$target"
    done
    echo
    printf '%s\n' "${summary[@]}"
    summary_printed=1
    exit "$failed"
}

fuzz_all_exit() {
    local status=$?
    if [ "$summary_printed" -ne 1 ]; then
        echo "fuzz.sh: stopped before the summary (status $status)" >&2
        [ "$status" -ne 0 ] || status=1
    fi
    exit "$status"
}

main() {
    HDF5=debian
    case "${1:-}" in
        --hdf5=debian | --hdf5=1.14) HDF5="${1#--hdf5=}"; shift ;;
        --hdf5=*) echo "unknown HDF5 ${1#--hdf5=}: debian or 1.14" >&2; exit 2 ;;
    esac
    SECONDS_PER_TARGET="${1:-60}"
    shift || true
    TARGETS=("$@")
    [ "${#TARGETS[@]}" -gt 0 ] || TARGETS=(id_list_fuzz query_fuzz location_fuzz chunk_index_fuzz record_type_fuzz)
    local target
    for target in "${TARGETS[@]}"; do
        case "$target" in
            id_list_fuzz | query_fuzz | location_fuzz | chunk_index_fuzz | record_type_fuzz) ;;
            *) echo "unknown fuzz target $target" >&2; exit 2 ;;
        esac
    done
    summary_printed=0
    trap 'fuzz_all_exit' EXIT

    # llvm-14 brings llvm-symbolizer: the crash classification needs the function
    # names in the reports.
    install_packages "${BASE_PACKAGES[@]}" clang-14 libclang-rt-14-dev llvm-14
    export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

    # Debian's HDF5 as a shared library, so that its frames name their module:
    # the crash classification below and fuzz/lsan.supp go by it. HDF5 1.14.5 is
    # built static only, with frame pointers: its frames are named by function.
    if [ "$HDF5" = 1.14 ]; then
        BUILD="$ROOT/build-fuzz-1.14"
        local hdf5_root
        hdf5_root="$("$ROOT/scripts/build-hdf5.sh" | tail -n 1)"
        HDF5_OPTIONS=(-DHDF5_ROOT="$hdf5_root" -DRESQUERY_STATIC_HDF5=ON)
    else
        BUILD="$ROOT/build-fuzz"
        HDF5_OPTIONS=(-DRESQUERY_STATIC_HDF5=OFF)
    fi
    CC=clang-14 CXX=clang++-14 configure_and_build "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DRESQUERY_BUILD_TESTS=OFF -DRESQUERY_BUILD_FUZZ=ON -DRESQUERY_SANITIZE=address,undefined \
        "${HDF5_OPTIONS[@]}" >/dev/null

    WORK="${FUZZ_WORK:-$BUILD/work}"
    RSS_LIMIT_MB="${FUZZ_RSS_LIMIT_MB:-2048}"
    export LSAN_OPTIONS="suppressions=$ROOT/fuzz/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

    fuzz_all "${TARGETS[@]}"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    main "$@"
fi
