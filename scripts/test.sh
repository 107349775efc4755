#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test, against Debian's
# HDF5 (1.10.8) and then against HDF5 1.14.5 (scripts/build-hdf5.sh):
#   1. the test suite on a release build (build/, build-1.14/);
#   2. the whole suite again on an AddressSanitizer + UndefinedBehaviorSanitizer
#      build (build-asan/, build-asan-1.14/), so every test, the end-to-end
#      ones included, is also a memory-safety test;
#   3. the demo queries under valgrind memcheck (no errors, nothing definitely
#      lost);
#   4. the Python package's tests (pytest, tests/python) on the HDF5 1.14.5
#      release and sanitizer builds, which build the package; with the
#      release build, pip install of the package from a copy of the tree;
#   5. the tests of what threads share on a ThreadSanitizer build
#      (build-tsan-1.14/): the library's lock and diagnostics, the cache,
#      sessions side by side, resquery-batch;
#   6. each fuzz target for a bounded time (RESQUERY_FUZZ_SECONDS, default 60;
#      0 skips the step), built against each library (build-fuzz/,
#      build-fuzz-1.14/);
#   7. the Debian package of the HDF5 1.14.5 release build (build-1.14/),
#      unpacked and checked by tests/package/deb_test.sh: its files, its
#      Depends, and that its programs run.
# Each step prints its time; the total comes last.
#
# A step that fails does not stop the run: the steps after it still run, and
# the end of the output names every step that failed, the tests that failed
# in it and where their logs are.
#
# ./scripts/test.sh --quick runs only the first half of step 1: the release
# build against Debian's HDF5 (build/) and its whole test suite, with no
# sanitizers, valgrind, fuzzing, second HDF5 or Python package; for the change
# one is making. The default run, with no argument, is what CI runs.
#
# ./scripts/test.sh --two-cores [--quick] runs the same pinned to two of the
# cores this process may use (taskset), as on a CI machine of two cores.
quick=no
two_cores=no
for arg in "$@"; do
    case "$arg" in
        --quick) quick=yes ;;
        --two-cores) two_cores=yes ;;
        --help)
            sed -n '2,/^[^#]/s/^# \{0,1\}//p' "$0"
            exit 0
            ;;
        *)
            echo "usage: $0 [--quick] [--two-cores]" >&2
            exit 2
            ;;
    esac
done
if [ "$two_cores" = yes ] && [ -z "${RESQUERY_PINNED:-}" ]; then
    # The first two cores of those allowed; nproc then says 2, and every
    # build and test run below uses two jobs.
    cores="$(taskset -cp $$ | sed 's/.*: //' | tr ',' '\n' | sed 's/-.*//' | head -n 2 | paste -sd, -)"
    again=()
    [ "$quick" = yes ] && again+=(--quick)
    RESQUERY_PINNED=1 exec taskset -c "$cores" "$0" "${again[@]}"
fi

source "$(dirname "$0")/setup.sh"

if [ "$quick" = yes ]; then
    install_packages "${BASE_PACKAGES[@]}"
else
    install_packages "${BASE_PACKAGES[@]}" "${PYTHON_PACKAGES[@]}" valgrind clang-14 \
        libclang-rt-14-dev llvm-14 dpkg-dev
fi
# Function names in sanitizer reports (scripts/lsan.supp goes by them).
export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer

started=$SECONDS
STEP_MARK="$(mktemp)"  # logs newer than this one are the running step's
STEP_LOG="$(mktemp)"   # what the running step printed
failed_steps=()
failure_lines=()

# step NAME FUNCTION [ARGS...]: runs one step and prints its time. A failure
# is noted with what failed in it, and the run goes on with the next step.
step() {
    local name="$1"
    shift
    echo
    echo "== $name (after $((SECONDS - started)) s)"
    local step_started=$SECONDS status
    touch "$STEP_MARK"
    set +e
    (
        set -e
        "$@"
    ) 2>&1 | tee "$STEP_LOG"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -eq 0 ]; then
        echo "-- done in $((SECONDS - step_started)) s"
        return 0
    fi
    echo "-- FAILED (status $status) after $((SECONDS - step_started)) s"
    failed_steps+=("$name")
    failure_lines+=("$name: status $status")
    note_failed_tests
}

# The tests that failed in the step just run, from the logs it left and
# from what it printed: ctest's and pytest's failed tests, the fuzz targets'
# failures, valgrind's verdict, the failed checks of the package.
note_failed_tests() {
    local dir list log line
    while IFS= read -r line; do
        failure_lines+=("  $line")
    done < <(grep -E 'other failures: [1-9]|is not a crash inside the HDF5 library|memcheck found errors|^FAIL: ' \
        "$STEP_LOG" || true)
    for dir in "$ROOT"/build*/; do
        dir="${dir%/}"
        list="$dir/Testing/Temporary/LastTestsFailed.log"
        if [ -f "$list" ] && [ "$list" -nt "$STEP_MARK" ]; then
            while IFS= read -r line; do
                failure_lines+=("  ctest $(basename "$dir"): ${line#*:}")
            done <"$list"
            failure_lines+=("  log: $dir/Testing/Temporary/LastTest.log")
        fi
        log="$dir/pytest.log"
        if [ -f "$log" ] && [ "$log" -nt "$STEP_MARK" ]; then
            while IFS= read -r line; do
                failure_lines+=("  pytest $(basename "$dir"): $line")
            done < <(grep -E '^(FAILED|ERROR) ' "$log" || true)
            failure_lines+=("  log: $log")
        fi
    done
}

