#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a while.
#
#   scripts/fuzz.sh [--hdf5=debian|1.14] [SECONDS] [TARGET...]
#
# --hdf5 chooses the HDF5 library: Debian's (libhdf5-dev, the default; build
# directory build-fuzz/) or 1.14.5 as scripts/build-hdf5.sh builds it
# (build-fuzz-1.14/). SECONDS is the time per target (default 60); TARGET is id_list_fuzz and/or
# query_fuzz (default both). Every run starts from the seeds: the ID list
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
# A line of figures per target is printed at the end: executions over all
# its runs, then coverage (cov) and features (ft) at the end of the last.
source "$(dirname "$0")/setup.sh"

HDF5=debian
case "${1:-}" in
    --hdf5=debian | --hdf5=1.14) HDF5="${1#--hdf5=}"; shift ;;
    --hdf5=*) echo "unknown HDF5 ${1#--hdf5=}: debian or 1.14" >&2; exit 2 ;;
esac
SECONDS_PER_TARGET="${1:-60}"
shift || true
TARGETS=("$@")
[ "${#TARGETS[@]}" -gt 0 ] || TARGETS=(id_list_fuzz query_fuzz location_fuzz)

# llvm-14 brings llvm-symbolizer: the crash classification needs the function
# names in the reports.
install_packages "${BASE_PACKAGES[@]}" clang-14 libclang-rt-14-dev llvm-14
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

# Debian's HDF5 as a shared library, so that its frames name their module:
# the crash classification below and fuzz/lsan.supp go by it. HDF5 1.14.5 is
# built static only, with frame pointers: its frames are named by function.
if [ "$HDF5" = 1.14 ]; then
    BUILD="$ROOT/build-fuzz-1.14"
    HDF5_OPTIONS=(-DHDF5_ROOT="$("$ROOT/scripts/build-hdf5.sh" | tail -n 1)" -DRESQUERY_STATIC_HDF5=ON)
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
        /runtime error:|^(query_fuzz|id_list_fuzz): |out-of-memory \(used/ { verdict = "tool" }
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

# check_artifacts TARGET DIR LOG: classifies the inputs a run left in DIR;
# sets `library`, `memory` and `tool` to the counts so far.
check_artifacts() {
    local target="$1" dir="$2" log="$3" input report rerun
    for input in "$dir"/crash-* "$dir"/timeout-* "$dir"/oom-* "$dir"/leak-*; do
        [ -e "$input" ] || continue
        case "$input" in *.report) continue ;; esac
        report="$input.report"
        [ -e "$report" ] && continue  # already counted as a failure
        rerun=0
        "$BUILD/fuzz/$target" -timeout=20 -rss_limit_mb="$RSS_LIMIT_MB" "$input" >"$report" 2>&1 || rerun=$?
        if [ "$rerun" -eq 0 ] && [[ "$(basename "$input")" == oom-* ]] &&
            grep -q 'out-of-memory (used:' "$log"; then
            # The process grew past the memory limit over many inputs, and
            # this one is fine alone: the blocks the library leaks on damaged
            # files (suppressed, see fuzz/lsan.supp) add up.
            mv "$input" "$report" "$dir/library-crashes/"
            memory=$((memory + 1))
        elif [ "$rerun" -ne 0 ] && [ "$(classify "$report")" = library ]; then
            mv "$input" "$report" "$dir/library-crashes/"
            library=$((library + 1))
            # An input of the corpus that crashes now would crash every restart.
            local sum seed
            sum="$(sha1sum "$dir/library-crashes/$(basename "$input")" | cut -d' ' -f1)"
            rm -f "$dir/corpus/$sum"
            for seed in "$dir"/seeds/*; do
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

failed=0
summary=()
for target in "${TARGETS[@]}"; do
    dir="$WORK/$target"
    rm -rf "$dir"
    mkdir -p "$dir/corpus" "$dir/seeds" "$dir/library-crashes"
    case "$target" in
        id_list_fuzz) cp "$ROOT"/fuzz/corpus/id_list/* "$dir/seeds/" ;;
        query_fuzz) "$BUILD/fuzz/resquery-fuzz-seeds" "$dir/seeds" ;;
        location_fuzz) cp "$ROOT"/fuzz/corpus/location/* "$dir/seeds/" ;;
        *) echo "unknown fuzz target $target" >&2; exit 2 ;;
    esac
    echo "== $target for ${SECONDS_PER_TARGET}s (HDF5: $HDF5)"
    library=0
    memory=0
    tool=0
    executions=0
    runs=0
    deadline=$((SECONDS + SECONDS_PER_TARGET))
    while [ "$SECONDS" -lt "$deadline" ] && [ "$tool" -eq 0 ] && [ "$runs" -lt 100 ]; do
        runs=$((runs + 1))
        log="$dir/log.$runs"
        status=0
        library_before=$library
        (cd "$dir" && "$BUILD/fuzz/$target" -max_total_time=$((deadline - SECONDS)) -timeout=20 \
            -rss_limit_mb="$RSS_LIMIT_MB" -print_final_stats=1 -artifact_prefix="$dir/" \
            corpus seeds >"$log" 2>&1) || status=$?
        n="$(awk '/^stat::number_of_executed_units/ {print $2}' "$log")"
        executions=$((executions + ${n:-0}))
        memory_before=$memory
        check_artifacts "$target" "$dir" "$log"
        if [ "$status" -ne 0 ] && [ "$library" -eq "$library_before" ] &&
            [ "$memory" -eq "$memory_before" ] && [ "$tool" -eq 0 ]; then
            echo "$target stopped with status $status and no input to show for it; see $log" >&2
            tail -n 20 "$log" >&2
            tool=$((tool + 1))
        fi
        [ "$status" -ne 0 ] || break
    done
    [ "$tool" -eq 0 ] || failed=1

    last="$(grep -h -E '^#[0-9]+' "$dir/log.$runs" | tail -n 1 | grep -o -E 'cov: [0-9]+ ft: [0-9]+' || true)"
    summary+=("$target (HDF5: $HDF5): $executions executions in $runs run(s); ${last:-no coverage figures}; library crashes: $library; restarts at the memory limit: $memory; other failures: $tool")
done
echo
printf '%s\n' "${summary[@]}"
exit "$failed"
