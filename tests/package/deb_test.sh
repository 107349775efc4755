#!/usr/bin/env bash
# tests/package/deb_test.sh BUILD_DIR
#
# Makes the Debian package of the build in BUILD_DIR (`cmake --build BUILD_DIR
# --target package`), unpacks it with dpkg-deb into a temporary folder
# (nothing is installed on the machine) and checks it:
#   - its name, resquery_VERSION_ARCH.deb, with the programs' version;
#   - its files: exactly what the build's install rules put under /usr, less
#     the Python package, and among them the six programs, their man pages
#     gzipped and the documents;
#   - its Depends: a package for every shared library the programs are
#     linked with (found with ldd and dpkg -S here), no HDF5 package
#     for a build that links HDF5 statically, and libcurl recommended when
#     such a build reads remote files;
#   - that the unpacked programs run: --version, a sample file written by the
#     unpacked resquery-make-sample and queried by the unpacked resquery,
#     resquery-info and resquery-strict, with the bytes of the build's own
#     resquery; every man page shown by man; every shell completion loads.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
build="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# fail MESSAGE...: notes a failed check and goes on with the others.
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# has_entry FIELD_VALUE PACKAGE: whether a comma-separated Depends-style
# field names PACKAGE, alone or as an alternative.
has_entry() {
    printf '%s\n' "$1" | tr ',|' '\n\n' | sed 's/^ *//; s/[ (].*//; s/:.*//' | grep -qx "$2"
}

