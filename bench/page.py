#!/usr/bin/env python3
"""Writes docs/performance.md, and its plot, from the benchmark's figures.

    bench/page.py --saved FILE [--section NAME=FILE ...] --figures OUT --md OUT [--png OUT]

Every section of the page is rendered here from figures (JSON): the local
workloads from bench/run_bench.py's results, then the comparisons of builds
(bench/compare_builds.py), the kinds read from the file (bench/kind_bench.py),
remote files (bench/remote_bench.py, bench/remote_targets.py), resquery-batch
(bench/batch_bench.py), the Python package (bench/python_bench.py) and every
core (bench/cores_bench.py). --saved is the figures of the page as it stands
(docs/performance-figures.json); each --section replaces one section's
figures with those a run just measured (a missing file leaves the saved
ones). The merged figures are written to --figures, so that the page can be
rendered again from them alone. The prose of each section is the template
of the same name in bench/page/, its figures filled in; a section without
figures is left out.
"""

import argparse
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_bench  # noqa: E402

TEMPLATES = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'page')
ORDER = ['local', 'builds', 'kinds', 'remote', 'batch', 'python', 'cores']
NOT_MEASURED = 'not measured'


def fill(name, values):
    """Template NAME with its placeholders filled; a placeholder alone on its
    line whose value is empty takes the line, and the blank line after it,
    away."""
    with open(os.path.join(TEMPLATES, name + '.md')) as t:
        lines = t.read().split('\n')
    out = []
    skip_blank = False
    for line in lines:
        if skip_blank and line == '':
            skip_blank = False
            continue
        skip_blank = False
        if line.startswith('{') and line.endswith('}') and line[1:-1] in values \
                and values[line[1:-1]] == '':
            skip_blank = True
            continue
        out.append(line.format_map(values))
    return '\n'.join(out)


def row(cells):
    """A table row; an empty cell is written as one space."""
    return '|' + '|'.join(' %s ' % c if c != '' else ' ' for c in cells) + '|'


def thousands(n):
    return '{:,}'.format(n)


# ---------------------------------------------------------------------------
# Sections

def compare_table(rows):
    """The rows of bench/compare_builds.py --json as the page's table."""
    lines = ['| workload | old ms | new ms | new / old | old MiB | new MiB | same bytes |',
             '| --- | ---: | ---: | ---: | ---: | ---: | --- |']
    for r in rows:
        lines.append('| %s | %.2f | %.2f | %.3f | %.1f | %.1f | %s |' % (
            r['workload'], r['old_ms'], r['new_ms'], r['ratio'], r['old_mib'], r['new_mib'],
            'yes' if r['same'] else 'NO'))
    return '\n'.join(lines)


def builds(f):
    remote = ['| workload | old s | new s | requests old / new | bytes old / new |',
              '| --- | ---: | ---: | ---: | ---: |']
    for r in f['remote']:
        remote.append('| %s | %.3f | %.3f | %d / %d | %s / %s |' % (
            r['workload'], r['old_s'], r['new_s'], r['old_requests'], r['new_requests'],
            thousands(r['old_bytes']), thousands(r['new_bytes'])))
    return fill('builds', {'builds_fc8d3af': compare_table(f['fc8d3af']),
                           'builds_edf721a': compare_table(f['edf721a']),
                           'builds_remote': '\n'.join(remote),
                           'builds_cores': compare_table(f['cores']) if f.get('cores')
                           else NOT_MEASURED,
                           'builds_cores_date': f.get('cores_date', '')})


def kinds(f):
    lines = ['| IDs | NODAL/DISPLACEMENT ms | NODAL/VELOCITY ms | median ratio |',
             '| --- | ---: | ---: | ---: |']
    for r in f['rows']:
        lines.append('| %s | %.2f | %.2f | %.3f |' % (r['ids'], r['kind_ms'], r['file_ms'],
                                                     r['ratio']))
    over = [r['ids'] for r in f['rows'] if r['ratio'] > 1.15]
    if not over:
        verdict = ('Both are under the 1.15x the kind may cost.' if len(f['rows']) == 2 else
                   'All are under the 1.15x the kind may cost.')
    else:
        verdict = 'Over the 1.15x the kind may cost: %s.' % ', '.join(over)
    fmt = ''
    if f.get('format'):  # bench/kind_format_bench: ns per record of each text
        fl = ['`bench/kind_format_bench` (the texts alone, 200,000 records a round, ns per '
              'record, median round):', '',
              '| text | compiled record | type read from the file | file / compiled |',
              '| --- | ---: | ---: | ---: |']
        for form, r in f['format'].items():
            fl.append('| %s | %.1f | %.1f | %.3f |' % (form, r['compiled'], r['file'],
                                                      r['file'] / r['compiled']))
        fmt = '\n'.join(fl)
    words = {1: 'one', 2: 'two', 3: 'three', 4: 'four', 5: 'five'}
    builds_table = compare_table(f['builds']) if f.get('builds') else 'not measured'
    return fill('kinds', {'kinds_builds': builds_table, 'builds_date': f.get('builds_date', ''),'rounds': f['rounds'], 'date': f['date'], 'cores': f['cores'],
                          'rows': run_bench.rows_label(f['domain_rows']), 'source': f['source'],
                          'domains': words.get(f['source_domains'], f['source_domains']),
                          'kinds_table': '\n'.join(lines), 'kinds_verdict': verdict,
                          'kinds_format': fmt})