# release_suite DIR [cmake args...]: a release build in DIR and its tests.
release_suite() {
    local dir="$1"
    shift
    configure_and_build "$dir" "$@"
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    (cd "$dir" && ctest --output-on-failure -j "$JOBS")
}

# sanitizer_suite DIR [cmake args...]: the whole suite built with
# AddressSanitizer and UndefinedBehaviorSanitizer in DIR.
sanitizer_suite() {
    local dir="$1"
    shift
    # HDF5 linked statically: its internal function names then show in the
    # sanitizers' stacks, which scripts/lsan.supp goes by.
    configure_and_build "$dir" -DRESQUERY_SANITIZE=address,undefined -DRESQUERY_STATIC_HDF5=ON "$@"
    rm -f "$dir/Testing/Temporary/LastTestsFailed.log"
    # The formatting test's comparison against snprintf is cut down here: the
    # sanitizers make it several times slower, and the release run does the
    # full count.
    (
        cd "$dir"
        export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
        # What the HDF5 library loses on one hostile file is suppressed; see the file.
        export LSAN_OPTIONS="suppressions=$ROOT/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
        export RESQUERY_FORMAT_SAMPLES="${RESQUERY_FORMAT_SAMPLES:-2000000}"
        ctest --output-on-failure -j "$JOBS"
    )
}

# tsan_suite DIR [cmake args...]: the tests of what threads share (the
# library's lock and diagnostics, the cache and its shared budget, sessions
# side by side, resquery-batch, a whole domain on several threads) built
# with ThreadSanitizer in DIR, HDF5 linked statically as for the other
# sanitizers. Only those test programs
# (and the programs they run) are built.
TSAN_TESTS=(base_test cache_test session_test batch_test)
tsan_suite() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DRESQUERY_WERROR=ON \
        -DRESQUERY_SANITIZE=thread -DRESQUERY_STATIC_HDF5=ON "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS" --target "${TSAN_TESTS[@]}" query_test
    (
        cd "$dir"
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
        local failed=0 t
        for t in "${TSAN_TESTS[@]}"; do
            echo "== $t"
            "./tests/$t" --gtest_brief=1 || failed=1
        done
        # Of the query's tests, those of a whole domain read and formatted
        # by several threads.
        echo "== query_test (whole domains on several threads)"
        ./tests/query_test --gtest_brief=1 --gtest_filter='WholeDomainPieces.*' || failed=1
        exit "$failed"
    )
}

# python_suite DIR [sanitized]: the Python package's tests with the package
# built in DIR; a sanitizer build's extension needs the sanitizer runtimes
# loaded before the interpreter starts, which LD_PRELOAD does. The test of
# pip install (a build of its own, with Debian's HDF5) runs with the release
# build only.
python_suite() {
    local dir="$1" preload="" pip_install=1
    if [ "${2:-}" = sanitized ]; then
        pip_install=0
        local asan ubsan
        asan="$(gcc -print-file-name=libasan.so)"
        ubsan="$(gcc -print-file-name=libubsan.so)"
        if [ ! -e "$asan" ] || [ ! -e "$ubsan" ]; then
            echo "note: no libasan.so / libubsan.so to preload; the Python tests are not run on $dir"
            return 0
        fi
        preload="$asan:$ubsan"
    fi
    (
        # The interpreter's own allocations are not the package's: no leak check.
        export ASAN_OPTIONS="detect_leaks=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
        LD_PRELOAD="$preload" PYTHONPATH="$dir/python" RESQUERY_BUILD_DIR="$dir" \
            RESQUERY_TEST_PIP_INSTALL="$pip_install" CMAKE_BUILD_PARALLEL_LEVEL="$JOBS" \
            PYTHONDONTWRITEBYTECODE=1 "$PYTHON" -m pytest -q -rfE "$ROOT/tests/python" 2>&1 |
            tee "$dir/pytest.log"
    )
}
PYTHON_BUILD=(-DRESQUERY_PYTHON=ON -DPython_EXECUTABLE="$PYTHON")

