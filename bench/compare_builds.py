#!/usr/bin/env python3
"""Times two resquery programs on the same workloads, in turn, and prints
each workload's median wall time, the ratio of the second to the first, and
both peak memories; checks that both print the same bytes.

    bench/compare_builds.py OLD_RESQUERY NEW_RESQUERY --dir DIR [--rounds N]

DIR holds the files the workloads name (see WORKLOADS); a missing one is
skipped. Output goes to a file on tmpfs, as in the main benchmark.

A child forked from Python starts with Python's peak memory, which then
stands for the program's whenever the program's is smaller: with
--launcher bench/spawn_timed (built static by the bench's CMake, or
`cc -O2 -static bench/spawn_timed.c`) each run starts from that small
launcher, and the peaks are the programs' own. --json FILE writes the rows
as the page's figures of a comparison (bench/page.py, section builds)."""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

# name, file, domain, result type, IDs
WORKLOADS = [
    ('(a) 10 IDs, 20M-row file of 2000 domains', 'a.h5', '1000', 'NODAL/DISPLACEMENT',
     '1 1001 2002 3003 4004 5005 6006 7007 8008 9009'),
    ('(b) every ID of a 100k-row domain', 'b.h5', '2', 'NODAL/DISPLACEMENT', '1:100000'),
    ('(c) every ID of a 1M-row domain', 'c.h5', '2', 'NODAL/DISPLACEMENT', '1:1000000'),
    ('(d) every ID of a 100k-row domain, chunked + deflate', 'd.h5', '2', 'NODAL/DISPLACEMENT',
     '1:100000'),
    ('(e) every ID of a 100k-row QUAD_CN domain', 'e.h5', '2', 'ELEMENTAL/STRESS/QUAD_CN',
     '1:100000'),
    ('(f) 10 IDs of a 10k-row domain, 1M-row file', 'f1.h5', '50', 'NODAL/DISPLACEMENT',
     '1 1001 2002 3003 4004 5005 6006 7007 8008 9009'),
    ('(f) 10 IDs of a 10k-row domain, 50M-row file', 'f50.h5', '2500', 'NODAL/DISPLACEMENT',
     '1 1001 2002 3003 4004 5005 6006 7007 8008 9009'),
    ('(g) 10 IDs, single 20M-row domain', 'g.h5', '1', 'NODAL/DISPLACEMENT',
     '1 2000001 4000002 6000003 8000004 10000005 12000006 14000007 16000008 18000009'),
    ('(h) 10 IDs, 2M-row QUAD_CN domain, deflate, 2048-row chunks', 'h.h5', '1',
     'ELEMENTAL/STRESS/QUAD_CN',
     '1 200001 400002 600003 800004 1000005 1200006 1400007 1600008 1800009'),
    ('(i) 2 IDs of one domain in an index of 5M domains', 'i.h5', '2500000', 'NODAL/DISPLACEMENT',
     '1 2'),
    ('(j) a range of 1000 IDs inside a 20M-row domain', 'g.h5', '1', 'NODAL/DISPLACEMENT',
     '10000000:10000999'),
    ('(k) 1M IDs alternating hit and miss', 'k.h5', '1', 'NODAL/DISPLACEMENT', '1:1000000'),
    ('span of 2M rows in a 20M-row domain', 'g.h5', '1', 'NODAL/DISPLACEMENT', '1:2000000'),
]


def run_launched(launcher, argv, out_path):
    done = subprocess.run([launcher, out_path, os.devnull] + argv, capture_output=True, text=True)
    seconds, kib = done.stdout.split()
    return float(seconds), int(kib) / 1024.0


def run(argv, out_path):
    with open(out_path, 'wb') as out, open(os.devnull, 'wb') as err:
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            os.dup2(out.fileno(), 1)
            os.dup2(err.fileno(), 2)
            os.execv(argv[0], argv)
        _, status, usage = os.wait4(pid, 0)
        return time.perf_counter() - start, usage.ru_maxrss / 1024.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument('old')
    p.add_argument('new')
    p.add_argument('--dir', required=True)
    p.add_argument('--rounds', type=int, default=15)
    p.add_argument('--sink', default='/dev/shm')
    p.add_argument('--only', default='', help='workloads whose name contains this')
    p.add_argument('--launcher', default='', help='bench/spawn_timed, for the programs\' own peaks')
    p.add_argument('--json', default='', help='the rows, for the page (bench/page.py)')
    a = p.parse_args()
    rows = []
    print('| workload | old ms | new ms | new / old | old MiB | new MiB | same bytes |')
    print('| --- | ---: | ---: | ---: | ---: | ---: | --- |')
    for name, f, domain, kind, ids in WORKLOADS:
        if a.only and a.only not in name:
            continue
        path = os.path.join(a.dir, f)
        if not os.path.exists(path):
            continue
        outs = {}
        times = {'old': [], 'new': []}
        rss = {'old': 0.0, 'new': 0.0}
        ratios = []
        for r in range(a.rounds + 1):
            pair = {}
            for which in (('old', 'new') if r % 2 == 0 else ('new', 'old')):
                out = os.path.join(a.sink, 'compare-%s.out' % which)
                argv = [getattr(a, which), path, domain, kind, ids]
                if a.launcher:
                    t, m = run_launched(a.launcher, argv, out)
                else:
                    t, m = run(argv, out)
                if r == 0:  # warm-up round, also the output check
                    with open(out, 'rb') as fh:
                        outs[which] = fh.read()
                    continue
                times[which].append(t)
                rss[which] = max(rss[which], m)
                pair[which] = t
            if r > 0:
                ratios.append(pair['new'] / pair['old'])
        print('| %s | %.2f | %.2f | %.3f | %.1f | %.1f | %s |' % (
            name, 1000 * statistics.median(times['old']), 1000 * statistics.median(times['new']),
            statistics.median(ratios), rss['old'], rss['new'],
            'yes' if outs['old'] == outs['new'] else 'NO'))
        sys.stdout.flush()
        rows.append({'workload': name, 'old_ms': 1000 * statistics.median(times['old']),
                     'new_ms': 1000 * statistics.median(times['new']),
                     'ratio': statistics.median(ratios), 'old_mib': rss['old'],
                     'new_mib': rss['new'], 'same': outs['old'] == outs['new']})
    if a.json:
        with open(a.json, 'w') as f:
            json.dump(rows, f, indent=1)


if __name__ == '__main__':
    main()
