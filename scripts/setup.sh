# Sourced by the other scripts: installs the Debian packages the build needs
# when any is missing (apt-get as root, sudo otherwise), then offers
# `configure_and_build DIR [cmake args...]`.

set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Parallel jobs: the cores there are, at most 6 (the machines are shared).
JOBS="$(nproc 2>/dev/null || echo 2)"
[ "$JOBS" -le 6 ] || JOBS=6

# install_packages PKG... : installs those of PKG that are not installed yet.
install_packages() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$pkg")
        fi
    done
    if [ "${#missing[@]}" -eq 0 ]; then
        return 0
    fi
    echo "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1; then
            sudo="sudo"
        else
            echo "Missing packages ${missing[*]} and no root rights to install them" >&2
            return 1
        fi
    fi
    # Another install running on the machine is waited for, not failed on.
    local wait=(-o DPkg::Lock::Timeout=600)
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get "${wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
}

# What a build of the programs needs (libcurl: remote files), and what the
# tests need besides: GoogleTest, libcrypto (the remote tests recompute
# signatures), nginx-light (the HTTP server the tests start on 127.0.0.1),
# python3-botocore (the S3 stand-in of the remote tests, which checks
# signatures as S3 does), openssl (the certificates of their private
# certificate authority), groff and man-db (the man pages are rendered).
# BASE_PACKAGES is both.
BUILD_PACKAGES=(build-essential cmake pkg-config libhdf5-dev libcurl4-openssl-dev libdeflate-dev
    zlib1g-dev)
TEST_PACKAGES=(libgtest-dev libssl-dev nginx-light python3 python3-botocore openssl groff-base
    man-db)
BASE_PACKAGES=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}")

# The Python package (-DRESQUERY_PYTHON=ON) and its tests: pybind11, and
# Debian's interpreter with numpy, h5py, pandas, dask.distributed and tqdm
# (the progress bar of File.history), and matplotlib, which draws the
# pictures of the docs again in their test; pip, build and setuptools, which
# build the package as pip install . does.
PYTHON=/usr/bin/python3
PYTHON_PACKAGES=(python3-dev pybind11-dev python3-pybind11 python3-numpy python3-pytest python3-h5py
    python3-pandas python3-distributed python3-tqdm python3-matplotlib python3-pip
    python3-setuptools python3-build)

configure_and_build() {
    local dir="$1"
    shift
    cmake -S "$ROOT" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DRESQUERY_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}
