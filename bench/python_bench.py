#!/usr/bin/env python3
"""The Python package: a 10-ID query of one large domain from Python once the
file is open, beside the h5py script's query of the same IDs; and
resquery.dask.query_files over many files with 1, 2 and 4 worker processes.
Started by scripts/bench.sh --python.

    python_bench.py --make-sample BIN --work-dir DIR [--rows N] [--files N]
                    [--file-rows N] [--calls N] [--md FILE]

(a) One domain of --rows rows (50,000,000 by default: 3.2 GB), 10 IDs spread
over it. resquery: `f.query(...)` on a file opened once, median of --calls
calls. h5py: the query of bench/query_h5py.py with the file open (the index
read, the domain's rows sliced, numpy.searchsorted), median of 5 (each reads
the whole domain). Both answers are checked to be the same records.
(b) --files files (64) of 10 domains of --file-rows/10 rows each, 10 IDs of
domain 5 asked of every file: query_files on a LocalCluster of 1, 2 and 4
worker processes (one thread each), median of 5 rounds after a warm-up
round, beside a loop in this process that opens and asks each file in turn.
"""

import argparse
import json
import logging
import os
import statistics
import subprocess
import time

import h5py
import numpy as np

import resquery


def make_file(make_sample, path, domains, rows):
    """PATH made by resquery-make-sample, reused when its .flags match (the
    scheme of bench.sh, so the files are shared with it)."""
    flags = "--kind displacement --domains %d --rows-per-domain %d" % (domains, rows)
    try:
        with open(path + ".flags") as f:
            if f.read().strip() == flags and os.path.exists(path):
                return path
    except OSError:
        pass
    print("   writing %s (%s)" % (path, flags), flush=True)
    subprocess.run([make_sample, path] + flags.split(), check=True, stdout=subprocess.DEVNULL)
    with open(path + ".flags", "w") as f:
        f.write(flags + "\n")
    return path


