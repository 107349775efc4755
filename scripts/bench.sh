#!/usr/bin/env bash
# Measures every section of docs/performance.md and writes the page whole,
# with its plot: resquery against h5dump, an h5py script and floors (the bare
# HDF5 reads; the reads plus to_chars formatting plus the write; the write
# alone) on result files written by resquery-make-sample, shared and static
# HDF5 builds at start-up, the read strategies (bench/run_bench.py); a kind
# read from the file (bench/kind_bench.py, bench/kind_format_bench); remote
# files (bench/remote_bench.py, bench/remote_targets.py); resquery-batch
# (bench/batch_bench.py); the Python package (bench/python_bench.py); every
# core (bench/cores_bench.py). Each writes its figures (JSON) into the work
# dir, and bench/page.py renders the page from them over the figures saved
# with it (docs/performance-figures.json), which stand for any section not
# measured: the comparisons of two builds (bench/compare_builds.py, run by
# hand), and those left out below.
#
#   scripts/bench.sh [--quick] [options]
#
# Options (defaults in brackets; the full defaults need about 12 GB of disk
# in the work dir and run in about an hour on 2 cores):
#   --quick                 small files and short runs: a smoke run of a few
#                           minutes; implies --no-docs
#   --work-dir DIR          where the result files and the figures go
#                           [/tmp/resquery-bench]; files whose flags match are reused
#   --sink-dir DIR          tmpfs dir for the programs' output [/dev/shm/resquery-bench]
#   --sink file|null        stdout of every program to a file in the sink dir, or
#                           to /dev/null [file]
#   --file-rows LIST        rows of the file-size series [1000000,10000000,20000000,50000000]
#   --big-file-rows N       the file of workload (a), one of --file-rows [20000000]
#   --rows-per-domain N     rows per domain in the file-size series [10000]
#   --domain-sizes LIST     domain sizes of the domain-size sweep [1000,10000,100000,1000000]
#   --mid-rows N            whole-domain workloads (b) (d) (e) [100000]
#   --big-rows N            whole-domain workload (c) [1000000]
#   --single-rows LIST      rows of the single-domain files of (g) and (j); the
#                           largest is left out when less than 10 GB is free
#                           [20000000,50000000]
#   --chunked-rows N        rows of the single chunked QUAD_CN domain of (h),
#                           in chunks of --chunk-rows N rows [2000000, 2048]
#   --index-domains N       domains of 2 rows in the index of (i) [5000000]
#   --keep-files            keep the files of (g) to (j) afterwards (they are
#                           deleted at the end by default: several GB)
#   --budget SEC            seconds of timed rounds per workload [25]
#   --min-reps N / --max-reps N   rounds per workload at least / at most [5 / 41]
#   --no-docs               write the page, its plot and its figures into the
#                           work dir, not docs/
#   --keep-output           keep the sink dir afterwards
#   --render-only           measure nothing: write the page and its plot again
#                           from the figures the last run wrote into the work
#                           dir, over those saved with the page
#   --compare OLD           also time OLD (the static resquery of an earlier
#                           version, e.g. edf721a) against this version's on the
#                           workloads of bench/compare_builds.py, over the files
#                           of the work dir, pinned to one core: the comparison
#                           of every core in the builds section
#   --no-batch, --no-kinds, --no-remote, --no-python, --no-cores
#                           leave that section's measurement out (the page keeps
#                           its saved figures)
#   --remote                measure the remote sections alone, then write the page:
#                           bench/remote_bench.py (workloads (a), (g) and (b) served
#                           by nginx on 127.0.0.1, resquery beside h5py's ros3
#                           driver) and bench/remote_targets.py (20 ms a request)
#   --python                measure the Python package alone, then write the page:
#                           bench/python_bench.py, 10 IDs of one 50M-row domain
#                           (--single-rows' largest; 3.2 GB) from Python once the
#                           file is open, beside the h5py query, and
#                           resquery.dask.query_files over 64 files with 1, 2
#                           and 4 worker processes
source "$(dirname "$0")/setup.sh"
# The machine may be shared: build on at most 4 cores.
if [ "$JOBS" -gt 4 ]; then JOBS=4; fi