version="$("$build/resquery" --version | sed -n '1s/^resquery //p')"
arch="$(dpkg --print-architecture)"
deb="$build/resquery_${version}_${arch}.deb"
rm -f "$deb"
cmake --build "$build" --target package >"$work/package.log" 2>&1 || {
    cat "$work/package.log" >&2
    echo "FAIL: cmake --build $build --target package" >&2
    exit 1
}
if [ ! -f "$deb" ]; then
    ls "$build"/*.deb >&2 || true
    echo "FAIL: no package $deb" >&2
    exit 1
fi
echo "package: $deb"

root="$work/root"
dpkg-deb -x "$deb" "$root"
(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) >"$work/packaged"

# What the install rules of the build put under the prefix /usr, the
# Python package aside (installed where the interpreter finds packages).
DESTDIR="$work/installed" cmake --install "$build" --prefix /usr >/dev/null
python_dir="$(sed -n 's/^RESQUERY_PYTHON_INSTALL_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
(cd "$work/installed" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort) |
    { if [ -n "$python_dir" ]; then grep -v "^${python_dir#/}/resquery/" || true; else cat; fi; } \
        >"$work/installed.list"
if ! diff -u "$work/installed.list" "$work/packaged" >"$work/files.diff"; then
    cat "$work/files.diff" >&2
    fail "the package's files are not those the install rules put under /usr"
fi
if grep -v '^usr/' "$work/packaged" | grep -q . || grep -q '^usr/local/' "$work/packaged"; then
    fail "files outside /usr, or in /usr/local: $(grep -E -v '^usr/' "$work/packaged"; grep '^usr/local/' "$work/packaged")"
fi

programs=(resquery resquery-info resquery-batch resquery-make-sample resquery-strict resquery-messages)
for program in "${programs[@]}"; do
    [ -x "$root/usr/bin/$program" ] || fail "no program usr/bin/$program"
    page="usr/share/man/man1/$program.1.gz"
    if [ ! -f "$root/$page" ]; then
        fail "no man page $page"
        continue
    fi
    shown="$(MANWIDTH=80 man -l "$root/$page" 2>"$work/man.err")" || fail "man -l $page"
    [ -s "$work/man.err" ] && fail "man -l $page says: $(cat "$work/man.err")"
    case "$shown" in
        *NAME*"$program"*) ;;
        *) fail "man -l $page shows no NAME section for $program" ;;
    esac
done
[ "$(ls "$root/usr/bin" | wc -l)" -eq "${#programs[@]}" ] || fail "usr/bin holds $(ls "$root/usr/bin")"
if grep -q '^usr/share/man/.*\.[0-9]$' "$work/packaged"; then
    fail "man pages not compressed: $(grep '^usr/share/man/.*\.[0-9]$' "$work/packaged")"
fi
doc=usr/share/doc/resquery
for file in README.md copyright changelog.gz; do
    [ -s "$root/$doc/$file" ] || fail "no $doc/$file"
done
source_dir="$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt")"
for guide in "$source_dir"/docs/*.md; do
    cmp -s "$guide" "$root/$doc/docs/$(basename "$guide")" || fail "$doc/docs/$(basename "$guide") is not docs/$(basename "$guide")"
done
for binary in resquery resquery-info resquery-batch resquery-make-sample; do
    if readelf -S "$root/usr/bin/$binary" | grep -q '\.symtab'; then
        fail "usr/bin/$binary is not stripped"
    fi
done

# Depends: the package of every shared library the programs are linked with
# (those they name, found where ldd says; the libraries these load in turn
# are their packages' own dependencies).
depends="$(dpkg-deb -f "$deb" Depends)"
recommends="$(dpkg-deb -f "$deb" Recommends)"
echo "Depends: $depends"
echo "Recommends: $recommends"
libraries="$(for binary in resquery resquery-info resquery-batch resquery-make-sample; do
    readelf -d "$root/usr/bin/$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p' >"$work/needed"
    ldd "$root/usr/bin/$binary" | awk 'NR == FNR { needed[$1] = 1; next }
        $2 == "=>" && ($1 in needed) { print $3 }
        $1 ~ /^\// { n = split($1, part, "/"); if (part[n] in needed) print $1 }' "$work/needed" -
done | LC_ALL=C sort -u)"
[ -n "$libraries" ] || fail "ldd names no library of the programs"
for library in $libraries; do
    # As ldd names it, else with its links resolved (a /usr-merged system
    # has /lib and /usr/lib as one folder, and dpkg knows one of the names).
    owner="$(dpkg -S "$library" 2>/dev/null || dpkg -S "$(readlink -f "$library")" 2>/dev/null || true)"
    owner="${owner%%:*}"
    owner="${owner%%,*}"
    if [ -z "$owner" ]; then
        fail "no package holds $library, which the programs load"
    elif ! has_entry "$depends" "$owner"; then
        fail "Depends has no $owner, which holds $library"
    fi
done
for needed in libc6 libstdc++6 zlib1g; do
    has_entry "$depends" "$needed" || fail "Depends has no $needed"
done
version_text="$("$root/usr/bin/resquery" --version)"
if printf '%s\n' "$version_text" | grep -q 'linked statically'; then
    if printf '%s\n' "$depends" | grep -q 'libhdf5'; then
        fail "a build with HDF5 linked statically depends on $depends"
    fi
    if printf '%s\n' "$version_text" | grep -q 'remote files.*: readable'; then
        has_entry "$recommends" libcurl4 || fail "Recommends has no libcurl4: $recommends"
    fi
fi

# The unpacked programs run, and print what the build's own resquery prints.
[ "$(printf '%s\n' "$version_text" | head -n 1)" = "resquery $version" ] ||
    fail "usr/bin/resquery --version says $version_text"
sample="$work/sample.h5"
"$root/usr/bin/resquery-make-sample" "$sample" >/dev/null || fail "usr/bin/resquery-make-sample"
query=("$sample" 1 NODAL/DISPLACEMENT 1:3)
if ! "$root/usr/bin/resquery" "${query[@]}" >"$work/packaged.out" 2>&1; then
    fail "usr/bin/resquery ${query[*]}: $(cat "$work/packaged.out")"
fi
"$build/resquery" "${query[@]}" >"$work/built.out" 2>&1 || true
[ "$(wc -l <"$work/packaged.out")" -ge 4 ] || fail "usr/bin/resquery printed: $(cat "$work/packaged.out")"
cmp -s "$work/built.out" "$work/packaged.out" || fail "usr/bin/resquery prints other bytes than $build/resquery"
"$root/usr/bin/resquery-info" "$sample" >/dev/null || fail "usr/bin/resquery-info $sample"
env -u RESQUERY -u RESQUERY_BATCH PATH="$root/usr/bin:/usr/bin:/bin" resquery-strict "${query[@]}" >/dev/null 2>"$work/strict.err" ||
    fail "usr/bin/resquery-strict ${query[*]}: status $?, $(cat "$work/strict.err")"

# Each shell completion defines the completion of the program it is named
# after, as bash-completion expects when it loads the file on a first TAB.
completions="$root/usr/share/bash-completion/completions"
if [ -d "$completions" ]; then
    for file in "$completions"/*; do
        name="$(basename "$file")"
        bash -c 'source "$1" && complete -p "$2" >/dev/null' _ "$file" "$name" ||
            fail "usr/share/bash-completion/completions/$name defines no completion for $name"
    done
fi

if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) of $deb failed" >&2
    exit 1
fi
echo "the package $deb holds and runs what it should"
