#!/usr/bin/env python3
"""Workloads of resquery-batch, beside their peers; started by scripts/bench.sh.

(l) the time history of node 4711 over every domain of a file of 1000 domains
    of 10,000 rows: resquery-batch with `all NODAL/DISPLACEMENT 4711`, an h5py
    script (bench/history_h5py.py) and a shell loop of resquery over the
    domains;
(m) 10,000 questions of 10 IDs each, spread over the 2000 domains of the
    20M-row file: resquery-batch with the questions in a file, and 10,000
    single runs of resquery (workload (a) each) from one shell script.

Every program is run once to warm the page cache, then in rounds, all
programs of a workload in each round; the ratios are medians over the rounds
of one run. Peak memory is the largest resident size of the program (for the
loops, of any one of their processes). The outputs of a workload are checked
to be the same bytes.
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import time


def run_timed(argv, out_path, stdin_path=None):
    """Seconds and peak resident KiB of one run, stdout to out_path."""
    with open(out_path, 'wb') as out, open(os.devnull, 'wb') as err:
        stdin = open(stdin_path, 'rb') if stdin_path else subprocess.DEVNULL
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=out, stderr=err, stdin=stdin)
        _, status, usage = os.wait4(p.pid, 0)
        seconds = time.perf_counter() - start
        if stdin_path:
            stdin.close()
    p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        raise RuntimeError('%s failed (status %d)' % (' '.join(argv), p.returncode))
    return seconds, usage.ru_maxrss


def make_file(make_sample, path, domains, rows):
    flags = ['--kind', 'displacement', '--domains', str(domains), '--rows-per-domain', str(rows)]
    flag_text = ' '.join(flags)
    if os.path.exists(path) and open(path + '.flags').read().strip() == flag_text:
        return
    subprocess.run([make_sample, path] + flags, check=True, stdout=subprocess.DEVNULL)
    with open(path + '.flags', 'w') as f:
        f.write(flag_text + '\n')


def measure(programs, rounds, sink):
    """programs: name -> argv (or (argv, stdin)). Returns name -> (median s, max RSS KiB)."""
    times = {name: [] for name in programs}
    rss = {name: 0 for name in programs}
    outputs = {}
    for r in range(rounds + 1):
        for name, argv in programs.items():
            stdin = None
            if isinstance(argv, tuple):
                argv, stdin = argv
            out = os.path.join(sink, name.replace(' ', '_') + '.out')
            seconds, kib = run_timed(argv, out, stdin)
            if r > 0:  # round 0 warms the page cache
                times[name].append(seconds)
                rss[name] = max(rss[name], kib)
            outputs[name] = out
    return {n: (statistics.median(times[n]), rss[n]) for n in programs}, outputs


def same_bytes(a, b):
    with open(a, 'rb') as x, open(b, 'rb') as y:
        return x.read() == y.read()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--resquery', required=True)
    ap.add_argument('--batch', required=True)
    ap.add_argument('--make-sample', required=True)
    ap.add_argument('--python', default='/usr/bin/python3')
    ap.add_argument('--h5py-script', required=True)
    ap.add_argument('--work-dir', required=True)
    ap.add_argument('--sink-dir', required=True)
    ap.add_argument('--rounds', type=int, default=5)
    ap.add_argument('--quick', action='store_true')
    ap.add_argument('--md', default='')
    ap.add_argument('--json', default='', help='the figures for the page (bench/page.py)')
    ap.add_argument('--hdf5', default='', help='the HDF5 version the programs are built with')
    args = ap.parse_args()
    os.makedirs(args.work_dir, exist_ok=True)
    os.makedirs(args.sink_dir, exist_ok=True)

    history_domains, big_domains, questions = (1000, 2000, 10000)
    if args.quick:
        history_domains, big_domains, questions = (100, 200, 1000)
    rows = 10000
    history = os.path.join(args.work_dir, 'history_%d.h5' % history_domains)
    big = os.path.join(args.work_dir, 'file_%d.h5' % (big_domains * rows))
    print('== batch: writing or reusing %s and %s' % (history, big))
    make_file(args.make_sample, history, history_domains, rows)
    make_file(args.make_sample, big, big_domains, rows)

    results = []

    # (l) the time history of node 4711.
    loop_l = os.path.join(args.work_dir, 'history_loop.sh')
    with open(loop_l, 'w') as f:
        f.write('for d in $(seq 1 %d); do "%s" "%s" "$d" NODAL/DISPLACEMENT 4711; done\n'
                % (history_domains, args.resquery, history))
    l_questions = os.path.join(args.work_dir, 'history_questions.txt')
    with open(l_questions, 'w') as f:
        f.write('all NODAL/DISPLACEMENT 4711\n')
    programs = {
        'resquery-batch': [args.batch, history, l_questions],
        'h5py script': [args.python, args.h5py_script, history, '4711'],
        'loop of resquery': ['/bin/sh', loop_l],
    }
    figures, outputs = measure(programs, args.rounds, args.sink_dir)
    same = all(same_bytes(outputs['resquery-batch'], outputs[n]) for n in programs)
    results.append(('l', '(l) time history of node 4711 over %d domains' % history_domains,
                    figures, same))

    # (m) many questions of 10 IDs each.
    rng = random.Random(18)
    m_questions = os.path.join(args.work_dir, 'questions_%d.txt' % questions)
    loop_m = os.path.join(args.work_dir, 'questions_loop_%d.sh' % questions)
    with open(m_questions, 'w') as q, open(loop_m, 'w') as s:
        for _ in range(questions):
            domain = rng.randint(1, big_domains)
            ids = ' '.join(str(rng.randint(1, rows)) for _ in range(10))
            q.write('%d NODAL/DISPLACEMENT %s\n' % (domain, ids))
            s.write('"%s" "%s" %d NODAL/DISPLACEMENT "%s"\n' % (args.resquery, big, domain, ids))
    programs = {
        'resquery-batch': ([args.batch, big], m_questions),
        'single runs of resquery': ['/bin/sh', loop_m],
    }
    figures, outputs = measure(programs, max(1, args.rounds // 2), args.sink_dir)
    same = same_bytes(outputs['resquery-batch'], outputs['single runs of resquery'])
    results.append(('m', '(m) %d questions of 10 IDs over the %d domains of the %dM-row file'
                    % (questions, big_domains, big_domains * rows // 1000000), figures, same))

    lines = ['| workload | program | median ms | resquery-batch / program | max RSS MiB |',
             '|---|---|---|---|---|']
    for _, title, figures, same in results:
        batch_s = figures['resquery-batch'][0]
        first = True
        for name, (seconds, kib) in figures.items():
            ratio = '' if name == 'resquery-batch' else '%.4fx' % (batch_s / seconds)
            lines.append('| %s | %s | %.1f | %s | %.1f |' % (
                title if first else '', name, seconds * 1000, ratio, kib / 1024))
            first = False
        if not same:
            lines.append('| | **outputs differ** | | | |')
    text = '\n'.join(lines) + '\n'
    print(text)
    if args.md:
        with open(args.md, 'w') as f:
            f.write(text)
    if args.json:
        with open(args.json, 'w') as f:
            json.dump({'date': time.strftime('%Y-%m-%d'), 'hdf5': args.hdf5, 'quick': args.quick,
                       'workloads': [{'key': key, 'title': title, 'same': same, 'programs': [
                           {'name': name, 'seconds': seconds, 'rss_kib': kib}
                           for name, (seconds, kib) in figures.items()]}
                           for key, title, figures, same in results]}, f, indent=1)
    return 0 if all(same for _, _, _, same in results) else 1


sys.exit(main())
