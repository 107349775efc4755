#!/usr/bin/env python3
"""A kind read from the file's own record type, beside the compiled kind, on
the same rows; started by scripts/bench.sh.

    kind_bench.py --resquery BIN --source FILE --work-dir DIR --sink-dir DIR
                  [--rounds N] [--format-bench BIN] [--json FILE]

Domain 2 of --source (a file of displacement domains written by
resquery-make-sample) is copied by h5py into one file twice: as
NODAL/DISPLACEMENT, and as NODAL/VELOCITY, a dataset of no kind of the same
stored type, which resquery reads through the record type the file stores.
`resquery FILE 2 KIND IDS` for 10 IDs spread over the domain and for the
whole domain, the two kinds in turn (the order swapped each round), each run
pinned to one core, standard output to a file in --sink-dir; the medians and
the median over the rounds of VELOCITY / DISPLACEMENT. With --format-bench
(bench/kind_format_bench) the texts alone, in ns per record, are added.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import h5py

KINDS = ('NODAL/DISPLACEMENT', 'NODAL/VELOCITY')


def copy_domain(source, path, domain=2):
    """PATH holding domain DOMAIN of SOURCE as both kinds; reused when there."""
    stamp = '%s domain %d' % (os.path.abspath(source), domain)
    try:
        with open(path + '.flags') as f:
            if f.read().strip() == stamp and os.path.exists(path):
                return
    except OSError:
        pass
    with h5py.File(source, 'r') as src, h5py.File(path, 'w') as out:
        index = src['INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT'][()]
        entry = index[index['DOMAIN_ID'] == domain][0]
        rows = src['KORVELD/RESULT/NODAL/DISPLACEMENT'][
            int(entry['ROW_OFFSET']):int(entry['ROW_OFFSET']) + int(entry['ROW_COUNT'])]
        one = index[:1].copy()
        one['DOMAIN_ID'], one['ROW_OFFSET'], one['ROW_COUNT'] = domain, 0, len(rows)
        for kind in KINDS:
            out.create_dataset('KORVELD/RESULT/' + kind, data=rows)
            out.create_dataset('INDEX/KORVELD/RESULT/' + kind, data=one)
    with open(path + '.flags', 'w') as f:
        f.write(stamp + '\n')


def run_pinned(argv, out_path, core):
    with open(out_path, 'wb') as out:
        start = time.perf_counter()
        subprocess.run(argv, stdout=out, stderr=subprocess.DEVNULL, check=True,
                       preexec_fn=lambda: os.sched_setaffinity(0, {core}))
        return time.perf_counter() - start


def format_figures(bench, rounds):
    """{form: {compiled, file}} in ns per record, from bench/kind_format_bench."""
    done = subprocess.run([bench, str(rounds)], capture_output=True, text=True)
    figures = {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[0] == 'kind_format' and parts[2] in ('compiled', 'file'):
            figures.setdefault(parts[1], {})[parts[2]] = float(parts[3])
    if done.returncode != 0:
        print(done.stdout, file=sys.stderr)
        raise RuntimeError('kind_format_bench: the texts differ (status %d)' % done.returncode)
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--resquery', required=True)
    ap.add_argument('--source', required=True)
    ap.add_argument('--work-dir', required=True)
    ap.add_argument('--sink-dir', required=True)
    ap.add_argument('--rounds', type=int, default=21)
    ap.add_argument('--format-bench', default='')
    ap.add_argument('--json', default='')
    args = ap.parse_args()
    os.makedirs(args.sink_dir, exist_ok=True)
    path = os.path.join(args.work_dir, 'kinds_%s.h5' % os.path.basename(args.source)[:-3])
    copy_domain(args.source, path)
    with h5py.File(path, 'r') as f:
        rows = f['KORVELD/RESULT/NODAL/DISPLACEMENT'].shape[0]
    core = max(os.sched_getaffinity(0))
    step = max(rows // 10, 1)
    spread = [1 + k * step for k in range(min(10, rows))]
    workloads = [('10 IDs (%d, %d, ... %d)' % (spread[0], spread[1], spread[-1]),
                  ' '.join(map(str, spread))),
                 ('the whole domain, `1:%d`' % rows, '1:%d' % rows)]
    with h5py.File(args.source, 'r') as f:
        domains = f['INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT'].shape[0]
    figures = {'date': time.strftime('%Y-%m-%d'), 'rounds': args.rounds, 'domain_rows': rows,
               'source': os.path.basename(args.source), 'source_domains': domains,
               'cores': len(os.sched_getaffinity(0)), 'rows': []}
    print('== kinds read from the file: %s, pinned to core %d' % (path, core), flush=True)
    for label, ids in workloads:
        times = {k: [] for k in KINDS}
        outs = {k: os.path.join(args.sink_dir, 'kind-%s.out' % k.replace('/', '_')) for k in KINDS}
        for r in range(args.rounds + 1):
            for kind in (KINDS if r % 2 == 0 else KINDS[::-1]):
                t = run_pinned([args.resquery, path, '2', kind, ids], outs[kind], core)
                if r > 0:  # round 0 warms the page cache
                    times[kind].append(t)
        ratio = statistics.median(b / a for a, b in zip(*(times[k] for k in KINDS)))
        row = {'ids': label, 'kind_ms': statistics.median(times[KINDS[0]]) * 1000,
               'file_ms': statistics.median(times[KINDS[1]]) * 1000, 'ratio': ratio}
        figures['rows'].append(row)
        print('   %-40s %9.2f ms %9.2f ms  %.3f' % (label, row['kind_ms'], row['file_ms'], ratio),
              flush=True)
    if args.format_bench:
        figures['format'] = format_figures(args.format_bench, 7)
        for form, r in figures['format'].items():
            print('   text %-8s compiled %.1f ns, file %.1f ns' % (form, r['compiled'], r['file']))
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(figures, f, indent=1)
    return 0


if __name__ == '__main__':
    sys.exit(main())