WORK=/tmp/resquery-bench
SINK_DIR=/dev/shm/resquery-bench
SINK="file"
FILE_ROWS=1000000,10000000,20000000,50000000
BIG_FILE_ROWS=20000000
ROWS_PER_DOMAIN=10000
DOMAIN_SIZES=1000,10000,100000,1000000
MID_ROWS=100000
BIG_ROWS=1000000
SINGLE_ROWS=20000000,50000000
CHUNKED_ROWS=2000000
CHUNK_ROWS=2048
INDEX_DOMAINS=5000000
KEEP_FILES=0
BUDGET=25
MIN_REPS=5
MAX_REPS=41
QUICK=0
RENDER_ONLY=0
ONLY=""        # remote or python: that section alone
DOCS=1
KEEP=0
BATCH=1
KINDS=1
REMOTE=1
PYTHON_BENCH=1
CORES=1
COMPARE=""     # an earlier build's resquery, for the builds section

usage() {
    sed -n '2,/^source/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit "${1:-2}"
}

while [ $# -gt 0 ]; do
    case "$1" in
        --quick)
            QUICK=1
            FILE_ROWS=100000,1000000,2000000,5000000
            BIG_FILE_ROWS=2000000
            DOMAIN_SIZES=1000,10000,100000
            MID_ROWS=10000
            BIG_ROWS=100000
            SINGLE_ROWS=2000000,5000000
            CHUNKED_ROWS=200000
            INDEX_DOMAINS=500000
            BUDGET=3
            MIN_REPS=3
            MAX_REPS=15
            DOCS=0
            ;;
        --work-dir) WORK="$2"; shift ;;
        --sink-dir) SINK_DIR="$2"; shift ;;
        --sink) SINK="$2"; shift ;;
        --file-rows) FILE_ROWS="$2"; shift ;;
        --big-file-rows) BIG_FILE_ROWS="$2"; shift ;;
        --rows-per-domain) ROWS_PER_DOMAIN="$2"; shift ;;
        --domain-sizes) DOMAIN_SIZES="$2"; shift ;;
        --mid-rows) MID_ROWS="$2"; shift ;;
        --big-rows) BIG_ROWS="$2"; shift ;;
        --single-rows) SINGLE_ROWS="$2"; shift ;;
        --chunked-rows) CHUNKED_ROWS="$2"; shift ;;
        --chunk-rows) CHUNK_ROWS="$2"; shift ;;
        --index-domains) INDEX_DOMAINS="$2"; shift ;;
        --keep-files) KEEP_FILES=1 ;;
        --budget) BUDGET="$2"; shift ;;
        --min-reps) MIN_REPS="$2"; shift ;;
        --max-reps) MAX_REPS="$2"; shift ;;
        --no-docs) DOCS=0 ;;
        --keep-output) KEEP=1 ;;
        --render-only) RENDER_ONLY=1 ;;
        --remote) ONLY=remote ;;
        --python) ONLY=python ;;
        --no-batch) BATCH=0 ;;
        --no-kinds) KINDS=0 ;;
        --no-remote) REMOTE=0 ;;
        --no-python) PYTHON_BENCH=0 ;;
        --no-cores) CORES=0 ;;
        --compare) COMPARE="$2"; shift ;;
        -h|--help) usage 0 ;;
        *) echo "bench.sh: unknown option $1" >&2; usage ;;
    esac
    shift
done
case "$SINK" in file|null) ;; *) echo "bench.sh: --sink is file or null" >&2; exit 2 ;; esac
case ",$FILE_ROWS," in *",$BIG_FILE_ROWS,"*) ;; *)
    echo "bench.sh: --big-file-rows $BIG_FILE_ROWS is not in --file-rows $FILE_ROWS" >&2; exit 2 ;;