REMOTE_LABELS = {'resquery over HTTP': 'resquery over HTTP (loopback)',
                 "h5py driver='ros3'": "h5py `driver='ros3'` (loopback)"}

# remote_targets.py's workloads: key -> (row of the page, target in seconds)
TARGETS = [('a', '(a) 10 IDs of a {rows}-row domain of the {file_rows}-row file', '0.12'),
           ('g', '10 IDs of a single {rows}-row domain', '0.3'),
           ('g50', '10 IDs of a single {rows}-row domain', '0.3'),
           ('h', '10 IDs of the {rows}-row QUAD_CN domain, deflate, {chunk_rows}-row chunks', '0.6'),
           ('hist', 'node 4711 over {domains} domains, `resquery-batch ... <<< "all '
            'NODAL/DISPLACEMENT 4711"`', '2.0'),
           ('m', '(m) 100 questions of 10 IDs of the {file_rows}-row file, one domain each, '
            '`resquery-batch`', None)]


def remote(r, t):
    values = {}
    if r:
        lines = ['| workload | program | ms | requests | bytes | connections |',
                 '| --- | --- | ---: | ---: | ---: | ---: |']
        last = None
        for x in r['rows']:
            first = '(%s) %s' % (x['key'], x['title']) if x['key'] != last else ''
            last = x['key']
            lines.append(row([first, REMOTE_LABELS.get(x['label'], x['label']), '%.1f' % x['ms'],
                              '' if x.get('requests') is None else x['requests'],
                              '' if x.get('bytes') is None else thousands(x['bytes']),
                              '' if x.get('connections') is None else x['connections']]))
        s = r['sizes']
        values.update(remote_run='`--quick`' if r['quick'] else 'the full sizes',
                      a_file=run_bench.rows_label(s['a_file']), a_domains=s['a_domains'],
                      g_rows=run_bench.rows_label(s['g_rows']),
                      b_rows=run_bench.rows_label(s['b_rows']), reps=r['reps'],
                      remote_table='\n'.join(lines))
    if t:
        lines = ['| query | wall s | requests | bytes | connections | target |',
                 '| --- | ---: | ---: | ---: | ---: | --- |']
        same = True
        for key, label, limit in TARGETS:
            x = t['rows'].get(key)
            if not x:
                continue
            walls = sorted(x['wall_s'])
            wall = '%.3g' % walls[0] if walls[0] == walls[-1] else '%.3g-%.3g' % (walls[0],
                                                                                   walls[-1])
            same = same and x['same']
            name = label.format(rows=run_bench.rows_label(x['rows']),
                                file_rows=run_bench.rows_label(x.get('file_rows', 0)),
                                chunk_rows=x.get('chunk_rows', 0), domains=x.get('domains', 0))
            if limit is None:
                target = 'none set'
            else:
                target = '<= %s s, %s' % (limit, 'met' if walls[-1] <= float(limit) else '**not met**')
            lines.append('| %s | %s | %s | %s | %d | %s |' % (
                name, wall, thousands(x['requests']), thousands(x['bytes']), x['connections'],
                target))
        values.update(targets_table='\n'.join(lines),
                      targets_files='full-size files' if not t['quick'] else
                      'the files of `--quick`', targets_hdf5=t['hdf5'],
                      targets_delay='%g' % t['delay_ms'],
                      targets_runs='one run each' if t['runs'] == 1 else '%d runs each' % t['runs'],
                      targets_date=t['date'],
                      targets_same='every\noutput the same bytes as the local file\'s' if same
                      else '**some outputs differ from the local file\'s**')
    if not (r and t):
        return None  # the section needs both
    return fill('remote', values)


