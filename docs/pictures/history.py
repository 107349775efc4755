#!/usr/bin/env python3
"""Draws docs/history.svg, the time history of docs/python.md.

    python3 docs/pictures/history.py [OUT]

OUT is docs/history.svg by default. The two parts between the marks below
are the two python blocks of docs/python.md's "A picture of the history",
verbatim: they run in a folder of their own, which is removed afterwards,
and the picture they draw there is copied to OUT. The docs test
(tests/python/test_doc_pictures.py) checks that the blocks are these lines
and that running this script gives the committed picture, byte for byte.
"""

import os
import shutil
import sys
import tempfile

out = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                      os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "history.svg"))
here = os.getcwd()
work = tempfile.mkdtemp(prefix="resquery-history-")
os.chdir(work)
# matplotlib's own settings, not a matplotlibrc of this user's.
os.environ.pop("MATPLOTLIBRC", None)
os.environ["MPLCONFIGDIR"] = work

# >>> docs/python.md
import h5py
import numpy as np
import resquery

# 81 time steps of a cantilever of 10 nodes under a load applied at once:
# each node swings about its static deflection, the swing dying away.
steps, nodes = np.arange(1, 82), np.arange(1, 11)
t = (steps - 1) * 0.01
shape = (nodes / 10) ** 2 * (3 - nodes / 10) / 2
swing = 1 - np.exp(-3 * t) * np.cos(2 * np.pi * 4 * t)

rows = np.zeros(len(steps) * len(nodes), resquery.record_dtype("NODAL/DISPLACEMENT"))
rows["ID"] = np.tile(nodes, len(steps))
rows["DOMAIN_ID"] = np.repeat(steps, len(nodes))
rows["VALUES"][:, 2] = np.outer(swing, shape).ravel()
index = np.zeros(len(steps), resquery.index_dtype)
index["DOMAIN_ID"] = steps
index["ROW_OFFSET"] = (steps - 1) * len(nodes)
index["ROW_COUNT"] = len(nodes)
with h5py.File("steps.h5", "w") as f:
    f["/KORVELD/RESULT/NODAL/DISPLACEMENT"] = rows
    f["/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT"] = index
# <<<

# >>> docs/python.md
import matplotlib
matplotlib.use("Agg")                       # no display needed
import matplotlib.pyplot as plt
import resquery

with resquery.open("steps.h5") as f:
    history = resquery.frame(f.history("NODAL/DISPLACEMENT", [4, 7, 10]))

uz = history.pivot(index="DOMAIN_ID", columns="ID", values="VALUES_2")
plt.rcParams["svg.hashsalt"] = "resquery"   # the same bytes every run
fig, ax = plt.subplots(figsize=(7, 3.5))
uz.plot(ax=ax, marker=".")
ax.set_xlabel("time step (DOMAIN_ID)")
ax.set_ylabel("VALUES_2")
ax.set_title("The time history of nodes 4, 7 and 10")
ax.grid(alpha=0.3)
ax.legend(title="node ID")
fig.tight_layout()
fig.savefig("history.svg", metadata={"Date": None})
# <<<

shutil.copyfile("history.svg", out)
os.chdir(here)
shutil.rmtree(work)
print("wrote %s" % out)