esac
case ",$DOMAIN_SIZES," in *",$MID_ROWS,"*) ;; *) DOMAIN_SIZES="$DOMAIN_SIZES,$MID_ROWS" ;; esac
case ",$DOMAIN_SIZES," in *",$BIG_ROWS,"*) ;; *) DOMAIN_SIZES="$DOMAIN_SIZES,$BIG_ROWS" ;; esac

# h5py and numpy come from Debian; the system interpreter is the one that sees them.
PYTHON=/usr/bin/python3
install_packages "${BASE_PACKAGES[@]}" hdf5-tools python3 python3-h5py python3-numpy \
    python3-matplotlib

BUILD="$ROOT/build-bench"
BUILD_STATIC="$ROOT/build-bench-static"

# ---------------------------------------------------------------------------
# The result files. Each NAME.h5 has a NAME.h5.flags beside it holding the
# writer's flags; a file whose flags match is reused.

mkdir -p "$WORK"
MANIFEST="$WORK/manifest.txt"
writer_flags() {  # KIND DOMAINS ROWS LAYOUT (contiguous, chunked or chunked:ROWS)
    local flags="--kind $1 --domains $2 --rows-per-domain $3"
    case "$4" in
        chunked) flags="$flags --chunked" ;;
        odd_keys) flags="$flags --key-step 2" ;;  # keys 1, 3, 5 ...
        chunked:*) flags="$flags --chunk-rows ${4#chunked:}" ;;
    esac
    echo "$flags"
}

record_bytes() { if [ "$1" = quad_cn ]; then echo 384; else echo 64; fi; }

prepare_files() {
    FILES=()  # "NAME KIND DOMAINS ROWS LAYOUT"
    IFS=, read -r -a file_rows <<< "$FILE_ROWS"
    for rows in "${file_rows[@]}"; do
        if [ $((rows % ROWS_PER_DOMAIN)) -ne 0 ]; then
            echo "bench.sh: file rows $rows is not a multiple of $ROWS_PER_DOMAIN rows per domain" >&2
            exit 2
        fi
        FILES+=("file_$rows displacement $((rows / ROWS_PER_DOMAIN)) $ROWS_PER_DOMAIN contiguous")
    done
    IFS=, read -r -a domain_sizes <<< "$DOMAIN_SIZES"
    for rows in "${domain_sizes[@]}"; do
        FILES+=("dom_$rows displacement 3 $rows contiguous")
    done
    FILES+=("chunked_$MID_ROWS displacement 3 $MID_ROWS chunked")
    FILES+=("quad_cn_$MID_ROWS quad_cn 3 $MID_ROWS contiguous")
    FILES+=("odd_keys_500000 displacement 1 500000 odd_keys")  # (k): 1:1000000 alternates
    large_files

    # Disk: the files still to write, at their uncompressed size.
    need=0
    for file_line in "${FILES[@]}"; do
        read -r name kind domains rows layout <<< "$file_line"
        path="$WORK/$name.h5"
        if [ -f "$path" ] && [ "$(cat "$path.flags" 2>/dev/null)" = "$(writer_flags "$kind" "$domains" "$rows" "$layout")" ]; then
            continue
        fi
        need=$((need + domains * rows * $(record_bytes "$kind")))
    done
    free_bytes=$(df --output=avail -B1 "$WORK" | tail -1 | tr -d ' ')
    echo "== result files in $WORK: $((need / 1000000)) MB to write, $((free_bytes / 1000000)) MB free"
    if [ "$need" -gt $((free_bytes - 500000000)) ]; then
        echo "bench.sh: not enough free disk in $WORK (need $((need / 1000000)) MB plus 500 MB to spare," \
             "have $((free_bytes / 1000000)) MB): give --work-dir elsewhere or smaller sizes (--quick)" >&2
        exit 1
    fi

    : > "$MANIFEST"
    for file_line in "${FILES[@]}"; do
        read -r name kind domains rows layout <<< "$file_line"
        path="$WORK/$name.h5"
        flags="$(writer_flags "$kind" "$domains" "$rows" "$layout")"
        if [ -f "$path" ] && [ "$(cat "$path.flags" 2>/dev/null)" = "$flags" ]; then
            echo "   reusing $path ($flags)"
        else
            echo "   writing $path ($flags)"
            rm -f "$path" "$path.flags"
            # shellcheck disable=SC2086
            "$MAKE_SAMPLE" "$path" $flags >/dev/null
            echo "$flags" > "$path.flags"
        fi
        echo "$name $path $kind $domains $rows $layout" >> "$MANIFEST"
    done
}

