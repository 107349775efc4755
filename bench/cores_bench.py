#!/usr/bin/env python3
"""Every core: the workloads that can spread over the cores of the machine,
each against the same work on one; started by scripts/bench.sh.

    cores_bench.py --batch BIN --resquery BIN --floor BIN --make-sample BIN
                   --big FILE --whole FILE --work-dir DIR --sink-dir DIR
                   [--questions N] [--py-questions N] [--rounds N] [--json FILE]

(m) --questions questions of 10 IDs over the domains of --big (the file of
    workload (a)), given to resquery-batch on standard input: `--jobs 4`
    against `--jobs 1`, with the peak memory of each; their outputs are
    checked to be the same bytes. Measured only when `resquery-batch --help`
    names `--jobs`.
(c) every ID of domain 2 of --whole (the file of workload (c)): resquery
    against bench/read_floor, the bare library read of the same rows.
Python: four files of their own, --py-questions questions of 10 IDs asked of
    each: four threads, one a file, against the same questions of the same
    files one after the other in one thread; the answers are checked to be
    the same. Beside them, four forked processes, one a file, for what the
    machine gives four workers that share no interpreter; and the same three
    with questions of 100 IDs. Measured when the resquery package imports (scripts/bench.sh
    runs this with the package's build on PYTHONPATH).
The programs of a workload run in turn, the order swapped each round, after
a round that warms the page cache; a ratio is the median over the rounds.
The core count is the CPUs this process may run on (sched_getaffinity).
"""

import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import threading
import time


def run_timed(argv, out_path, stdin_path=None):
    """Seconds and peak resident KiB of one run, stdout to out_path."""
    with open(out_path, 'wb') as out:
        stdin = open(stdin_path, 'rb') if stdin_path else subprocess.DEVNULL
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=out, stderr=subprocess.DEVNULL, stdin=stdin)
        _, status, usage = os.wait4(p.pid, 0)
        seconds = time.perf_counter() - start
        if stdin_path:
            stdin.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError('%s failed (status %d)' % (' '.join(argv), code))
    return seconds, usage.ru_maxrss


def in_turn(programs, rounds, sink):
    """programs: [(name, argv, stdin path or None)]. Returns the programs'
    figures [{name, seconds, rss_kib}], the median ratio of the second to the
    first, and whether their outputs are the same bytes."""
    times = {name: [] for name, _, _ in programs}
    rss = {name: 0 for name, _, _ in programs}
    outs = {name: os.path.join(sink, 'cores-%d.out' % k) for k, (name, _, _) in enumerate(programs)}
    for r in range(rounds + 1):
        for name, argv, stdin in (programs if r % 2 == 0 else programs[::-1]):
            seconds, kib = run_timed(argv, outs[name], stdin)
            if r > 0:
                times[name].append(seconds)
                rss[name] = max(rss[name], kib)
    first, second = (name for name, _, _ in programs)
    with open(outs[first], 'rb') as a, open(outs[second], 'rb') as b:
        same = a.read() == b.read()
    ratio = statistics.median(b / a for a, b in zip(times[first], times[second]))
    return ([{'name': n, 'seconds': statistics.median(times[n]), 'rss_kib': rss[n]}
             for n, _, _ in programs], ratio, same)


def writer_shape(path):
    """(domains, rows per domain) from the writer's flags beside the file."""
    with open(path + '.flags') as f:
        words = f.read().split()
    return (int(words[words.index('--domains') + 1]),
            int(words[words.index('--rows-per-domain') + 1]))


def batch_jobs(args):
    helped = subprocess.run([args.batch, '--help'], capture_output=True, text=True)
    if '--jobs' not in helped.stdout + helped.stderr:
        return {'why': 'this resquery-batch has no --jobs'}
    domains, rows = writer_shape(args.big)
    rng = random.Random(18)
    questions = os.path.join(args.work_dir, 'cores_questions_%d.txt' % args.questions)
    with open(questions, 'w') as q:
        for _ in range(args.questions):
            q.write('%d NODAL/DISPLACEMENT %s\n' % (rng.randint(1, domains), ' '.join(
                str(rng.randint(1, rows)) for _ in range(10))))
    programs, ratio, same = in_turn(
        [('resquery-batch --jobs 1', [args.batch, '--jobs', '1', args.big], questions),
         ('resquery-batch --jobs 4', [args.batch, '--jobs', '4', args.big], questions)],
        args.rounds, args.sink_dir)
    return {'programs': programs, 'ratio': ratio, 'peak_kib': programs[1]['rss_kib'],
            'same': same}


def whole_domain(args):
    _, rows = writer_shape(args.whole)
    query = [args.whole, '2', 'NODAL/DISPLACEMENT', '1:%d' % rows]
    programs, ratio, _ = in_turn([('read_floor', [args.floor] + query, None),
                                  ('resquery', [args.resquery] + query, None)],
                                 args.rounds, args.sink_dir)
    return {'rows': rows, 'programs': programs[::-1], 'ratio': ratio}