def batch(f):
    lines = ['| workload | program | median ms | resquery-batch / program | max RSS MiB |',
             '|---|---|---|---|---|']
    ratios = {}
    for w in f['workloads']:
        batch_s = w['programs'][0]['seconds']
        for n, p in enumerate(w['programs']):
            ratio = '' if n == 0 else '%.4fx' % (batch_s / p['seconds'])
            if n:
                ratios[(w['key'], p['name'])] = batch_s / p['seconds']
            lines.append('| %s | %s | %.1f | %s | %.1f |' % (
                w['title'] if n == 0 else '', p['name'], p['seconds'] * 1000, ratio,
                p['rss_kib'] / 1024))
        if not w['same']:
            lines.append('| | **outputs differ** | | | |')
    l_ok = ratios.get(('l', 'h5py script'), 1) <= 0.02 and \
        ratios.get(('l', 'loop of resquery'), 1) <= 0.01
    m = ratios.get(('m', 'single runs of resquery'))
    same = all(w['same'] for w in f['workloads'])
    return fill('batch', {
        'date': f['date'], 'hdf5': f['hdf5'], 'batch_table': '\n'.join(lines),
        'batch_same': 'every output checked to be the same bytes as the loop\'s' if same
        else '**some outputs differ from the loop\'s**',
        'l_verdict': 'is within its targets' if l_ok else 'is not within its targets',
        'm_verdict': 'is not' if m is None or m > 0.01 else 'is within it',
        'm_ratio': NOT_MEASURED if m is None else '%.3f' % m})


NUMBER_WORDS = {5000000: 'five million', 50000000: 'fifty million'}


def significant(x, digits=2):
    """x rounded to `digits` significant figures, with thousands separators."""
    v = float('%.*g' % (digits, x))
    return thousands(int(v)) if v >= 1 else '%g' % v


def python(f):
    a, b = f['a'], f['b']
    ta = ['| (a) 10 IDs of one %s-row domain | median ms |' % thousands(a['rows']), '|---|---:|',
          '| resquery: `File.query`, file open (median of %d) | %.3f |' % (a['calls'],
                                                                          a['query_ms']),
          '| resquery: first query after `open` | %.2f |' % a['first_ms'],
          '| h5py: the query of bench/query_h5py.py, file open (median of 5) | %.1f |'
          % a['h5py_ms']]
    tb = ['| (b) %d files, 10 IDs each | median ms |' % b['files'], '|---|---:|',
          '| loop in one process: open, query, close | %.1f |' % b['loop_ms']]
    for workers, ms in sorted(b['workers'].items(), key=lambda kv: int(kv[0])):
        tb.append('| `query_files`, %s worker process%s | %.1f |'
                  % (workers, '' if int(workers) == 1 else 'es', ms))
    one = b['workers'].get('1')
    return fill('python', {
        'cores': f['cores'], 'hdf5': f['hdf5'], 'python_a': '\n'.join(ta),
        'python_b': '\n'.join(tb),
        'query_ms': '%.1f' % a['query_ms'] if a['query_ms'] >= 0.1 else '%.2g' % a['query_ms'],
        'rows_words': NUMBER_WORDS.get(a['rows'], thousands(a['rows'])),
        'times_less': significant(a['h5py_ms'] / a['query_ms']),
        'file_ms': '%.1f' % (b['loop_ms'] / b['files']),
        'task_ms': NOT_MEASURED if one is None else '%.1f' % (one / b['files'])})