# The files of (g) to (j): single large domains, one chunked QUAD_CN domain,
# an index of many small domains. The largest single domain needs 10 GB free.
LARGE_FILES=()
large_files() {
    IFS=, read -r -a single_rows <<< "$SINGLE_ROWS"
    local largest=0 rows
    for rows in "${single_rows[@]}"; do
        if [ "$rows" -gt "$largest" ]; then largest=$rows; fi
    done
    local free_now
    free_now=$(df --output=avail -B1 "$WORK" | tail -1 | tr -d ' ')
    for rows in "${single_rows[@]}"; do
        if [ "$rows" -eq "$largest" ] && [ "${#single_rows[@]}" -gt 1 ] &&
           [ ! -f "$WORK/single_$rows.h5" ] && [ "$free_now" -lt 10000000000 ]; then
            echo "== skipping the single $rows-row domain of (g): less than 10 GB free in $WORK" \
                 "($((free_now / 1000000)) MB)"
            continue
        fi
        LARGE_FILES+=("single_$rows displacement 1 $rows contiguous")
    done
    LARGE_FILES+=("quad_cn_chunked_$CHUNKED_ROWS quad_cn 1 $CHUNKED_ROWS chunked:$CHUNK_ROWS")
    LARGE_FILES+=("index_$INDEX_DOMAINS displacement $INDEX_DOMAINS 2 contiguous")
    FILES+=("${LARGE_FILES[@]}")
}

remove_large_files() {
    local file_line name
    for file_line in "${LARGE_FILES[@]}"; do
        read -r name _ <<< "$file_line"
        rm -f "$WORK/$name.h5" "$WORK/$name.h5.flags"
    done
}


# The version of HDF5 the release builds link (Debian's), for the page.
HDF5_VERSION="$(dpkg-query -W -f='${Version}' libhdf5-dev 2>/dev/null | sed 's/[+~-].*//')"
HDF5_VERSION="${HDF5_VERSION:-?}"

MEASURE_LOCAL=1
if [ -n "$ONLY" ] || [ "$RENDER_ONLY" -eq 1 ]; then
    MEASURE_LOCAL=0; BATCH=0; KINDS=0; CORES=0
    if [ "$ONLY" != remote ]; then REMOTE=0; fi
    if [ "$ONLY" != python ]; then PYTHON_BENCH=0; fi
fi

if [ "$RENDER_ONLY" -eq 0 ]; then
    echo "== building (Release, shared HDF5, with the bench programs; and static HDF5)"
    configure_and_build "$BUILD" -DRESQUERY_BUILD_TESTS=OFF -DRESQUERY_BUILD_BENCH=ON \
        -DRESQUERY_STATIC_HDF5=OFF >/dev/null
    configure_and_build "$BUILD_STATIC" -DRESQUERY_BUILD_TESTS=OFF -DRESQUERY_BUILD_BENCH=ON \
        -DRESQUERY_STATIC_HDF5=ON >/dev/null
fi
MAKE_SAMPLE="$BUILD/resquery-make-sample"

