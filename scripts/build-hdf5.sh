#!/usr/bin/env bash
# Builds the HDF5 C library 1.14.5 that release builds of resquery link, and
# prints the folder it is installed in (the last line of standard output):
#
#   scripts/build-hdf5.sh
#   cmake -S . -B build-1.14 -DHDF5_ROOT="$(scripts/build-hdf5.sh | tail -n 1)"
#
# The source is Debian's own source package of that release (trixie's
# hdf5 1.14.5+repack, Debian's patches applied), fetched with apt-get from
# Debian's archive and checked by apt against the archive's signed release
# files (debian-archive-keyring). apt runs with a configuration of its own in
# a temporary folder: the system's sources, package lists and caches are left
# as they are, and nothing is installed.
#
# The library is built static, C only, with the deflate filter (zlib), without
# tools, utilities, tests, examples, the high-level library, Fortran, C++ or
# Java, and
# installed with its CMake package into
#     ${RESQUERY_CACHE:-$HOME/.cache/resquery}/hdf5-1.14.5
# A complete install there is used as it is; delete the folder to build again.
# It is compiled with frame pointers, so that sanitizer reports and leak
# suppressions of the tool's test builds see the library's own frames.
source "$(dirname "$0")/setup.sh"

HDF5_VERSION=1.14.5
# The Debian revision; the newest revision of 1.14.5+repack in trixie and its
# updates is taken when empty.
HDF5_DEBIAN_VERSION="${RESQUERY_HDF5_DEBIAN_VERSION:-}"
CACHE="${RESQUERY_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/resquery}"
PREFIX="$CACHE/hdf5-$HDF5_VERSION"
STAMP="$PREFIX/resquery-build.txt"

if [ -f "$STAMP" ]; then
    echo "HDF5 $HDF5_VERSION: using $PREFIX ($(head -n 1 "$STAMP"))" >&2
    echo "$PREFIX"
    exit 0
fi

# One build at a time: two checkouts building at once wait for each other,
# and the second uses what the first installed.
mkdir -p "$CACHE"
exec 9>"$CACHE/hdf5-$HDF5_VERSION.lock"
flock 9
if [ -f "$STAMP" ]; then
    echo "HDF5 $HDF5_VERSION: using $PREFIX ($(head -n 1 "$STAMP"))" >&2
    echo "$PREFIX"
    exit 0
fi

# dpkg-dev (dpkg-source) comes with build-essential; zlib1g-dev with libhdf5-dev.
install_packages "${BASE_PACKAGES[@]}" zlib1g-dev debian-archive-keyring >&2

WORK="$(mktemp -d "${TMPDIR:-/tmp}/resquery-hdf5.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/apt/lists/partial" "$WORK/apt/cache/archives/partial" "$WORK/download"

# A private apt: its own source list (source packages of trixie only), lists
# and cache; only Debian's archive keyring is trusted for it.
cat >"$WORK/apt/sources.list" <<'EOF'
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie-updates main
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian-security trixie-security main
EOF
APT_OPTIONS=(
    -o "Dir::Etc::sourcelist=$WORK/apt/sources.list"
    -o "Dir::Etc::sourceparts=-"
    -o "Dir::State::Lists=$WORK/apt/lists"
    -o "Dir::Cache=$WORK/apt/cache"
    -o "APT::Get::List-Cleanup=0"
)
# apt downloads as its own unprivileged user when run as root.
if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then
    chmod 755 "$WORK"
    chown -R _apt "$WORK/apt/lists" "$WORK/apt/cache" "$WORK/download"
fi

echo "HDF5 $HDF5_VERSION: fetching Debian's source package" >&2
apt-get "${APT_OPTIONS[@]}" -qq update >&2
if [ -z "$HDF5_DEBIAN_VERSION" ]; then
    HDF5_DEBIAN_VERSION="$(apt-cache "${APT_OPTIONS[@]}" showsrc hdf5 |
        sed -n "s/^Version: \(${HDF5_VERSION//./\\.}+repack-.*\)$/\1/p" |
        sort -V | tail -n 1)"
    if [ -z "$HDF5_DEBIAN_VERSION" ]; then
        echo "No source package hdf5 $HDF5_VERSION+repack in Debian trixie" >&2
        exit 1
    fi
fi
(cd "$WORK/download" && apt-get "${APT_OPTIONS[@]}" -qq source --download-only "hdf5=$HDF5_DEBIAN_VERSION") >&2
# The .dsc's own signature is not checked (its key is not in the archive
# keyring); apt has checked the files against the signed release files, and
# dpkg-source checks them against the .dsc.
dpkg-source -q -x "$WORK/download/hdf5_$HDF5_DEBIAN_VERSION.dsc" "$WORK/source" \
    >"$WORK/unpack.log" 2>&1 || { cat "$WORK/unpack.log" >&2; exit 1; }

echo "HDF5 $HDF5_VERSION: building hdf5 $HDF5_DEBIAN_VERSION" >&2
cmake -S "$WORK/source" -B "$WORK/build" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" \
    -DCMAKE_C_FLAGS="-fno-omit-frame-pointer" \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_STATIC_LIBS=ON -DONLY_SHARED_LIBS=OFF \
    -DBUILD_TESTING=OFF -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_UTILS=OFF -DHDF5_BUILD_EXAMPLES=OFF \
    -DHDF5_BUILD_HL_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_CPP_LIB=OFF \
    -DHDF5_BUILD_JAVA=OFF -DHDF5_BUILD_DOC=OFF -DHDF5_ENABLE_PARALLEL=OFF \
    -DHDF5_ENABLE_Z_LIB_SUPPORT=ON -DHDF5_ENABLE_SZIP_SUPPORT=OFF \
    -DHDF5_ALLOW_EXTERNAL_SUPPORT=NO >"$WORK/configure.log" 2>&1 ||
    { cat "$WORK/configure.log" >&2; exit 1; }
cmake --build "$WORK/build" -j "$JOBS" >"$WORK/build.log" 2>&1 ||
    { tail -n 50 "$WORK/build.log" >&2; exit 1; }

# Installed beside the final folder and moved into place, so that an
# interrupted build never leaves a folder that looks complete.
rm -rf "$PREFIX.partial"
DESTDIR="$PREFIX.partial" cmake --install "$WORK/build" >/dev/null
# The compiler wrapper h5cc and the pkg-config file of a static-only build
# do not name libhdf5 (they work for shared builds only); nothing is to find
# and use them.
rm -f "$PREFIX.partial$PREFIX/bin/h5cc" "$PREFIX.partial$PREFIX/lib/pkgconfig/hdf5.pc"
rmdir --ignore-fail-on-non-empty "$PREFIX.partial$PREFIX/bin" "$PREFIX.partial$PREFIX/lib/pkgconfig"
echo "hdf5 $HDF5_DEBIAN_VERSION (Debian trixie), static, C only, zlib; built $(date -u +%Y-%m-%d)" \
    >"$PREFIX.partial$PREFIX/resquery-build.txt"
rm -rf "$PREFIX"
mkdir -p "$(dirname "$PREFIX")"
mv "$PREFIX.partial$PREFIX" "$PREFIX"
rm -rf "$PREFIX.partial"
echo "HDF5 $HDF5_VERSION: installed in $PREFIX" >&2
echo "$PREFIX"