def spread_ids(rows, count=10):
    step = max(rows // count, 1)
    return [1 + k * step for k in range(min(count, rows))]


def h5py_query(f, domain, name, wanted):
    """bench/query_h5py.py's query, on an open file, without the printing."""
    index = f["/INDEX/KORVELD/RESULT/" + name][()]
    at = np.searchsorted(index["DOMAIN_ID"], domain)
    offset, count = int(index["ROW_OFFSET"][at]), int(index["ROW_COUNT"][at])
    rows = f["/KORVELD/RESULT/" + name][offset:offset + count]
    keys = rows["ID"]
    pos = np.searchsorted(keys, wanted)
    inside = pos < len(keys)
    hit = np.zeros(len(wanted), dtype=bool)
    hit[inside] = keys[pos[inside]] == wanted[inside]
    return rows[pos[hit]]


def timed(f, reps):
    times = []
    result = None
    for _ in range(reps):
        started = time.perf_counter()
        result = f()
        times.append(time.perf_counter() - started)
    return statistics.median(times), result


def single_domain(args):
    path = make_file(args.make_sample, os.path.join(args.work_dir, "single_%d.h5" % args.rows),
                     1, args.rows)
    ids = spread_ids(args.rows)
    name = "NODAL/DISPLACEMENT"
    started = time.perf_counter()
    f = resquery.open(path)
    opened = time.perf_counter() - started
    started = time.perf_counter()
    first = f.query(1, name, ids)
    first_call = time.perf_counter() - started
    ours, records = timed(lambda: f.query(1, name, ids), args.calls)
    f.close()
    with h5py.File(path, "r") as h:
        theirs, expected = timed(lambda: h5py_query(h, 1, name, np.array(ids, np.int64)), 5)
    same = records.tobytes() == expected.tobytes() == first.tobytes()
    title = "10 IDs of one %s-row domain" % format(args.rows, ",")
    lines = ["(a) %s%s" % (title, "" if same else "  ANSWERS DIFFER"),
             "   resquery.open: %.2f ms; first query (opens the index and the dataset): %.2f ms"
             % (opened * 1000, first_call * 1000),
             "   resquery, file open, median of %d: %.3f ms" % (args.calls, ours * 1000),
             "   h5py query, file open, median of 5: %.1f ms (%.0fx)"
             % (theirs * 1000, theirs / ours)]
    table = ["| (a) %s | median ms |" % title, "|---|---:|",
             "| resquery: `File.query`, file open (median of %d) | %.3f |" % (args.calls, ours * 1000),
             "| resquery: first query after `open` | %.2f |" % (first_call * 1000),
             "| h5py: the query of bench/query_h5py.py, file open (median of 5) | %.1f |"
             % (theirs * 1000)]
    figures = {"rows": args.rows, "calls": args.calls, "query_ms": ours * 1000,
               "first_ms": first_call * 1000, "h5py_ms": theirs * 1000, "same": same}
    return lines, table, same, figures


def many_files(args):
    from distributed import Client, LocalCluster

    from resquery.dask import query_files

    per_domain = args.file_rows // 10
    folder = os.path.join(args.work_dir, "python_files")
    os.makedirs(folder, exist_ok=True)
    paths = [make_file(args.make_sample, os.path.join(folder, "run%03d.h5" % i), 10, per_domain)
             for i in range(args.files)]
    ids = spread_ids(per_domain)
    name = "NODAL/DISPLACEMENT"

    def loop():
        out = []
        for p in paths:
            with resquery.open(p) as f:
                out.append(f.query(5, name, ids))
        return out

    serial, expected = timed(loop, 5)
    lines = ["(b) query_files over %d files of %s rows (10 IDs of a %s-row domain each)"
             % (args.files, format(args.file_rows, ","), format(per_domain, ",")),
             "   loop in one process (open, query, close), median of 5: %.1f ms" % (serial * 1000)]
    table = ["| (b) %d files, 10 IDs each | median ms |" % args.files, "|---|---:|",
             "| loop in one process: open, query, close | %.1f |" % (serial * 1000)]
    same = True
    figures = {"files": args.files, "loop_ms": serial * 1000, "workers": {}}
    for workers in (1, 2, 4):
        with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                          host="127.0.0.1", dashboard_address=":0",
                          silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
            query_files(client, paths, 5, name, ids)  # warm-up: imports on the workers
            took, got = timed(lambda: query_files(client, paths, 5, name, ids), 5)
        same = same and all(a.tobytes() == b.tobytes() for a, b in zip(got, expected))
        lines.append("   query_files, %d worker process%s, median of 5: %.1f ms"
                     % (workers, "" if workers == 1 else "es", took * 1000))
        table.append("| `query_files`, %d worker process%s | %.1f |"
                     % (workers, "" if workers == 1 else "es", took * 1000))
        figures["workers"][str(workers)] = took * 1000
    if not same:
        lines[0] += "  ANSWERS DIFFER"
    figures["same"] = same
    return lines, table, same, figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--make-sample", required=True)
    ap.add_argument("--work-dir", required=True)
    ap.add_argument("--rows", type=int, default=50000000)
    ap.add_argument("--files", type=int, default=64)
    ap.add_argument("--file-rows", type=int, default=100000)
    ap.add_argument("--calls", type=int, default=50)
    ap.add_argument("--md", default="")
    ap.add_argument("--json", default="", help="the figures for the page (bench/page.py)")
    ap.add_argument("--hdf5", default="", help="the HDF5 version the package is built with")
    args = ap.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    print("== the Python package (%s, cores: %d)" % (resquery.__file__,
                                                     len(os.sched_getaffinity(0))),
          flush=True)
    md = []
    ok = True
    figures = {"cores": len(os.sched_getaffinity(0)), "hdf5": args.hdf5,
               "date": time.strftime("%Y-%m-%d")}
    for key, part in (("a", single_domain), ("b", many_files)):
        lines, table, same, figures[key] = part(args)
        ok = ok and same
        print("\n".join(lines), flush=True)
        md += table + [""]
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)
    if args.md:
        with open(args.md, "w") as f:
            f.write("\n".join(md))
    return 0 if ok else 1


if __name__ == "__main__":
    raise SystemExit(main())