# The Python package, for its own section and the threads of the cores
# section: it needs a position-independent HDF5, the 1.14.5 build.
HDF5_114_VERSION=1.14.5
BUILD_PYTHON="$ROOT/build-bench-python"
PYTHON_BUILT=0
if [ "$PYTHON_BENCH" -eq 1 ] || [ "$CORES" -eq 1 ]; then
    if install_packages "${PYTHON_PACKAGES[@]}" &&
       HDF5_114="$("$ROOT/scripts/build-hdf5.sh" | tail -n 1)" &&
       configure_and_build "$BUILD_PYTHON" -DRESQUERY_BUILD_TESTS=OFF -DHDF5_ROOT="$HDF5_114" \
           -DRESQUERY_PYTHON=ON -DPython_EXECUTABLE="$PYTHON" >/dev/null; then
        PYTHON_BUILT=1
    else
        echo "== the Python package did not build: its section and the threads are not measured" >&2
        PYTHON_BENCH=0
    fi
fi

if [ "$MEASURE_LOCAL" -eq 1 ]; then prepare_files; fi

# ---------------------------------------------------------------------------
# The measurements. Each writes its figures into the work dir; a section
# whose figures are not there keeps the figures saved with the page.

if [ "$DOCS" -eq 1 ]; then
    MD="$ROOT/docs/performance.md"
    PNG="$ROOT/docs/performance.png"
    FIGURES="$ROOT/docs/performance-figures.json"
else
    MD="$WORK/performance.md"
    PNG="$WORK/performance.png"
    FIGURES="$WORK/performance-figures.json"
fi
SAVED="$ROOT/docs/performance-figures.json"
mkdir -p "$WORK" "$SINK_DIR" "$(dirname "$MD")"
cleanup() {
    if [ "$KEEP" -eq 0 ]; then rm -rf "$SINK_DIR"; fi
    if [ "$KEEP_FILES" -eq 0 ]; then remove_large_files; fi
}
trap cleanup EXIT

# A failed measurement leaves its section's saved figures on the page, and the
# status of the run 1.
STATUS=0
measured() {  # NAME FIGURES-FILE COMMAND...: runs COMMAND, which writes FIGURES-FILE
    local name="$1" json="$2"
    shift 2
    rm -f "$json"
    if ! "$@"; then
        echo "bench.sh: the $name measurement failed: the page has the figures it wrote, if any," \
             "else the saved ones" >&2
        STATUS=1
    fi
}

quick=()
if [ "$QUICK" -eq 1 ]; then quick+=(--quick); fi

if [ "$MEASURE_LOCAL" -eq 1 ]; then
    measured local "$WORK/results.json" "$PYTHON" "$ROOT/bench/run_bench.py" \
        --manifest "$MANIFEST" \
        --resquery "$BUILD/resquery" \
        --resquery-static "$BUILD_STATIC/resquery" \
        --launcher "$BUILD/bench/spawn_timed" \
        --floor "$BUILD/bench/read_floor" \
        --floor-static "$BUILD_STATIC/bench/read_floor" \
        --format-bench "$BUILD/bench/format_bench" \
        --python "$PYTHON" \
        --h5py-script "$ROOT/bench/query_h5py.py" \
        --query-strategy "$BUILD/bench/query_strategy" \
        --count-inflate "$BUILD/bench/libcount_inflate.so" \
        --sink "$SINK" --sink-dir "$SINK_DIR" \
        --budget "$BUDGET" --min-reps "$MIN_REPS" --max-reps "$MAX_REPS" \
        --mid-rows "$MID_ROWS" --big-rows "$BIG_ROWS" --big-file "file_$BIG_FILE_ROWS" \
        --md "$WORK/local.md" --png "$WORK/local.png" --json "$WORK/results.json" \
        "${quick[@]}"
fi

