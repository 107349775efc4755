#!/usr/bin/env python3
"""Runs the benchmark workloads and reports them; started by scripts/bench.sh.

Every program of a workload is run once to warm the page cache, then the
programs are run in turn, round after round (A B C A B C ..., the order
rotated each round), each as its own process. A run's time is its whole
process wall time (spawn to exit) and its memory the maximum resident set
size, both measured by the small launcher bench/spawn_timed. Per program: the median time, the
median over rounds of the ratio to the reference program's time in the same
round, and the largest RSS seen.
"""

import argparse
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

MIB = 1024 * 1024
RECORD_BYTES = {'displacement': 64, 'quad_cn': 384}
LAUNCHER = None  # bench/spawn_timed, set from the command line
RESULT_NAMES = {'displacement': 'NODAL/DISPLACEMENT', 'quad_cn': 'ELEMENTAL/STRESS/QUAD_CN'}


# ---------------------------------------------------------------------------
# Running programs

def run_once(argv, out_path, err_path=os.devnull):
    """Runs argv through the launcher, stdout to out_path and stderr to
    err_path; returns (seconds, max RSS in KiB) as the launcher measured."""
    done = subprocess.run([LAUNCHER, out_path, err_path] + argv, stdout=subprocess.PIPE,
                          text=True)
    if done.returncode != 0:
        raise RuntimeError('%s failed (status %d)' % (' '.join(argv), done.returncode))
    seconds, rss = done.stdout.split()
    return float(seconds), int(rss)


class Program:
    def __init__(self, name, argv, ref=None, err=None):
        self.name = name
        self.argv = argv
        self.ref = ref  # name of the program its ratio is taken against
        self.err = err  # standard error: None /dev/null, 'file' a file of its own, 'merged' 2>&1
        self.times = []
        self.rss_kib = 0

    def median(self):
        return statistics.median(self.times)


class Workload:
    def __init__(self, key, title, programs, **info):
        self.key = key
        self.title = title
        self.programs = programs
        self.info = info
        self.rounds = 0
        self.checks = []  # (what, ok)

    def program(self, name):
        for p in self.programs:
            if p.name == name:
                return p
        return None

    def ratio(self, name, ref=None):
        """Median over rounds of time(name) / time(ref)."""
        p = self.program(name)
        r = self.program(ref or p.ref)
        return statistics.median(a / b for a, b in zip(p.times, r.times))


def err_sink(p, out_path):
    if p.err == 'merged':
        return '&1'
    if p.err == 'file':
        return out_path + '.err' if out_path != os.devnull else os.devnull
    return os.devnull


def measure(w, args):
    sink = lambda p: os.devnull if args.sink == 'null' else os.path.join(args.sink_dir, 'out-' + p.name.replace('/', '_').replace('@', '_').replace(' ', '_').replace('>', '_').replace('&', '_'))
    start = time.time()
    total = 0.0
    for p in w.programs:  # warm-up, also sizes the number of rounds
        t, _ = run_once(p.argv, sink(p), err_sink(p, sink(p)))
        total += t
    rounds = int(args.budget / max(total, 1e-6))
    rounds = max(args.min_reps, min(args.max_reps, rounds))
    n = len(w.programs)
    for r in range(rounds):
        for k in range(n):
            p = w.programs[(k + r) % n]
            t, rss = run_once(p.argv, sink(p), err_sink(p, sink(p)))
            p.times.append(t)
            p.rss_kib = max(p.rss_kib, rss)
    w.rounds = rounds
    w.info['seconds'] = time.time() - start


def print_workload(w):
    print()
    print('== %s: %s  (%d rounds, %.0f s)' % (w.key, w.title, w.rounds, w.info['seconds']))
    for what, ok in w.checks:
        print('   check: %s: %s' % (what, 'yes' if ok else 'NO'))
    print('   %-28s %12s %16s %12s' % ('program', 'median ms', 'ratio', 'max RSS MiB'))
    for p in w.programs:
        ratio = '' if p.ref is None else '%.3f x %s' % (w.ratio(p.name), p.ref)
        print('   %-28s %12.2f %16s %12.1f' % (p.name, p.median() * 1e3, ratio, p.rss_kib / 1024))
    sys.stdout.flush()