def python_threads(args):
    try:
        import resquery
    except ImportError as e:
        return {'why': 'no Python package (%s)' % e, 'questions': args.py_questions}
    domains, rows = 100, 10000
    if args.quick:
        domains = 20
    paths = []
    for k in range(4):
        path = os.path.join(args.work_dir, 'cores_py_%d.h5' % k)
        flags = '--kind displacement --domains %d --rows-per-domain %d' % (domains, rows)
        try:
            with open(path + '.flags') as f:
                ok = f.read().strip() == flags and os.path.exists(path)
        except OSError:
            ok = False
        if not ok:
            subprocess.run([args.make_sample, path] + flags.split(), check=True,
                           stdout=subprocess.DEVNULL)
            with open(path + '.flags', 'w') as f:
                f.write(flags + '\n')
        paths.append(path)
    files = [resquery.open(p) for p in paths]
    try:
        figures = threads_of(files, domains, rows, 10, args.py_questions, args.rounds)
        # For scale: the same workload with ten times the IDs a question,
        # where a question's own work outweighs the handing over of the
        # interpreter lock between the threads.
        wide = threads_of(files, domains, rows, 100, args.py_questions, args.rounds)
    finally:
        for f in files:
            f.close()
    figures['wide'] = {k: wide[k] for k in ('ids', 'ratio', 'processes_ratio', 'same')}
    return figures


def threads_of(files, domains, rows, ids, questions, rounds):
    """Four threads, one a file, against the same questions one after the
    other in one thread; beside them four processes forked from this one,
    one a file, which share no interpreter: what the machine itself gives
    four workers of that size."""
    rng = random.Random(4)
    asked = [[(rng.randint(1, domains), [rng.randint(1, rows) for _ in range(ids)])
              for _ in range(questions)] for _ in files]

    def ask(k, answers):
        answers[k] = b''.join(files[k].query(d, 'NODAL/DISPLACEMENT', ids).tobytes()
                              for d, ids in asked[k])

    def serial():
        answers = [None] * 4
        for k in range(4):
            ask(k, answers)
        return answers

    def threaded():
        answers = [None] * 4
        threads = [threading.Thread(target=ask, args=(k, answers)) for k in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        return answers

    def forked():
        pids = []
        for k in range(4):
            pid = os.fork()
            if pid == 0:
                code = 1
                try:
                    ask(k, [None] * 4)
                    code = 0
                finally:
                    os._exit(code)
            pids.append(pid)
        for pid in pids:
            _, status = os.waitpid(pid, 0)
            if os.waitstatus_to_exitcode(status) != 0:
                raise RuntimeError('a forked worker failed')
        return None

    names = ['one after the other', 'four threads', 'four processes']
    times = {n: [] for n in names}
    same = True
    expected = None
    for r in range(rounds + 1):
        order = list(zip(names, (serial, threaded, forked)))
        for name, f in (order if r % 2 == 0 else order[::-1]):
            start = time.perf_counter()
            got = f()
            seconds = time.perf_counter() - start
            if got is not None:
                expected = expected or got
                same = same and got == expected
            if r > 0:
                times[name].append(seconds)

    def ratio(name):
        return statistics.median(b / a for a, b in zip(times[names[0]], times[name]))
    return {'questions': questions, 'ids': ids, 'ratio': ratio('four threads'),
            'processes_ratio': ratio('four processes'), 'same': same,
            'programs': [{'name': n, 'seconds': statistics.median(t), 'rss_kib': None}
                         for n, t in times.items()]}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--batch', required=True)
    ap.add_argument('--resquery', required=True)
    ap.add_argument('--floor', required=True)
    ap.add_argument('--make-sample', required=True)
    ap.add_argument('--big', required=True)
    ap.add_argument('--whole', required=True)
    ap.add_argument('--work-dir', required=True)
    ap.add_argument('--sink-dir', required=True)
    ap.add_argument('--questions', type=int, default=10000)
    ap.add_argument('--py-questions', type=int, default=2000)
    ap.add_argument('--rounds', type=int, default=9)
    ap.add_argument('--quick', action='store_true')
    ap.add_argument('--hdf5', default='')
    ap.add_argument('--python-hdf5', default='', help='the HDF5 the Python package is built with')
    ap.add_argument('--json', default='')
    args = ap.parse_args()
    os.makedirs(args.sink_dir, exist_ok=True)
    cores = len(os.sched_getaffinity(0))
    print('== every core: %d cores this process may use' % cores, flush=True)
    figures = {'date': time.strftime('%Y-%m-%d'), 'cores': cores, 'hdf5': args.hdf5,
               'python_hdf5': args.python_hdf5,
               'rounds': args.rounds, 'questions': args.questions, 'quick': args.quick}
    ok = True
    for key, part in (('jobs', batch_jobs), ('whole', whole_domain), ('threads', python_threads)):
        figures[key] = part(args)
        got = figures[key]
        ok = ok and got.get('same', True)
        if 'why' in got:
            print('   %s: not measured: %s' % (key, got['why']), flush=True)
            continue
        print('   %s: %s; ratio %.3f%s' % (key, ', '.join(
            '%s %.2f ms' % (p['name'], p['seconds'] * 1000) for p in got['programs']),
            got['ratio'], '' if got.get('same', True) else '  OUTPUTS DIFFER'), flush=True)
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(figures, f, indent=1)
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
