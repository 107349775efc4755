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
        self.median_s = None  # the saved median, when the rounds' times are not kept

    def median(self):
        return statistics.median(self.times) if self.times else self.median_s


class Workload:
    def __init__(self, key, title, programs, **info):
        self.key = key
        self.title = title
        self.programs = programs
        self.info = info
        self.rounds = 0
        self.checks = []  # (what, ok)
        self.ratios = {}  # saved: name -> ref -> median ratio, when the times are not kept

    def program(self, name):
        for p in self.programs:
            if p.name == name:
                return p
        return None

    def ratio(self, name, ref=None):
        """Median over rounds of time(name) / time(ref)."""
        p = self.program(name)
        r = self.program(ref or p.ref)
        if not p.times:
            return self.ratios[p.name][r.name]
        return statistics.median(a / b for a, b in zip(p.times, r.times))

    def all_ratios(self):
        """Every program's median ratio to every other one, for the saved figures."""
        return {p.name: {r.name: self.ratio(p.name, r.name) for r in self.programs if r is not p}
                for p in self.programs}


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
    if 'inflated' in w.info:
        print('   chunks of the domain %d; inflated (distinct): %s' % (w.info['domain_chunks'], ', '.join(
            '%s %d (%d)' % (n, c[0], c[1]) for n, c in sorted(w.info['inflated'].items()))))
    if 'counts' in w.info:
        print('   read by the query: %s' % w.info['counts'])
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
                 row_offset=offset, **info)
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


# ---------------------------------------------------------------------------
# Large domains (g) to (j); the read strategies side by side; chunks inflated

def query_of(w, name='resquery'):
    """The four arguments of a resquery program of a workload."""
    return w.program(name).argv[1:]


def output_check(args, key, label, argv, ref_argv):
    """(what, ok): whether argv prints the same standard output as ref_argv."""
    base = os.path.join(args.sink_dir, 'check-%s' % key)
    run_once(ref_argv, base + '.ref')
    run_once(argv, base + '.other')
    ok = same_bytes(base + '.ref', base + '.other')
    os.unlink(base + '.ref')
    os.unlink(base + '.other')
    return ('%s prints the same stdout bytes as resquery' % label, ok)


def add_strategy_programs(args, w, tag=''):
    """Adds to a workload the query run by bench/query_strategy with the
    whole-domain read forced ('whole_read') and with the tool's own choice
    ('chosen'), timed against each other in the same rounds."""
    query = query_of(w, 'resquery' + tag)
    whole = 'whole_read' + tag
    w.programs += [Program(whole, [args.query_strategy, 'whole'] + query, 'resquery' + tag),
                   Program('chosen' + tag, [args.query_strategy, 'automatic'] + query, whole)]
    for label in (whole, 'chosen' + tag):
        w.checks.append(output_check(args, w.key, label, w.program(label).argv,
                                     [args.resquery] + query))
    # Which way the tool went, and what it read.
    counts = query_counts(args, query)
    if tag:
        w.info.setdefault('counts', {})[tag] = counts
    else:
        w.info['counts'] = counts


def query_counts(args, query, strategy='automatic'):
    """What the query read (bench/query_strategy --counts): a dict of whole,
    block_reads, window_reads, rows_read."""
    done = subprocess.run([args.query_strategy, strategy, '--counts'] + query,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    for line in reversed(done.stderr.splitlines()):
        parts = line.split()
        if len(parts) >= 9 and len(parts) % 2 == 1 and parts[0] == 'counts':
            return {parts[k]: int(parts[k + 1]) for k in range(1, len(parts), 2)}
    raise RuntimeError('no counts from query_strategy %s' % ' '.join(query))


def inflated_chunks(args, argv):
    """[chunks inflated, different chunks among them] of one query: those the
    tool inflates itself (bench/query_strategy --counts, with the program's
    strategy), plus the zlib streams the HDF5 library's own filter starts for
    other pipelines, counted by bench/count_inflate preloaded."""
    strategy = 'whole' if argv[0] == args.query_strategy and argv[1] == 'whole' else 'automatic'
    query = argv[2:] if argv[0] == args.query_strategy else argv[1:]
    counts = query_counts(args, query, strategy)
    env = dict(os.environ, LD_PRELOAD=args.count_inflate)
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          env=env)
    library = [0, 0]
    for line in reversed(done.stderr.splitlines()):
        parts = line.split()
        if len(parts) == 4 and parts[0] == 'inflated':
            library = [int(parts[1]), int(parts[3])]
            break
    return [counts['chunks_inflated'] + library[0], counts['chunks_distinct'] + library[1]]


