#!/usr/bin/env bash
# Installs what is missing, builds, writes a small sample result file and runs
# a query of each result kind on it. Each command is printed quoted, as it can
# be pasted into a shell in the top directory of the project.
source "$(dirname "$0")/setup.sh"

# The tests are off in this build: only what the programs need.
install_packages "${BUILD_PACKAGES[@]}"
configure_and_build "$ROOT/build-demo" -DRESQUERY_BUILD_TESTS=OFF
cd "$ROOT"

# Prints a command, quoted, after a "$ " prompt.
show() {
    echo
    printf '$ %q' "$1"
    shift
    printf ' %q' "$@"
    echo
}

echo
echo "The programs are in build-demo/ (under $ROOT): build-demo/resquery,"
echo "build-demo/resquery-info and build-demo/resquery-make-sample. To call them by"
echo "their bare names, install them (cmake --install build-demo) or put build-demo"
echo "on your PATH. Quote the ID list: it is one argument, and arguments after it"
echo "are ignored."

SAMPLE="build-demo/sample.h5"
show build-demo/resquery-make-sample "$SAMPLE"
build-demo/resquery-make-sample "$SAMPLE"

run() {
    show build-demo/resquery "$@"
    build-demo/resquery "$@" || true
}
run "$SAMPLE" 2 NODAL/DISPLACEMENT "1:3 7 42"
run "$SAMPLE" 1 NODAL/DISPLACEMENT_CPLX "2 5:6"
run "$SAMPLE" 3 ELEMENTAL/STRESS/QUAD4 "4:5 99"
run "$SAMPLE" 1 ELEMENTAL/STRESS/QUAD_CN "1 11"

# resquery-info on the same sample file: what it holds, the domains of one
# kind, which domains hold two IDs, and the check of every kind.
run_info() {
    echo
    printf '$ build-demo/resquery-info'; printf ' %q' "$@"; echo
    build-demo/resquery-info "$@" || true
}
run_info "$SAMPLE"
run_info "$SAMPLE" displacement
run_info --find "7 42" "$SAMPLE" NODAL/DISPLACEMENT
run_info --check "$SAMPLE"

# The wrapper for scripts: the same report, only the tool's own messages, and
# an exit status that tells how the query went (see docs/scripts.md).
echo
echo "For scripts, scripts/resquery-strict gives each outcome its exit status:"
status=0
show env RESQUERY=build-demo/resquery scripts/resquery-strict "$SAMPLE" 9 NODAL/DISPLACEMENT "1:3"
RESQUERY=build-demo/resquery scripts/resquery-strict "$SAMPLE" 9 NODAL/DISPLACEMENT "1:3" || status=$?
echo "exit status $status (4 is \"no such domain\")"