# resquery-batch's workloads, on files of their own and the file of (a).
HISTORY_DOMAINS=1000
if [ "$QUICK" -eq 1 ]; then HISTORY_DOMAINS=100; fi
if [ "$BATCH" -eq 1 ]; then
    batch_args=()
    if [ "$QUICK" -eq 1 ]; then batch_args+=(--quick --rounds 3); fi
    measured batch "$WORK/batch.json" "$PYTHON" "$ROOT/bench/batch_bench.py" \
        --resquery "$BUILD_STATIC/resquery" --batch "$BUILD_STATIC/resquery-batch" \
        --make-sample "$MAKE_SAMPLE" --python "$PYTHON" \
        --h5py-script "$ROOT/bench/history_h5py.py" --hdf5 "$HDF5_VERSION" \
        --work-dir "$WORK" --sink-dir "$SINK_DIR" --json "$WORK/batch.json" "${batch_args[@]}"
fi

# A kind read from the file: domain 2 of the file of (c), copied twice.
if [ "$KINDS" -eq 1 ]; then
    kind_rounds=21
    if [ "$QUICK" -eq 1 ]; then kind_rounds=5; fi
    measured kinds "$WORK/kinds.json" "$PYTHON" "$ROOT/bench/kind_bench.py" \
        --resquery "$BUILD_STATIC/resquery" --source "$WORK/dom_$BIG_ROWS.h5" \
        --format-bench "$BUILD/bench/kind_format_bench" --rounds "$kind_rounds" \
        --work-dir "$WORK" --sink-dir "$SINK_DIR" --json "$WORK/kinds.json"
fi

# Every core: --jobs of resquery-batch, the whole domain of (c) against the
# bare read, Python threads.
if [ "$CORES" -eq 1 ]; then
    cores_args=()
    if [ "$QUICK" -eq 1 ]; then cores_args+=(--quick --questions 2000 --py-questions 300 --rounds 3); fi
    cores_env=()
    if [ "$PYTHON_BUILT" -eq 1 ]; then cores_env+=("PYTHONPATH=$BUILD_PYTHON/python"); fi
    measured cores "$WORK/cores.json" env "${cores_env[@]}" "$PYTHON" "$ROOT/bench/cores_bench.py" \
        --batch "$BUILD_STATIC/resquery-batch" --resquery "$BUILD_STATIC/resquery" \
        --floor "$BUILD_STATIC/bench/read_floor" --make-sample "$MAKE_SAMPLE" \
        --big "$WORK/file_$BIG_FILE_ROWS.h5" --whole "$WORK/dom_$BIG_ROWS.h5" \
        --hdf5 "$HDF5_VERSION" --python-hdf5 "$HDF5_114_VERSION" --work-dir "$WORK" \
        --sink-dir "$SINK_DIR" --json "$WORK/cores.json" "${cores_args[@]}"
fi

# An earlier build against this one (bench/compare_builds.py), on one core,
# over the files of the work dir linked under the names it asks for.
if [ -n "$COMPARE" ] && [ "$MEASURE_LOCAL" -eq 1 ]; then
    COMPARE_DIR="$WORK/compare"
    rm -rf "$COMPARE_DIR"
    mkdir -p "$COMPARE_DIR"
    IFS=, read -r -a file_rows <<< "$FILE_ROWS"
    IFS=, read -r -a single_rows <<< "$SINGLE_ROWS"
    for link in "a file_$BIG_FILE_ROWS" "b dom_$MID_ROWS" "c dom_$BIG_ROWS" \
                "d chunked_$MID_ROWS" "e quad_cn_$MID_ROWS" "f1 file_${file_rows[0]}" \
                "f50 file_${file_rows[${#file_rows[@]}-1]}" "g single_${single_rows[0]}" \
                "h quad_cn_chunked_$CHUNKED_ROWS" "i index_$INDEX_DOMAINS" "k odd_keys_500000"; do
        read -r name file <<< "$link"
        if [ -f "$WORK/$file.h5" ]; then ln -s "$WORK/$file.h5" "$COMPARE_DIR/$name.h5"; fi
    done
    one_core="$("$PYTHON" -c 'import os; print(min(os.sched_getaffinity(0)))')"
    compare_rounds=15
    if [ "$QUICK" -eq 1 ]; then compare_rounds=3; fi
    measured builds.cores "$WORK/compare.json" taskset -c "$one_core" "$PYTHON" \
        "$ROOT/bench/compare_builds.py" "$COMPARE" "$BUILD_STATIC/resquery" --dir "$COMPARE_DIR" \
        --rounds "$compare_rounds" --launcher "$BUILD/bench/spawn_timed" --json "$WORK/compare.json"