def add_chunk_counts(args, w, f, offset, count):
    """For a compressed workload: the chunks holding the domain's rows, and
    the chunks inflated by resquery and by the whole-domain read."""
    cr = f['chunk_rows']
    w.info['domain_chunks'] = (offset + count - 1) // cr - offset // cr + 1 if count else 0
    w.info['chunk_rows'] = cr
    w.info['inflated'] = {name: inflated_chunks(args, w.program(name).argv)
                          for name in ('resquery', 'whole_read')}
    w.info.setdefault('counts', query_counts(args, query_of(w)))


def large_domains(args, files, names, a_query):
    """(g) 10 IDs spread over each single-domain file, timed against the
    10-ID query of (a) in the same rounds."""
    programs = [Program('resquery@a', [args.resquery] + a_query)]
    checks = []
    tags = []
    counts = {}
    for n in names:
        f = files[n]
        tag = '@' + rows_label(f['rows_per_domain'])
        query = [f['path'], str(f['domains'] // 2 + 1), RESULT_NAMES[f['kind']],
                 spread_ids(f['rows_per_domain'])]
        rq = 'resquery' + tag
        programs += [Program(rq, [args.resquery] + query, 'resquery@a'),
                     Program('h5py' + tag, [args.python, args.h5py_script] + query, rq),
                     Program('read_floor' + tag, [args.floor] + query, rq)]
        checks.append(output_check(args, 'g', 'h5py' + tag, programs[-2].argv,
                                   [args.resquery] + query))
        counts[tag] = query_counts(args, query)
        tags.append(tag)
    w = Workload('g', '10 IDs spread over a single %s-row displacement domain, contiguous' %
                 ' and a single '.join(rows_label(files[n]['rows_per_domain']) for n in names),
                 programs, tags=tags, counts=counts, rows=10, domain_bytes=0)
    w.checks = checks
    return w


def large_domains_alone(args, g):
    """(g) again, resquery's queries alone, for the ratio to (a): in the
    rounds of (g) the peers' whole-domain reads (1 to 3 GB each) sit between
    the 15-ms queries and disturb them."""
    programs = [Program(p.name, p.argv, p.ref) for p in g.programs if p.name.startswith('resquery')]
    return Workload('g-alone', '(g) without its peers: resquery on the single domains and on (a)',
                    programs, rows=10, domain_bytes=0)


def compressed_domain(args, files, file_name):
    """(h) 10 IDs spread over a single chunked, compressed QUAD_CN domain,
    timed against the whole-domain read of the same file."""
    f = files[file_name]
    rows = f['rows_per_domain']
    query = [f['path'], str(f['domains'] // 2 + 1), RESULT_NAMES[f['kind']], spread_ids(rows)]
    programs = [Program('resquery', [args.resquery] + query),
                Program('whole_read', [args.query_strategy, 'whole'] + query, 'resquery'),
                Program('h5py', [args.python, args.h5py_script] + query, 'resquery'),
                Program('read_floor', [args.floor] + query, 'resquery')]
    w = Workload('h', '10 IDs spread over a single %s-row QUAD_CN domain, chunked + deflate, '
                 '%d-row chunks' % (rows_label(rows), f['chunk_rows']), programs, rows=10,
                 domain_bytes=rows * RECORD_BYTES[f['kind']], file=file_name)
    w.checks = [output_check(args, 'h', label, w.program(label).argv, [args.resquery] + query)
                for label in ('whole_read', 'h5py')]
    add_chunk_counts(args, w, f, (f['domains'] // 2) * rows, rows)
    return w


def many_domains(args, files, file_name, a_query):
    """(i) 2 IDs of one domain in an index of millions of domains."""
    f = files[file_name]
    w = domain_query(args, files, 'i', '2 IDs of one domain in an index of %s domains of %d rows'
                     % (rows_label(f['domains']), f['rows_per_domain']), file_name, '1 2')
    w.program('resquery').ref = 'resquery@a'
    w.programs.insert(0, Program('resquery@a', [args.resquery] + a_query))
    w.info['domain_bytes'] = 0
    w.info['counts'] = query_counts(args, query_of(w))
    return w


def range_in_large_domain(args, files, file_name, a_query, count=1000):
    """(j) a range of IDs in the middle of a large single domain."""
    f = files[file_name]
    rows = f['rows_per_domain']
    first = rows // 2 + 1  # keys are 1..rows in the writer's files
    ids = '%d:%d' % (first, first + count - 1)
    query = [f['path'], str(f['domains'] // 2 + 1), RESULT_NAMES[f['kind']], ids]
    name = RESULT_NAMES[f['kind']]
    programs = [Program('resquery@a', [args.resquery] + a_query),
                Program('resquery', [args.resquery] + query, 'resquery@a'),
                Program('h5py', [args.python, args.h5py_script] + query, 'resquery'),
                Program('h5dump', [args.h5dump, '-d', '/KORVELD/RESULT/' + name, '-s',
                                   str((f['domains'] // 2) * rows + first - 1), '-c', str(count),
                                   f['path']], 'resquery'),
                Program('read_floor', [args.floor] + query, 'resquery')]
    w = Workload('j', 'a range of %d IDs inside a single %s-row domain' % (count, rows_label(rows)),
                 programs, rows=count, domain_bytes=count * RECORD_BYTES[f['kind']],
                 counts=query_counts(args, query))
    w.checks = [output_check(args, 'j', 'h5py', w.program('h5py').argv, [args.resquery] + query)]
    return w


def check_large_targets(ws):
    """Returns [(target, figure text, met)] for (g) to (j) and the read
    strategies."""
    out = []
    g = ws.get('g')
    if g:
        alone = ws.get('g-alone', g)
        for tag in g.info['tags']:
            rq = 'resquery' + tag
            label = '(g) 10 IDs, single %s-row domain' % tag[1:]
            r = alone.ratio(rq, 'resquery@a')
            out.append((label + ': <= 1.3x the time of (a)', '%s/(a) = %.3f%s' % (
                rq, r, ' (rounds without the peers)' if alone is not g else ''), r <= 1.3))
            mib = g.program(rq).rss_kib / 1024
            out.append((label + ': <= 16 MiB peak', '%.1f MiB' % mib, mib <= 16))
            r = g.ratio('h5py' + tag)
            out.append((label + ': >= 30x faster than h5py', 'h5py/resquery = %.1f' % r, r >= 30))
    h = ws.get('h')
    if h:
        r = h.ratio('resquery', 'whole_read')
        out.append(('(h) %s: <= 0.15x the whole-domain read' % h.title,
                    'resquery/whole read = %.3f' % r, r <= 0.15))
        inflated = h.info['inflated']['resquery']
        out.append(('(h): no chunk inflated twice', 'inflated %d, distinct %d' % tuple(inflated),
                    inflated[0] == inflated[1]))
    for key, limit in (('i', 1.3), ('j', 1.5)):
        w = ws.get(key)
        if w:
            r = w.ratio('resquery', 'resquery@a')
            out.append(('(%s) %s: <= %.1fx the time of (a)' % (key, w.title, limit),
                        'resquery/(a) = %.3f' % r, r <= limit))
    for key, w in ws.items():
        for p in w.programs:
            if p.name.startswith('chosen'):
                r = w.ratio(p.name)
                counts = w.info.get('counts', {})
                c = counts.get(p.name[6:], {}) if 'rows_read' not in counts else counts
                same = bool(c.get('whole'))
                note = ' (within 3%, about the noise)' if 1.0 < r <= 1.03 else ''
                if same:
                    note = ' (the tool chose the whole read: the same reads, the difference is noise)'
                out.append(('(%s)%s: no slower than the whole-domain read' % (
                    key, p.name[6:] and ' ' + p.name[7:]),
                    'chosen/whole read = %.3f%s' % (r, note), r <= 1.0 or same))
    return out


def large_markdown(ws, order):
    """The report's lines on (g) to (j), the read strategies and the chunks."""
    L = []
    keys = [k for k in order if k in LARGE_KEYS]
    counted = [k for k in order if ws[k].info.get('counts')]
    if keys:
        L.append('## Large domains and large indexes')
        L.append('')
        L.append('Median wall time in ms; the ratio is the median over the rounds of its time '
                 'to the time of the program named, in the same round. `resquery@a` is the 10-ID query of (a), timed in the same '
                 'rounds as the reference of the targets. `whole_read` is `bench/query_strategy '
                 'whole`: the same query with the whole domain read in one piece. (g-alone) '
                 'times the resquery queries of (g) and (a) again in rounds of their own, and '
                 'the 1.3x target of (g) is taken from it: in the rounds of (g) the peers read '
                 '1 to 3 GB each between the 15-ms queries, and the query that follows one is '
                 'slowed down by it.')
        L.append('')
        L.append('| workload | program | median ms | ratio | max RSS MiB |')
        L.append('| --- | --- | ---: | ---: | ---: |')
        for k in keys:
            w = ws[k]
            for n, p in enumerate(w.programs):
                ratio = '' if p.ref is None else '%.3fx %s' % (w.ratio(p.name), p.ref)
                L.append('| %s | %s | %.2f | %s | %.1f |' % (
                    '(%s) %s' % (k, w.title) if n == 0 else '', p.name, p.median() * 1e3, ratio,
                    p.rss_kib / 1024))
        L.append('')
    if counted:
        L.append('What resquery read (`bench/query_strategy automatic --counts`: the way its cost '
                 'estimate chose, the 64-row blocks fetched for the searches, the pieces of '
                 'windows, the rows brought by all reads):')
        L.append('')
        L.append('| workload | whole domain read | block reads | window pieces | rows read |')
        L.append('| --- | --- | ---: | ---: | ---: |')
        for k in counted:
            w = ws[k]
            counts = w.info.get('counts')
            if not counts:
                continue
            for tag, c in (counts.items() if 'rows_read' not in counts else [('', counts)]):
                L.append('| (%s)%s | %s | %d | %d | %d |' % (
                    k, ' ' + tag[1:] if tag else '', 'yes' if c['whole'] else 'no',
                    c['block_reads'], c['window_reads'], c['rows_read']))
        L.append('')
    chunked = [k for k in order if 'inflated' in ws[k].info]
    if chunked:
        L.append('Chunks inflated per query: those the tool inflates itself, counted by the query '
                 '(`bench/query_strategy --counts`), plus those of the library\'s own filter, counted by `bench/count_inflate` (preloaded into '
                 'the shared-library builds; it counts the zlib streams the library\'s deflate '
                 'filter starts, one per chunk decompressed, and tells chunks apart by a hash of '
                 'their compressed bytes; the index\'s chunks are included):')
        L.append('')
        L.append('| workload | rows per chunk | chunks of the domain | resquery: inflated (distinct) '
                 '| whole read: inflated (distinct) |')
        L.append('| --- | ---: | ---: | ---: | ---: |')
        for k in chunked:
            w = ws[k]
            i = w.info['inflated']
            L.append('| (%s) | %d | %d | %d (%d) | %d (%d) |' % (
                k, w.info['chunk_rows'], w.info['domain_chunks'], i['resquery'][0],
                i['resquery'][1], i['whole_read'][0], i['whole_read'][1]))
        L.append('')
    strategy = [(k, p) for k in order for p in ws[k].programs if p.name.startswith('chosen')]
    if strategy:
        L.append('## Read strategy: the tool\'s choice against the whole-domain read')
        L.append('')
        L.append('`bench/query_strategy automatic` (what resquery does) and `bench/query_strategy '
                 'whole` (the whole domain in one read) on the same queries, in the same rounds; '
                 'both print the bytes resquery prints (checked).')
        L.append('')
        L.append('| workload | chosen ms | whole read ms | chosen / whole read |')
        L.append('| --- | ---: | ---: | ---: |')
        for k, p in strategy:
            w = ws[k]
            L.append('| (%s)%s | %.2f | %.2f | %.3f |' % (
                k, ' ' + p.name[7:] if p.name != 'chosen' else '', p.median() * 1e3,
                w.program(p.ref).median() * 1e3, w.ratio(p.name)))
        L.append('')
    return L


LARGE_KEYS = ('g', 'g-alone', 'h', 'i', 'j')


def with_strategy(args, w):
    """The workload with the read strategies side by side: for (f) on every
    file of the series."""
    tags = [p.name[8:] for p in w.programs if p.name.startswith('resquery@')] or ['']
    for tag in tags:
        add_strategy_programs(args, w, tag)
    return w


def large_workloads(args, files, a):
    """(g) to (j), on the files of the manifest that are there for them."""
    a_query = query_of(a)
    singles = sorted((n for n in files if n.startswith('single_')),
                     key=lambda n: files[n]['rows'])
    out = []
    if singles:
        out.append(large_domains(args, files, singles, a_query))
        out.append(large_domains_alone(args, out[-1]))
    for n in sorted(n for n in files if n.startswith('quad_cn_chunked_')):
        out.append(compressed_domain(args, files, n))
    for n in sorted(n for n in files if n.startswith('index_')):
        out.append(many_domains(args, files, n, a_query))
    if singles:
        out.append(range_in_large_domain(args, files, singles[0], a_query))
    return out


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

def check_targets(ws, big_rows_file):
    """Returns [(target, figure text, met)]."""
    out = []
    a = ws.get('a')
    if a:
        r = a.ratio('resquery', 'read_floor')
        out.append(('10 IDs, %s-row file: within 1.1x of the read floor' % rows_label(big_rows_file),
                    'resquery/read_floor = %.3f' % r, r <= 1.1))
        r = a.ratio('h5py')
        out.append(('10 IDs, %s-row file: >= 20x faster than h5py' % rows_label(big_rows_file),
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
    return out + check_large_targets(ws)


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


def local_markdown(ws, order, targets, fmt, facts, sizes, run, png_name):
    """The page's lines from its title to the formatting micro-benchmark.
    run: the date, whether it was --quick, and where the output went."""
    L = []
    L.append('# Performance')
    L.append('')
    L.append('Figures of one run of `scripts/bench.sh%s` (%s).' % (
        ' --quick' if run['quick'] else '', run['date']))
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
                 '/dev/null' if run['sink'] == 'null' else 'a file on tmpfs (%s)' % run['sink_dir']))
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
        if k in ('f', 'startup', 'k') or k in LARGE_KEYS:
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
        if k in ('f', 'startup', 'k') or k in LARGE_KEYS:
            continue
        cells = ['%.1f' % (w.program(c).rss_kib / 1024) if w.program(c) else '' for c in cols]
        L.append('| (%s) | %.1f | %s |' % (k, w.info['domain_bytes'] / MIB, ' | '.join(cells)))
    L.append('')
    L += large_markdown(ws, order)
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
    return L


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
    ap.add_argument('--query-strategy', required=True)
    ap.add_argument('--count-inflate', required=True)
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
            # layout: contiguous, chunked (the writer's chunk rows) or chunked:ROWS
            files[name] = dict(path=path, kind=kind, domains=int(domains),
                               rows_per_domain=int(rows), rows=int(domains) * int(rows),
                               chunked=layout.startswith('chunked'),
                               chunk_rows=int(layout.split(':')[1]) if ':' in layout
                               else (65536 if layout == 'chunked' else 0))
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

    add(with_strategy(args, domain_query(args, files, 'a', '10 IDs, %s-row file of %d domains' % (
        rows_label(big['rows']), big['domains']), args.big_file,
        spread_ids(big['rows_per_domain']))))
    sweep_keys = []
    sweep = sorted((n for n in files if n.startswith('dom_')), key=lambda n: files[n]['rows_per_domain'])
    for n in sweep:
        rows = files[n]['rows_per_domain']
        key = {args.mid_rows: 'b', args.big_rows: 'c'}.get(rows, 'sweep-' + rows_label(rows))
        add(with_strategy(args, domain_query(args, files, key, 'every ID of a %s-row domain' %
                                             rows_label(rows), n, '1:%d' % rows)))
        sweep_keys.append(key)
    d = with_strategy(args, domain_query(args, files, 'd', 'every ID of a %s-row domain, chunked + deflate' %
                     rows_label(args.mid_rows), 'chunked_%d' % args.mid_rows, '1:%d' % args.mid_rows))
    add_chunk_counts(args, d, files['chunked_%d' % args.mid_rows], d.info['row_offset'], d.info['rows'])
    add(d)
    add(with_strategy(args, domain_query(args, files, 'e', 'every ID of a %s-row QUAD_CN domain' %
                     rows_label(args.mid_rows), 'quad_cn_%d' % args.mid_rows, '1:%d' % args.mid_rows)))
    add(with_strategy(args, file_size_series(args, files)))
    add(startup(args, files, args.big_file))
    add(mixed_output(args, files))
    for w in large_workloads(args, files, ws['a']):
        add(w)

    sizes = {'shared': os.path.getsize(args.resquery), 'static': os.path.getsize(args.resquery_static)}
    s = ws['startup']
    print('   binary sizes: shared %d bytes, static %d bytes' % (sizes['shared'], sizes['static']))
    print('   static/shared: 10 IDs %.3f, 1 ID %.3f' % (s.ratio('static, 10 IDs'), s.ratio('static, 1 ID')))

    meta = {'facts': facts, 'format': fmt, 'sizes': sizes, 'sweep_keys': sweep_keys,
            'order': order, 'big_rows_file': args.big_rows_file,
            'run': {'date': time.strftime('%Y-%m-%d'), 'quick': args.quick, 'sink': args.sink,
                    'sink_dir': args.sink_dir}}
    save_json(ws, meta, args.json)
    return report(ws, meta, args)


def save_json(ws, meta, path):
    with open(path, 'w') as j:
        json.dump({'meta': meta, 'workloads': {
            k: {'title': w.title, 'rounds': w.rounds, 'info': w.info, 'checks': w.checks,
                'ratios': w.all_ratios(),
                'programs': [{'name': p.name, 'argv': p.argv, 'ref': p.ref, 'err': p.err,
                              'median': p.median(), 'times': p.times, 'rss_kib': p.rss_kib}
                             for p in w.programs]}
            for k, w in ws.items()}}, j, indent=1)


def load_saved(saved):
    """The workloads and meta of saved figures (save_json's, or the page's
    figures file, which keeps the medians and ratios without the times)."""
    ws = {}
    for k, d in saved['workloads'].items():
        programs = []
        for e in d['programs']:
            p = Program(e['name'], e.get('argv', []), e['ref'], e.get('err'))
            p.times, p.rss_kib = e.get('times', []), e['rss_kib']
            p.median_s = e.get('median')
            programs.append(p)
        w = Workload(k, d['title'], programs, **d['info'])
        w.rounds, w.checks = d['rounds'], [tuple(c) for c in d['checks']]
        w.ratios = d.get('ratios', {})
        ws[k] = w
    meta = dict(saved['meta'])
    meta['format'] = tuple(meta['format'])
    return ws, meta


def saved_markdown(saved, png_name):
    """(lines of the page, targets) from saved figures."""
    ws, meta = load_saved(saved)
    targets = check_targets(ws, meta['big_rows_file'])
    return local_markdown(ws, meta['order'], targets, meta['format'], meta['facts'],
                          meta['sizes'], meta['run'], png_name), targets


def saved_plot(saved, path):
    ws, meta = load_saved(saved)
    write_plot(ws, meta['sweep_keys'], path)


def render_saved(args):
    with open(args.json) as j:
        ws, meta = load_saved(json.load(j))
    for w in ws.values():
        print_workload(w)
    return report(ws, meta, args)


def report(ws, meta, args):
    """Prints the checks and targets, writes the markdown and the plot."""
    targets = check_targets(ws, meta['big_rows_file'])
    checks_ok = all(ok for w in ws.values() for _, ok in w.checks)
    print()
    print('== output checks: %s' % ('every h5py and formatting-floor output identical to resquery\'s'
                                    if checks_ok else 'SOME OUTPUTS DIFFER (see above)'))
    print()
    print('== targets')
    for t, figure, ok in targets:
        print('   [%s] %s: %s' % ('met' if ok else 'NOT MET', t, figure))

    with open(args.md, 'w') as out:
        out.write('\n'.join(local_markdown(ws, meta['order'], targets, meta['format'],
                                           meta['facts'], meta['sizes'], meta['run'],
                                           os.path.basename(args.png))))
    write_plot(ws, meta['sweep_keys'], args.png)
    print()
    print('wrote %s, %s, %s' % (args.md, args.png, args.json))
    return 0 if checks_ok else 1


if __name__ == '__main__':
    sys.exit(main())
