#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
source "$(dirname "$0")/setup.sh"

install_packages "${BASE_PACKAGES[@]}"

configure_and_build "$ROOT/build"
(cd "$ROOT/build" && ctest --output-on-failure -j "$JOBS")
