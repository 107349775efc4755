#!/usr/bin/env bash
# Installs what is missing, builds, writes a small sample result file and runs
# a query of each result kind on it.
source "$(dirname "$0")/setup.sh"

install_packages build-essential cmake pkg-config libhdf5-dev
configure_and_build "$ROOT/build-demo" -DRESQUERY_BUILD_TESTS=OFF

SAMPLE="$ROOT/build-demo/sample.h5"
"$ROOT/build-demo/resquery-make-sample" "$SAMPLE"

run() {
    echo
    echo "\$ resquery $*"
    "$ROOT/build-demo/resquery" "$@" || true
}
run "$SAMPLE" 2 NODAL/DISPLACEMENT "1:3 7 42"
run "$SAMPLE" 1 NODAL/DISPLACEMENT_CPLX "2 5:6"
run "$SAMPLE" 3 ELEMENTAL/STRESS/QUAD4 "4:5 99"
run "$SAMPLE" 1 ELEMENTAL/STRESS/QUAD_CN "1 11"

# resquery-info on the same sample file: what it holds, the domains of one
# kind, which domains hold two IDs, and the check of every kind.
run_info() {
    echo
    echo "\$ resquery-info $*"
    "$ROOT/build-demo/resquery-info" "$@" || true
}
run_info "$SAMPLE"
run_info "$SAMPLE" displacement
run_info --find "7 42" "$SAMPLE" NODAL/DISPLACEMENT
run_info --check "$SAMPLE"