def same_bytes(a, b):
    return subprocess.run(['cmp', '-s', a, b]).returncode == 0


# ---------------------------------------------------------------------------
# Workloads

def spread_ids(rows, count=10):
    step = max(rows // count, 1)
    return ' '.join(str(1 + k * step) for k in range(min(count, rows)))


def domain_query(args, files, key, title, file_name, ids, peers=True, **info):
    """A workload of one query: resquery and, with peers, h5py, h5dump, the
    floors and cat of the saved report. Checks the bytes of h5py's and of
    the formatting floor's output against resquery's."""
    f = files[file_name]
    kind = f['kind']
    domain = str(f['domains'] // 2 + 1)  # the domain in the middle of the file
    name = RESULT_NAMES[kind]
    query = [f['path'], domain, name, ids]
    report = os.path.join(args.sink_dir, 'report-%s.txt' % key)
    run_once([args.resquery] + query, report)
    with open(report) as r:
        first_line = r.readline().split()
    first, last = int(first_line[-2]), int(first_line[-1])
    offset, count = first - 1, last - first + 1
    programs = [Program('resquery', [args.resquery] + query)]
    checks = []
    if peers:
        programs += [
            Program('h5py', [args.python, args.h5py_script] + query, 'resquery'),
            Program('h5dump', [args.h5dump, '-d', '/KORVELD/RESULT/' + name, '-s', str(offset),
                               '-c', str(count), f['path']], 'resquery'),
            Program('read_floor', [args.floor] + query, 'resquery'),
            Program('read_format_write', [args.floor, '--format'] + query, 'resquery'),
            Program('cat_report', [args.cat, report], 'resquery'),
        ]
        for label, argv in (('h5py', programs[1].argv), ('read_format_write', programs[4].argv)):
            other = report + '.' + label
            run_once(argv, other)
            checks.append(('%s prints the same stdout bytes as resquery' % label,
                           same_bytes(report, other)))
            os.unlink(other)
    w = Workload(key, title, programs, file=file_name, kind=kind, rows=count,
                 domain_bytes=count * RECORD_BYTES[kind], report_bytes=os.path.getsize(report),
                 **info)
    w.checks = checks
    return w


def file_size_series(args, files):
    """The 10-ID query on every file of the file-size series, all in one
    workload so that the files alternate too."""
    programs = []
    names = sorted((n for n in files if n.startswith('file_')), key=lambda n: files[n]['rows'])
    base = None
    for n in names:
        f = files[n]
        query = [f['path'], str(f['domains'] // 2 + 1), RESULT_NAMES['displacement'],
                 spread_ids(f['rows_per_domain'])]
        rows = f['rows_per_domain']
        off = (f['domains'] // 2) * rows
        tag = '@' + rows_label(f['rows'])
        rq = 'resquery' + tag
        programs += [
            Program(rq, [args.resquery] + query, None if base is None else base),
            Program('h5py' + tag, [args.python, args.h5py_script] + query, rq),
            Program('h5dump' + tag, [args.h5dump, '-d', '/KORVELD/RESULT/NODAL/DISPLACEMENT',
                                     '-s', str(off), '-c', str(rows), f['path']], rq),
            Program('read_floor' + tag, [args.floor] + query, rq),
        ]
        base = base or rq
    rows = files[names[0]]['rows_per_domain']
    return Workload('f', '10 IDs from one %s-row domain, files of %s rows' % (
        rows_label(rows), ', '.join(rows_label(files[n]['rows']) for n in names)), programs,
        files=names, file_rows=[files[n]['rows'] for n in names], rows=rows,
        domain_bytes=rows * 64)


def startup(args, files, big_file):
    f = files[big_file]
    domain = str(f['domains'] // 2 + 1)
    ten = [f['path'], domain, 'NODAL/DISPLACEMENT', spread_ids(f['rows_per_domain'])]
    one = [f['path'], domain, 'NODAL/DISPLACEMENT', str(f['rows_per_domain'] // 2)]
    programs = [
        Program('shared, 10 IDs', [args.resquery] + ten),
        Program('static, 10 IDs', [args.resquery_static] + ten, 'shared, 10 IDs'),
        Program('shared, 1 ID', [args.resquery] + one),
        Program('static, 1 ID', [args.resquery_static] + one, 'shared, 1 ID'),
        # The floor built each way, and h5py against the static build.
        Program('floor shared, 10 IDs', [args.floor] + ten, 'shared, 10 IDs'),
        Program('floor static, 10 IDs', [args.floor_static] + ten, 'static, 10 IDs'),
        Program('h5py, 10 IDs', [args.python, args.h5py_script] + ten, 'static, 10 IDs'),
    ]
    return Workload('startup', 'shared vs static HDF5, on the %s-row file' % rows_label(f['rows']),
                    programs, rows=f['rows_per_domain'], domain_bytes=f['rows_per_domain'] * 64)


def mixed_output(args, files):
    """(k): 1M IDs alternating hit and miss (keys 1, 3, 5 ...), both streams
    into one file (`>file 2>&1`) against each into a file of its own. Checks
    that the merged file holds as many bytes as the two separate ones."""
    f = files['odd_keys_500000']
    query = [f['path'], '1', RESULT_NAMES['displacement'], '1:%d' % (2 * f['rows_per_domain'])]
    separate = os.path.join(args.sink_dir, 'report-k-separate.txt')
    merged = os.path.join(args.sink_dir, 'report-k-merged.txt')
    run_once([args.resquery] + query, separate, separate + '.err')
    run_once([args.resquery] + query, merged, '&1')
    size = os.path.getsize(separate) + os.path.getsize(separate + '.err')
    checks = [('>file 2>&1 writes as many bytes as the two separate files',
               os.path.getsize(merged) == size)]
    for path in (separate, separate + '.err', merged):
        os.unlink(path)
    programs = [Program('separate files', [args.resquery] + query, err='file'),
                Program('>file 2>&1', [args.resquery] + query, 'separate files', err='merged')]
    w = Workload('k', '%s IDs alternating hit and miss, >file 2>&1 vs separate files' %
                 rows_label(2 * f['rows_per_domain']), programs, file='odd_keys_500000',
                 kind='displacement', rows=f['rows_per_domain'],
                 domain_bytes=f['rows_per_domain'] * 64, report_bytes=size)
    w.checks = checks
    return w


def rows_label(n):
    for unit, v in (('M', 10 ** 6), ('k', 10 ** 3)):
        if n >= v and n % v == 0:
            return '%d%s' % (n // v, unit)
    return str(n)


# ---------------------------------------------------------------------------
# Format micro-benchmark, machine facts

def format_figures(args):
    out = subprocess.run([args.format_bench, str(args.format_rounds)], capture_output=True,
                         text=True)
    figures = {}
    problems = []
    for line in out.stdout.splitlines():
        parts = line.split()
        if parts and parts[0] == 'format':
            figures.setdefault(parts[1], {})[parts[2]] = float(parts[3])
        elif line.strip():
            problems.append(line)
    return figures, problems, out.returncode


def machine_facts(args):
    facts = {}
    try:
        with open('/proc/cpuinfo') as c:
            for line in c:
                if line.startswith('model name'):
                    facts['cpu'] = line.split(':', 1)[1].strip()
                    break
    except OSError:
        pass
    facts['cores'] = os.cpu_count()
    try:
        with open('/proc/meminfo') as m:
            facts['memory'] = '%.0f GiB' % (int(m.readline().split()[1]) / MIB)
    except OSError:
        pass
    facts['kernel'] = platform.release()
    v = subprocess.run([args.h5dump, '--version'], capture_output=True, text=True).stdout.strip()
    facts['hdf5'] = v.split()[-1] if v else '?'
    cc = subprocess.run(['c++', '--version'], capture_output=True, text=True).stdout
    facts['compiler'] = cc.splitlines()[0] if cc else '?'
    facts['h5py'] = subprocess.run([args.python, '-c', 'import h5py, numpy; print(h5py.__version__, numpy.__version__)'],
                                   capture_output=True, text=True).stdout.strip()
    return facts


# ---------------------------------------------------------------------------
# Targets

def check_targets(ws, args):
    """Returns [(target, figure text, met)]."""
    out = []
    a = ws.get('a')
    if a:
        r = a.ratio('resquery', 'read_floor')
        out.append(('10 IDs, %s-row file: within 1.1x of the read floor' % rows_label(args.big_rows_file),
                    'resquery/read_floor = %.3f' % r, r <= 1.1))
        r = a.ratio('h5py')
        out.append(('10 IDs, %s-row file: >= 20x faster than h5py' % rows_label(args.big_rows_file),
                    'h5py/resquery = %.1f' % r, r >= 20))
    for key in ('b', 'c', 'd', 'e'):
        w = ws.get(key)
        if not w:
            continue
        label = '(%s) %s' % (key, w.title)
        r = w.ratio('h5py')
        out.append((label + ': >= 5x faster than h5py', 'h5py/resquery = %.1f' % r, r >= 5))
        r = w.ratio('h5dump')
        out.append((label + ': >= 25x faster than h5dump', 'h5dump/resquery = %.1f' % r, r >= 25))
        r = w.ratio('resquery', 'read_format_write')
        note = ' (within 3%, about the noise)' if 1.0 < r <= 1.03 else ''
        out.append((label + ': no slower than reads + to_chars formatting + write',
                    'resquery/read_format_write = %.3f%s' % (r, note), r <= 1.0))
    f = ws.get('f')
    if f:
        names = [p.name for p in f.programs if p.name.startswith('resquery@')]
        r = f.ratio(names[-1], names[0])
        out.append(('10 IDs: %s vs %s file <= 1.1' % (names[-1][9:], names[0][9:]),
                    '%s/%s = %.3f' % (names[-1], names[0], r), r <= 1.1))
    s = ws.get('startup')
    if s:
        r = s.ratio('static, 10 IDs', 'floor static, 10 IDs')
        out.append(('static-HDF5 build, 10 IDs: within 1.1x of the read floor built the same way',
                    'static resquery/static read_floor = %.3f' % r, r <= 1.1))
        r = s.ratio('h5py, 10 IDs')
        out.append(('static-HDF5 build, 10 IDs: >= 20x faster than h5py',
                    'h5py/static resquery = %.1f' % r, r >= 20))
    k = ws.get('k')
    if k:
        r = k.ratio('>file 2>&1')
        out.append(('(k) %s: at most 1.3x separate files' % k.title,
                    '>file 2>&1 / separate files = %.3f' % r, r <= 1.3))
    # Every resquery run: the resquery programs, and both builds at start-up.
    runs = [(w, p) for w in ws.values() for p in w.programs
            if p.name.startswith('resquery') or p.name.startswith(('shared,', 'static,'))
            or w.key == 'k']
    over = []
    worst = None
    for w, p in runs:
        limit = w.info['domain_bytes'] + 16 * MIB
        margin = p.rss_kib * 1024 / limit
        if margin > 1.0:
            over.append('%s in (%s): %.1f of %.1f MiB' % (p.name, w.key, p.rss_kib / 1024,
                                                        limit / MIB))
        if worst is None or margin > worst[0]:
            worst = (margin, w, p, limit)
    if worst:
        margin, w, p, limit = worst
        figure = 'closest: %s in (%s): %.1f of %.1f MiB allowed' % (
            p.name, w.key, p.rss_kib / 1024, limit / MIB)
        if over:
            figure = 'over: ' + '; '.join(over)
        out.append(('peak memory <= domain rows + 16 MiB (every resquery run)', figure, not over))
    return out


# ---------------------------------------------------------------------------
# Report: markdown and plot

def write_plot(ws, sweep_keys, path):
    import matplotlib
    matplotlib.use('Agg')
    import matplotlib.pyplot as plt
    fig, (left, right) = plt.subplots(1, 2, figsize=(12, 5))
    styles = {'resquery': ('tab:blue', 'o', '-'), 'h5py': ('tab:orange', 's', '-'),
              'h5dump': ('tab:red', '^', '-'), 'read_floor': ('tab:gray', 'v', '--'),
              'read_format_write': ('tab:green', 'D', '--'), 'cat_report': ('black', 'x', ':')}
    labels = {'read_floor': 'floor: reads only', 'read_format_write':
              'floor: reads + to_chars + write', 'cat_report': 'floor: write (cat of the report)'}
    sweep = sorted((ws[k] for k in sweep_keys), key=lambda w: w.info['rows'])
    x = [w.info['rows'] for w in sweep]
    for name, (color, marker, line) in styles.items():
        y = [w.program(name).median() for w in sweep]
        left.plot(x, y, color=color, marker=marker, linestyle=line, label=labels.get(name, name))
    left.set_xscale('log')
    left.set_yscale('log')
    left.set_xlabel('rows in the domain (every ID asked, displacement, contiguous)')
    left.set_ylabel('whole-process wall time, median (s)')
    left.set_title('Time against domain size')
    left.grid(True, which='both', alpha=0.3)
    left.legend(fontsize=8)

    f = ws['f']
    x = f.info['file_rows']
    for name, (color, marker, line) in styles.items():
        progs = [p for p in f.programs if p.name.split('@')[0] == name]
        if progs:
            right.plot(x, [p.median() for p in progs], color=color, marker=marker,
                       linestyle=line, label=labels.get(name, name))
    right.set_xscale('log')
    right.set_yscale('log')
    right.set_xlabel('rows in the file (10 IDs from one %s-row domain)' % rows_label(f.info['rows']))
    right.set_ylabel('whole-process wall time, median (s)')
    right.set_title('Time against file size')
    right.grid(True, which='both', alpha=0.3)
    right.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(path, dpi=110)


def time_cell(w, p, ref_note):
    """Median ms of program p of workload w, with its median ratio to its
    reference run (followed by ref_note) when it has one."""
    if p is None:
        return ''
    if p.ref is None:
        return '%.2f' % (p.median() * 1e3)
    return '%.2f (%.2fx%s)' % (p.median() * 1e3, w.ratio(p.name), ref_note)


def write_markdown(ws, order, targets, fmt, facts, sizes, args, path, png_name):
    L = []
    L.append('# Performance')
    L.append('')
    L.append('Figures of one run of `scripts/bench.sh%s` (%s).' % (
        ' --quick' if args.quick else '', time.strftime('%Y-%m-%d')))
    L.append('')
    L.append('Machine: %s, %s cores, %s, Linux %s; HDF5 %s; %s; h5py/numpy %s.' % (
        facts.get('cpu', '?'), facts.get('cores'), facts.get('memory', '?'), facts.get('kernel'),
        facts.get('hdf5'), facts.get('compiler'), facts.get('h5py')))
    L.append('')
    L.append('How it is measured: every figure is the whole-process wall time of one run '
             '(spawn to exit), median over rounds in which all programs of a workload run in '
             'turn (A B C A B C ..., order rotated each round). A ratio is the median over the '
             'rounds of peer time / resquery time in the same round. Memory is the maximum '
             'resident set size of the process. Files are in the page cache (every program '
             'runs once before the timed rounds). Standard output of every program goes to %s; '
             'standard error to /dev/null, except in (k).' % (
                 '/dev/null' if args.sink == 'null' else 'a file on tmpfs (%s)' % args.sink_dir))
    L.append('')
    L.append('Peers: `h5dump -d DATASET -s OFFSET -c COUNT` of the domain\'s rows; '
             '`bench/query_h5py.py` (index read, one slice, `numpy.searchsorted`, `%g` '
             'formatting; checked to print the same stdout bytes as resquery); '
             '`read_floor` (`bench/read_floor.cpp`: open, index read, lower bound, one '
             '`H5Dread` of the domain, nothing printed); `read_format_write` (the same reads, '
             'the report formatted with `std::to_chars(general, 6)` and written with '
             '`write(2)`; also checked byte for byte against resquery); `cat_report` (`cat` of '
             'the saved report: the cost of writing the bytes alone).')
    L.append('')
    L.append('![time against domain size and file size](%s)' % png_name)
    L.append('')
    L.append('## Targets')
    L.append('')
    L.append('| target | figure | met |')
    L.append('| --- | --- | --- |')
    for t, fig, ok in targets:
        L.append('| %s | %s | %s |' % (t, fig, 'met' if ok else '**not met**'))
    L.append('')
    L.append('## Workloads')
    L.append('')
    cols = ['resquery', 'h5py', 'h5dump', 'read_floor', 'read_format_write', 'cat_report']
    L.append('Median wall time in ms (ratio to resquery in brackets).')
    L.append('')
    L.append('| workload | rows read | ' + ' | '.join(cols) + ' |')
    L.append('| --- | ---: |' + ' ---: |' * len(cols))
    for k in order:
        w = ws[k]
        if k in ('f', 'startup', 'k'):
            continue
        cells = [time_cell(w, w.program(c), '') for c in cols]
        L.append('| (%s) %s | %d | %s |' % (k, w.title, w.info['rows'], ' | '.join(cells)))
    L.append('')
    f = ws.get('f')
    if f:
        L.append('File size, (%s) %s:' % (f.key, f.title))
        L.append('')
        L.append('| file rows | resquery | h5py | h5dump | read_floor |')
        L.append('| ---: | ---: | ---: | ---: | ---: |')
        for rows in f.info['file_rows']:
            tag = '@' + rows_label(rows)
            cells = []
            for c in ('resquery', 'h5py', 'h5dump', 'read_floor'):
                p = f.program(c + tag)
                cells.append(time_cell(f, p, ' ' + p.ref if p.ref else ''))
            L.append('| %s | %s |' % (rows_label(rows), ' | '.join(cells)))
        L.append('')
    L.append('Peak memory (max RSS, MiB) of each program, with the domain\'s rows:')
    L.append('')
    L.append('| workload | domain rows MiB | ' + ' | '.join(cols) + ' |')
    L.append('| --- | ---: |' + ' ---: |' * len(cols))
    for k in order:
        w = ws[k]
        if k in ('f', 'startup', 'k'):
            continue
        cells = ['%.1f' % (w.program(c).rss_kib / 1024) if w.program(c) else '' for c in cols]
        L.append('| (%s) | %.1f | %s |' % (k, w.info['domain_bytes'] / MIB, ' | '.join(cells)))
    L.append('')
    s = ws.get('startup')
    if s:
        L.append('## Start-up: shared vs static HDF5')
        L.append('')
        L.append('%s. Binary sizes: shared %.0f KiB, static %.0f KiB.' % (
            s.title[0].upper() + s.title[1:], sizes['shared'] / 1024, sizes['static'] / 1024))
        L.append('')
        L.append('| run | median ms | ratio | max RSS MiB |')
        L.append('| --- | ---: | ---: | ---: |')
        for p in s.programs:
            ratio = '' if p.ref is None else '%.3f x (%s)' % (s.ratio(p.name), p.ref)
            L.append('| %s | %.2f | %s | %.1f |' % (p.name, p.median() * 1e3, ratio,
                                                  p.rss_kib / 1024))
        L.append('')
    k = ws.get('k')
    if k:
        L.append('## Mixed output')
        L.append('')
        L.append('(%s) %s: standard output and standard error into one file on tmpfs '
                 '(`>file 2>&1`), against each into a file of its own.' % (k.key, k.title))
        L.append('')
        L.append('| run | median ms | ratio | max RSS MiB |')
        L.append('| --- | ---: | ---: | ---: |')
        for p in k.programs:
            ratio = '' if p.ref is None else '%.3f x (%s)' % (k.ratio(p.name), p.ref)
            L.append('| %s | %.2f | %s | %.1f |' % (p.name.replace('>', '\\>'), p.median() * 1e3,
                                                  ratio, p.rss_kib / 1024))
        L.append('')
    if fmt:
        figures, problems, _ = fmt
        L.append('## Formatting one double as %g')
        L.append('')
        L.append('ns per value (median of rounds), `bench/format_bench.cpp`; "fixture" are the '
                 'values of the benchmark files, "results" a mix of magnitudes 1e-9..1e7, both '
                 'signs, some zeros and whole numbers.')
        L.append('')
        methods = ['snprintf_g', 'to_chars_general6', 'put_g']
        L.append('| values | ' + ' | '.join(methods) + ' |')
        L.append('| --- |' + ' ---: |' * len(methods))
        for setname, row in figures.items():
            L.append('| %s | %s |' % (setname, ' | '.join('%.1f' % row[m] for m in methods)))
        if problems:
            L.append('')
            L.append('Differences found: ' + '; '.join(problems))
        L.append('')
    with open(path, 'w') as out:
        out.write('\n'.join(L))


# ---------------------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--manifest', required=True)
    ap.add_argument('--resquery', required=True)
    ap.add_argument('--resquery-static', required=True)
    ap.add_argument('--launcher', required=True)
    ap.add_argument('--floor', required=True)
    ap.add_argument('--floor-static', required=True)
    ap.add_argument('--format-bench', required=True)
    ap.add_argument('--python', default='/usr/bin/python3')
    ap.add_argument('--h5py-script', required=True)
    ap.add_argument('--sink', choices=['file', 'null'], default='file')
    ap.add_argument('--sink-dir', required=True)
    ap.add_argument('--budget', type=float, default=25.0)
    ap.add_argument('--min-reps', type=int, default=5)
    ap.add_argument('--max-reps', type=int, default=41)
    ap.add_argument('--format-rounds', type=int, default=15)
    ap.add_argument('--mid-rows', type=int, required=True)
    ap.add_argument('--big-rows', type=int, required=True)
    ap.add_argument('--big-file', required=True)
    ap.add_argument('--quick', action='store_true')
    ap.add_argument('--md', required=True)
    ap.add_argument('--png', required=True)
    ap.add_argument('--json', required=True)
    ap.add_argument('--from-json', action='store_true',
                    help='write the report and plot again from the saved figures, measuring nothing')
    args = ap.parse_args()
    global LAUNCHER
    LAUNCHER = args.launcher
    args.h5dump = shutil.which('h5dump')
    args.cat = shutil.which('cat')
    os.makedirs(args.sink_dir, exist_ok=True)

    if args.from_json:
        return render_saved(args)

    files = {}
    with open(args.manifest) as m:
        for line in m:
            name, path, kind, domains, rows, layout = line.split()
            files[name] = dict(path=path, kind=kind, domains=int(domains),
                               rows_per_domain=int(rows), rows=int(domains) * int(rows),
                               chunked=layout == 'chunked')
    args.big_rows_file = files[args.big_file]['rows']

    facts = machine_facts(args)
    print('machine: %s' % ', '.join('%s %s' % kv for kv in facts.items()))
    print('stdout of every program to %s' % (
        '/dev/null' if args.sink == 'null' else 'files in ' + args.sink_dir))

    fmt = format_figures(args)
    print()
    print('== format: ns per value')
    for setname, row in fmt[0].items():
        print('   %-8s %s' % (setname, '  '.join('%s %.1f' % kv for kv in row.items())))
    for p in fmt[1]:
        print('   ' + p)

    big = files[args.big_file]
    ws = {}
    order = []

    def add(w):
        measure(w, args)
        ws[w.key] = w
        order.append(w.key)
        print_workload(w)

    add(domain_query(args, files, 'a', '10 IDs, %s-row file of %d domains' % (
        rows_label(big['rows']), big['domains']), args.big_file,
        spread_ids(big['rows_per_domain'])))
    sweep_keys = []
    sweep = sorted((n for n in files if n.startswith('dom_')), key=lambda n: files[n]['rows_per_domain'])
    for n in sweep:
        rows = files[n]['rows_per_domain']
        key = {args.mid_rows: 'b', args.big_rows: 'c'}.get(rows, 'sweep-' + rows_label(rows))
        add(domain_query(args, files, key, 'every ID of a %s-row domain' % rows_label(rows), n,
                         '1:%d' % rows))
        sweep_keys.append(key)
    add(domain_query(args, files, 'd', 'every ID of a %s-row domain, chunked + deflate' %
                     rows_label(args.mid_rows), 'chunked_%d' % args.mid_rows, '1:%d' % args.mid_rows))
    add(domain_query(args, files, 'e', 'every ID of a %s-row QUAD_CN domain' %
                     rows_label(args.mid_rows), 'quad_cn_%d' % args.mid_rows, '1:%d' % args.mid_rows))
    add(file_size_series(args, files))
    add(startup(args, files, args.big_file))
    add(mixed_output(args, files))

    sizes = {'shared': os.path.getsize(args.resquery), 'static': os.path.getsize(args.resquery_static)}
    s = ws['startup']
    print('   binary sizes: shared %d bytes, static %d bytes' % (sizes['shared'], sizes['static']))
    print('   static/shared: 10 IDs %.3f, 1 ID %.3f' % (s.ratio('static, 10 IDs'), s.ratio('static, 1 ID')))

    meta = {'facts': facts, 'format': fmt, 'sizes': sizes, 'sweep_keys': sweep_keys,
            'order': order, 'big_rows_file': args.big_rows_file}
    save_json(ws, meta, args.json)
    return report(ws, meta, args)


def save_json(ws, meta, path):
    with open(path, 'w') as j:
        json.dump({'meta': meta, 'workloads': {
            k: {'title': w.title, 'rounds': w.rounds, 'info': w.info, 'checks': w.checks,
                'programs': [{'name': p.name, 'argv': p.argv, 'ref': p.ref, 'err': p.err,
                              'times': p.times, 'rss_kib': p.rss_kib} for p in w.programs]}
            for k, w in ws.items()}}, j, indent=1)


def render_saved(args):
    with open(args.json) as j:
        saved = json.load(j)
    ws = {}
    for k, d in saved['workloads'].items():
        programs = []
        for e in d['programs']:
            p = Program(e['name'], e['argv'], e['ref'], e.get('err'))
            p.times, p.rss_kib = e['times'], e['rss_kib']
            programs.append(p)
        w = Workload(k, d['title'], programs, **d['info'])
        w.rounds, w.checks = d['rounds'], [tuple(c) for c in d['checks']]
        ws[k] = w
        print_workload(w)
    meta = saved['meta']
    meta['format'] = tuple(meta['format'])
    return report(ws, meta, args)


def report(ws, meta, args):
    """Prints the checks and targets, writes the markdown and the plot."""
    args.big_rows_file = meta['big_rows_file']
    targets = check_targets(ws, args)
    checks_ok = all(ok for w in ws.values() for _, ok in w.checks)
    print()
    print('== output checks: %s' % ('every h5py and formatting-floor output identical to resquery\'s'
                                    if checks_ok else 'SOME OUTPUTS DIFFER (see above)'))
    print()
    print('== targets')
    for t, figure, ok in targets:
        print('   [%s] %s: %s' % ('met' if ok else 'NOT MET', t, figure))

    write_markdown(ws, meta['order'], targets, meta['format'], meta['facts'], meta['sizes'], args,
                   args.md, os.path.basename(args.png))
    write_plot(ws, meta['sweep_keys'], args.png)
    print()
    print('wrote %s, %s, %s' % (args.md, args.png, args.json))
    return 0 if checks_ok else 1


if __name__ == '__main__':
    sys.exit(main())
