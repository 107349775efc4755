#!/usr/bin/env python3
"""The query as a competent h5py user would write it.

    query_h5py.py FILE DOMAIN RESULT_NAME IDS

Reads the index, slices the domain's rows in one read, finds the IDs with
numpy.searchsorted and prints the report resquery prints (same lines, Python
%-formatting), misses on standard error. RESULT_NAME is NODAL/DISPLACEMENT or
ELEMENTAL/STRESS/QUAD_CN. A FILE beginning with http:// or https:// is read
through the HDF5 library's read-only S3 driver (driver='ros3'), anonymously.
"""

import sys

import h5py
import numpy as np


def parse_ids(text):
    ids = []
    for token in text.split():
        if ':' in token:
            first, last = token.split(':', 1)
            ids.extend(range(int(first), int(last) + 1))
        else:
            ids.append(int(token))
    return np.array(ids, dtype=np.int64)


def displacement_lines(rows, at):
    line = '%d, %g %g %g  %g %g %g, %d\n'
    ids = rows['ID'][at].tolist()
    values = rows['VALUES'][at].tolist()
    domains = rows['DOMAIN_ID'][at].tolist()
    return [line % (i, *v, d) for i, v, d in zip(ids, values, domains)]


def quad_cn_lines(rows, at):
    five = '%g %g %g %g %g'
    line = ('%d, %s, %d %d %d %d %d, ' + five + ',  ' + five + ', ' + five + ', ' + five + ','
            + five + ',  ' + five + ', ' + five + ', ' + five + ',%d\n')
    fields = ['FID1', 'X1', 'Y1', 'TXY1', 'FID2', 'X2', 'Y2', 'TXY2']
    eids = rows['EID'][at].tolist()
    terms = [t.decode() for t in rows['TERM'][at].tolist()]
    grids = rows['GRID'][at].tolist()
    values = np.concatenate([rows[f][at] for f in fields], axis=1).tolist()
    domains = rows['DOMAIN_ID'][at].tolist()
    return [line % (e, t, *g, *v, d) for e, t, g, v, d in zip(eids, terms, grids, values, domains)]


KINDS = {
    'NODAL/DISPLACEMENT': ('ID', 'ID, VALUES, DOMAIN\n', displacement_lines),
    'ELEMENTAL/STRESS/QUAD_CN': (
        'EID', 'EID, TERM, GRID, FID1, X1, Y1, TXY1, FID2, X2, Y2, TXY2, DOMAIN_ID\n',
        quad_cn_lines),
}


def main():
    path, domain, name, id_text = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
    key, header, lines = KINDS[name]
    remote = path.startswith(('http://', 'https://'))
    with h5py.File(path, 'r', **({'driver': 'ros3'} if remote else {})) as f:
        index = f['/INDEX/KORVELD/RESULT/' + name][()]
        at = np.searchsorted(index['DOMAIN_ID'], domain)
        if at == len(index) or index['DOMAIN_ID'][at] != domain:
            sys.stderr.write('No domain %d\n' % domain)
            return 1
        offset, count = int(index['ROW_OFFSET'][at]), int(index['ROW_COUNT'][at])
        rows = f['/KORVELD/RESULT/' + name][offset:offset + count]

    wanted = parse_ids(id_text)
    keys = rows[key]
    pos = np.searchsorted(keys, wanted)
    inside = pos < len(keys)
    hit = np.zeros(len(wanted), dtype=bool)
    hit[inside] = keys[pos[inside]] == wanted[inside]

    out = ['Row range of domain %d,  %d %d\n' % (domain, offset + 1, offset + count), header]
    out.extend(lines(rows, pos[hit]))
    sys.stdout.write(''.join(out))
    for missing in wanted[~hit].tolist():
        sys.stderr.write('Cannot find record of id %d from dataset \n' % missing)
    return 0


if __name__ == '__main__':
    sys.exit(main())
