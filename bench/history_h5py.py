#!/usr/bin/env python3
"""The time history of one node as a competent h5py user would write it.

    history_h5py.py FILE ID

For every domain of the displacement index, in its order: the domain's ID
column read, the ID found with numpy.searchsorted, and its row printed as
resquery's report prints it (row range, header, record line).
"""

import sys

import h5py
import numpy as np


def main():
    path, wanted = sys.argv[1], int(sys.argv[2])
    out = []
    with h5py.File(path, 'r') as f:
        index = f['/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT'][()]
        rows = f['/KORVELD/RESULT/NODAL/DISPLACEMENT']
        for domain, offset, count in zip(index['DOMAIN_ID'].tolist(), index['ROW_OFFSET'].tolist(),
                                         index['ROW_COUNT'].tolist()):
            ids = rows.fields('ID')[offset:offset + count]
            at = int(np.searchsorted(ids, wanted))
            out.append('Row range of domain %d,  %d %d\nID, VALUES, DOMAIN\n'
                       % (domain, offset + 1, offset + count))
            if at < count and ids[at] == wanted:
                r = rows[offset + at]
                out.append('%d, %g %g %g  %g %g %g, %d\n' % (r['ID'], *r['VALUES'].tolist(),
                                                            r['DOMAIN_ID']))
            else:
                sys.stderr.write('Cannot find record of id %d from dataset \n' % wanted)
    sys.stdout.write(''.join(out))


main()