def cores(f):
    def figure(x, fmt):
        return NOT_MEASURED if x is None else fmt % x

    def met(x, limit):
        return '' if x is None else ('met' if x <= limit else '**not met**')
    j, c, p = f['jobs'], f['whole'], f['threads']
    peak = None if j.get('peak_kib') is None else j['peak_kib'] / 1024
    targets = ['| target | figure | met |', '| --- | --- | --- |',
               '| (m) %s questions of 10 IDs: `--jobs 4` at most 0.35x `--jobs 1` | %s | %s |'
               % (thousands(f['questions']), figure(j.get('ratio'), '%.3fx'),
                  met(j.get('ratio'), 0.35)),
               '| (m) `--jobs 4`: peak memory at most 128 MiB | %s | %s |'
               % (figure(peak, '%.1f MiB'), met(peak, 128)),
               '| (c) every ID of a %s-row domain: at most 1.5x the bare library read | %s | %s |'
               % (run_bench.rows_label(c.get('rows', 0)), figure(c.get('ratio'), '%.3fx'),
                  met(c.get('ratio'), 1.5)),
               '| four Python threads on four files: at most 0.4x the same queries one after '
               'the other | %s | %s |' % (figure(p.get('ratio'), '%.3fx'),
                                         met(p.get('ratio'), 0.4))]
    # The machine's own share of the Python figure: four processes that
    # share no interpreter, and questions of 100 IDs (the same three ways).
    wide = p.get('wide', {})
    scale = ['| questions | four threads | four processes |', '| --- | ---: | ---: |']
    for part in (p, wide):
        if part.get('ratio') is not None:
            scale.append('| %s IDs | %s | %s |' % (part.get('ids', 10), figure(part.get('ratio'), '%.3fx'),
                                                 figure(part.get('processes_ratio'), '%.3fx')))
    table = ['| workload | program | median ms | max RSS MiB |', '| --- | --- | ---: | ---: |']
    for title, part in (('(m) %s questions of 10 IDs' % thousands(f['questions']), j),
                        ('(c) every ID of a %s-row domain' % run_bench.rows_label(c.get('rows', 0)),
                         c),
                        ('four files, %s questions each' % p.get('questions', ''), p)):
        for n, prog in enumerate(part.get('programs', [])):
            table.append('| %s | %s | %.2f | %s |' % (
                title if n == 0 else '', prog['name'], prog['seconds'] * 1000,
                '' if prog.get('rss_kib') is None else '%.1f' % (prog['rss_kib'] / 1024)))
        if part.get('same') is False:
            table.append('| | **outputs differ** | | |')
        if not part.get('programs'):
            table.append('| %s | %s | | |' % (title, NOT_MEASURED + (
                ': ' + part['why'] if part.get('why') else '')))
    note = ''
    if f['cores'] < 4:
        note = ', fewer than the 4 the targets are measured on'
    return fill('cores', {'cores': f['cores'], 'cores_note': note, 'hdf5': f['hdf5'],
                          'rounds': f['rounds'], 'date': f['date'],
                          'cores_targets': '\n'.join(targets), 'cores_table': '\n'.join(table),
                          'py_questions': p.get('questions', ''),
                          'py_scale': '\n'.join(scale) if len(scale) > 2 else NOT_MEASURED,
                          'py_hdf5': f.get('python_hdf5') or '?'})


def render(figures, png_name):
    parts = []
    if figures.get('local'):
        lines, _ = run_bench.saved_markdown(figures['local'], png_name)
        parts.append('\n'.join(lines))
    for name in ORDER[1:]:
        f = figures.get(name)
        if name == 'remote':
            text = remote(f, figures.get('remote_targets'))
        elif f:
            text = globals()[name](f)
        else:
            text = None
        if text:
            parts.append(text)
    return '\n'.join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--saved', default='')
    ap.add_argument('--section', action='append', default=[], metavar='NAME=FILE')
    ap.add_argument('--figures', required=True)
    ap.add_argument('--md', required=True)
    ap.add_argument('--png', default='')
    args = ap.parse_args()
    figures = {}
    if args.saved and os.path.exists(args.saved):
        with open(args.saved) as f:
            figures = json.load(f)
    for s in args.section:
        name, path = s.split('=', 1)
        # SECTION.KEY: one part of a section, dated by its file.
        section, _, key = name.partition('.')
        if os.path.exists(path):
            with open(path) as f:
                got = json.load(f)
            if key:
                figures.setdefault(section, {})[key] = got
                figures[section][key + '_date'] = time.strftime(
                    '%Y-%m-%d', time.localtime(os.path.getmtime(path)))
            else:
                figures[name] = got
            print('page: %s from %s' % (name, path))
        elif section in figures:
            print('page: %s from the saved figures (%s not there)' % (name, path))
    if figures.get('local'):  # the rounds' times stay in the work dir's results
        for w in figures['local']['workloads'].values():
            for p in w['programs']:
                p.pop('times', None)
                p.pop('argv', None)
    with open(args.figures, 'w') as f:
        json.dump(figures, f, indent=1)
        f.write('\n')
    png_name = os.path.basename(args.png) if args.png else 'performance.png'
    with open(args.md, 'w') as f:
        f.write(render(figures, png_name))
    if args.png and figures.get('local'):
        run_bench.saved_plot(figures['local'], args.png)
    print('page: wrote %s%s, figures %s' % (args.md, ', ' + args.png if args.png else '',
                                            args.figures))
    return 0


if __name__ == '__main__':
    sys.exit(main())