fi

# Remote files: the loopback workloads of remote_bench.py, then the targets
# at 20 ms a request over the files of the work dir, linked under the names
# remote_targets.py asks for (nginx follows the links).
if [ "$REMOTE" -eq 1 ]; then
    measured remote "$WORK/remote.json" "$PYTHON" "$ROOT/bench/remote_bench.py" \
        --resquery "$BUILD_STATIC/resquery" \
        --make-sample "$MAKE_SAMPLE" --python "$PYTHON" --h5py-script "$ROOT/bench/query_h5py.py" \
        --work-dir "$WORK" --json "$WORK/remote.json" "${quick[@]}"
    TARGETS_DIR="$WORK/remote_targets"
    rm -rf "$TARGETS_DIR"
    mkdir -p "$TARGETS_DIR"
    largest=0
    IFS=, read -r -a single_rows <<< "$SINGLE_ROWS"
    for rows in "${single_rows[@]}"; do
        if [ "$rows" -gt "$largest" ]; then largest=$rows; fi
    done
    for link in "a file_$BIG_FILE_ROWS" "g single_${single_rows[0]}" "g50 single_$largest" \
                "h quad_cn_chunked_$CHUNKED_ROWS" "hist history_$HISTORY_DOMAINS"; do
        read -r name file <<< "$link"
        if [ -f "$WORK/$file.h5" ]; then
            ln -s "$WORK/$file.h5" "$TARGETS_DIR/$name.h5"
            ln -s "$WORK/$file.h5.flags" "$TARGETS_DIR/$name.h5.flags"
        fi
    done
    measured remote_targets "$WORK/remote_targets.json" "$PYTHON" "$ROOT/bench/remote_targets.py" \
        --resquery "$BUILD_STATIC/resquery" --batch "$BUILD_STATIC/resquery-batch" \
        --dir "$TARGETS_DIR" --hdf5 "$HDF5_VERSION" --json "$WORK/remote_targets.json" \
        "${quick[@]}"
fi

# The Python package: 10 IDs of the largest single domain, and query_files.
if [ "$PYTHON_BENCH" -eq 1 ]; then
    largest=0
    IFS=, read -r -a single_rows <<< "$SINGLE_ROWS"
    for rows in "${single_rows[@]}"; do
        if [ "$rows" -gt "$largest" ]; then largest=$rows; fi
    done
    measured python "$WORK/python.json" env PYTHONPATH="$BUILD_PYTHON/python" "$PYTHON" \
        "$ROOT/bench/python_bench.py" --make-sample "$BUILD_PYTHON/resquery-make-sample" \
        --work-dir "$WORK" --rows "$largest" --hdf5 "$HDF5_114_VERSION" --json "$WORK/python.json"
fi

# ---------------------------------------------------------------------------
# The page, from the figures of this run over those saved with it.

sections=()
for s in local:results batch kinds remote remote_targets python cores builds.cores:compare; do
    sections+=(--section "${s%%:*}=$WORK/${s#*:}.json")
done
"$PYTHON" "$ROOT/bench/page.py" --saved "$SAVED" "${sections[@]}" \
    --figures "$FIGURES" --md "$MD" --png "$PNG"
exit "$STATUS"