# demo_memcheck DIR: the queries of scripts/demo.sh, then the failure paths,
# run by DIR/resquery under valgrind memcheck (no errors, nothing definitely
# lost).
VG_DIR="$(mktemp -d)"
trap 'rm -rf "$VG_DIR" "$STEP_MARK" "$STEP_LOG" "$STEP_MARK.hdf5"' EXIT
demo_memcheck() {
    local dir="$1"
    local sample="$VG_DIR/sample.h5"
    "$dir/resquery-make-sample" "$sample" >/dev/null
    echo "not an HDF5 file" >"$VG_DIR/not.h5"
    memcheck() {
        echo "\$ resquery $*"
        local status=0
        valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=definite \
            --errors-for-leak-kinds=definite "$dir/resquery" "$@" >/dev/null 2>"$VG_DIR/err" ||
            status=$?
        if [ "$status" -eq 99 ]; then
            cat "$VG_DIR/err" >&2
            echo "memcheck found errors" >&2
            exit 1
        fi
    }
    local demo_queries=0 line SAMPLE="$sample"
    while IFS= read -r line; do
        eval "memcheck $line"
        demo_queries=$((demo_queries + 1))
    done < <(sed -n 's/^run //p' "$ROOT/scripts/demo.sh")
    if [ "$demo_queries" -eq 0 ]; then
        echo "no demo queries found in scripts/demo.sh (lines starting with 'run ')" >&2
        exit 1
    fi
    memcheck "$VG_DIR/none.h5" 1 NODAL/DISPLACEMENT 1
    memcheck "$VG_DIR/not.h5" 1 NODAL/DISPLACEMENT 1
    memcheck "$sample" 9 NODAL/DISPLACEMENT 1
    memcheck "$sample" 1 nothing 1
}

# Debian's HDF5 (libhdf5-dev, 1.10.8 on bookworm).
step "release build and tests, Debian's HDF5" release_suite "$ROOT/build"

# The end of the output says what failed, so that a CI log names it in its
# last lines.
finish() {
    echo
    if [ "${#failed_steps[@]}" -eq 0 ]; then
        echo "$1 passed in $((SECONDS - started)) s"
        exit 0
    fi
    echo "FAILED after $((SECONDS - started)) s, in ${#failed_steps[@]} step(s):"
    local line
    for line in "${failure_lines[@]}"; do echo "$line"; done
    exit 1
}

if [ "$quick" = yes ]; then
    finish "Quick run (./scripts/test.sh runs every step)"
fi

step "sanitizer build and tests, Debian's HDF5" sanitizer_suite "$ROOT/build-asan"
step "demo queries under valgrind, Debian's HDF5" demo_memcheck "$ROOT/build"

# HDF5 1.14.5, built static from Debian's source package (scripts/build-hdf5.sh;
# reused from the cache folder when there). The release build is compiled
# without the library's deprecated symbols (H5_NO_DEPRECATED_SYMBOLS), the
# sanitizer build with them.
build_hdf5_114() {
    "$ROOT/scripts/build-hdf5.sh" | tail -n 1 >"$STEP_MARK.hdf5"
}
step "HDF5 1.14.5" build_hdf5_114
HDF5_114="$(cat "$STEP_MARK.hdf5" 2>/dev/null || true)"
if [ -z "$HDF5_114" ]; then
    finish "Run"
fi

step "release build and tests, HDF5 1.14.5 without deprecated symbols" \
    release_suite "$ROOT/build-1.14" -DHDF5_ROOT="$HDF5_114" -DCMAKE_CXX_FLAGS=-DH5_NO_DEPRECATED_SYMBOLS \
    "${PYTHON_BUILD[@]}"
step "Python package tests, HDF5 1.14.5 release build" python_suite "$ROOT/build-1.14"
step "Debian package of the HDF5 1.14.5 release build" "$ROOT/tests/package/deb_test.sh" "$ROOT/build-1.14"
step "sanitizer build and tests, HDF5 1.14.5" \
    sanitizer_suite "$ROOT/build-asan-1.14" -DHDF5_ROOT="$HDF5_114" "${PYTHON_BUILD[@]}"
step "Python package tests, HDF5 1.14.5 sanitizer build" python_suite "$ROOT/build-asan-1.14" sanitized
step "demo queries under valgrind, HDF5 1.14.5" demo_memcheck "$ROOT/build-1.14"
step "thread sanitizer build and its tests, HDF5 1.14.5" \
    tsan_suite "$ROOT/build-tsan-1.14" -DHDF5_ROOT="$HDF5_114"

FUZZ_SECONDS="${RESQUERY_FUZZ_SECONDS:-60}"
if [ "$FUZZ_SECONDS" -gt 0 ]; then
    step "fuzz targets, ${FUZZ_SECONDS} s each, Debian's HDF5" \
        "$ROOT/scripts/fuzz.sh" --hdf5=debian "$FUZZ_SECONDS"
    step "fuzz targets, ${FUZZ_SECONDS} s each, HDF5 1.14.5" \
        "$ROOT/scripts/fuzz.sh" --hdf5=1.14 "$FUZZ_SECONDS"
fi

finish "All tests"
