#!/usr/bin/env python3
"""The remote workloads at a delay per request: resquery (and resquery-batch
for the time history) read files of DIR through nginx on 127.0.0.1 behind
the delaying proxy of bench/remote_bench.py, each checked to print what the
local file prints; wall time, requests and bytes nginx logged, connections
the proxy saw.

    bench/remote_targets.py --resquery R --batch B --dir DIR [--delay-ms 20]
                            [--runs N] [--json FILE]

DIR holds the files the workloads name (written by resquery-make-sample:
a.h5 2000 domains of 10,000 rows; g.h5 one domain of 20M rows; g50.h5 one of
50M rows; h.h5 one QUAD_CN domain of 2M rows in deflate chunks of 2048 rows;
hist.h5 1000 domains of 10,000 rows); a missing one is skipped. A file with
the writer's flags beside it (FILE.flags, as scripts/bench.sh writes them) is
asked about its middle domain and 10 IDs spread over its rows, whatever its
size. --runs runs each workload that many times (the table gives the range);
--json writes the figures for the page (bench/page.py)."""
import argparse
import json
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import remote_bench  # noqa: E402  (Nginx, DelayProxy)

TEN = ' '.join(str(1 + k * 1001) for k in range(10))


def spread(rows):
    return ' '.join(str(1 + k * (rows // 10 + 1)) for k in range(10))


# name, file, program ('query' or 'batch'), arguments after the file or the
# questions given to resquery-batch
WORKLOADS = [
    ('(a) 10 IDs of a 10k-row domain of the 20M-row file', 'a.h5', 'query',
     ['1000', 'NODAL/DISPLACEMENT', TEN]),
    ('10 IDs of a single 20M-row domain', 'g.h5', 'query',
     ['1', 'NODAL/DISPLACEMENT', spread(20000000)]),
    ('10 IDs of a single 50M-row domain', 'g50.h5', 'query',
     ['1', 'NODAL/DISPLACEMENT', spread(50000000)]),
    ('10 IDs of a 2M-row QUAD_CN domain, deflate', 'h.h5', 'query',
     ['1', 'ELEMENTAL/STRESS/QUAD_CN', spread(2000000)]),
    ('node 4711 over 1000 domains, resquery-batch', 'hist.h5', 'batch',
     b'all NODAL/DISPLACEMENT 4711\n'),
    ('(m) 100 questions of 10 IDs of the 20M-row file, resquery-batch', 'a.h5', 'questions', 100),
]


# The figures' key of a workload, where the file's name is not enough.
KEYS = {WORKLOADS[-1][0]: 'm'}


def questions(count, domains, rows):
    """count questions of 10 IDs, each of one domain, spread over the file."""
    lines = []
    for k in range(count):
        domain = 1 + (k * 7919) % domains
        ids = ' '.join(str(1 + (k * 31 + j * 997) % rows) for j in range(10))
        lines.append('%d NODAL/DISPLACEMENT %s\n' % (domain, ids))
    return ''.join(lines).encode()


def writer_flags(path):
    """The flags resquery-make-sample wrote the file with, as a dict, or None."""
    try:
        with open(path + '.flags') as f:
            words = f.read().split()
    except OSError:
        return None
    flags = {}
    for k, w in enumerate(words):
        if w.startswith('--'):
            value = words[k + 1] if k + 1 < len(words) and not words[k + 1].startswith('--') else ''
            flags[w[2:]] = value
    return flags


def shape(path, program, args):
    """The workload's arguments for the file as it is, and what it holds:
    (arguments, {rows, file_rows, domains, chunk_rows})."""
    flags = writer_flags(path)
    if flags is None:
        return (questions(args, 2000, 10000) if program == 'questions' else args), {}
    domains = int(flags.get('domains', 1))
    rows = int(flags.get('rows-per-domain', 0))
    facts = {'rows': rows, 'file_rows': domains * rows, 'domains': domains}
    if 'chunk-rows' in flags:
        facts['chunk_rows'] = int(flags['chunk-rows'])
    if program == 'query':
        args = [str(domains // 2 + 1), args[1], spread(rows)]
    if program == 'questions':
        args = questions(args, domains, rows)
    return args, facts


def run(argv, stdin):
    start = time.perf_counter()
    r = subprocess.run(argv, input=stdin, capture_output=True)
    return time.perf_counter() - start, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--resquery', required=True)
    ap.add_argument('--batch', required=True)
    ap.add_argument('--dir', required=True)
    ap.add_argument('--delay-ms', type=float, default=20.0)
    ap.add_argument('--runs', type=int, default=1)
    ap.add_argument('--json', default='')
    ap.add_argument('--hdf5', default='', help='the HDF5 version of the programs, for --json')
    ap.add_argument('--quick', action='store_true', help='the files are the small ones (for --json)')
    a = ap.parse_args()
    figures = {'date': time.strftime('%Y-%m-%d'), 'quick': a.quick, 'hdf5': a.hdf5,
               'delay_ms': a.delay_ms, 'runs': a.runs, 'rows': {}}
    server = remote_bench.Nginx(a.dir)
    proxy = remote_bench.DelayProxy(server.port, a.delay_ms / 1000.0)
    print('| workload | wall s | requests | bytes | connections | same as local |')
    print('| --- | ---: | ---: | ---: | ---: | --- |')
    try:
        for name, f, program, args in WORKLOADS:
            path = os.path.join(a.dir, f)
            if not os.path.exists(path):
                continue
            args, facts = shape(path, program, args)
            exe = a.resquery if program == 'query' else a.batch
            extra = args if program == 'query' else []
            stdin = None if program == 'query' else args
            _, here = run([exe, path] + extra, stdin)
            walls = []
            for _ in range(a.runs):
                server.clear()
                before = proxy.connections
                seconds, away = run([exe, proxy.url(f)] + extra, stdin)
                requests, sent = server.counts()
                connections = proxy.connections - before
                same = away.stdout == here.stdout and away.returncode == here.returncode
                walls.append(seconds)
                print('| %s | %.3f | %d | %d | %d | %s |' % (name, seconds, requests, sent,
                                                           connections, 'yes' if same else 'NO'))
                sys.stdout.flush()
            facts.update(wall_s=walls, requests=requests, bytes=sent, connections=connections,
                         same=same and here.returncode == 0)
            figures['rows'][KEYS.get(name, os.path.splitext(f)[0])] = facts
    finally:
        proxy.stop()
        server.stop()
    if a.json:
        with open(a.json, 'w') as out:
            json.dump(figures, out, indent=1)


if __name__ == '__main__':
    main()
