"""The pictures of the docs, drawn again and compared with the committed
ones byte for byte: docs/history.svg by docs/pictures/history.py, whose
parts are the python blocks docs/python.md shows, and docs/performance.png
with docs/performance.md, rendered by bench/page.py from the committed
docs/performance-figures.json."""

import os
import re
import subprocess
import sys

import matplotlib
import pytest

import resquery

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
DOCS = os.path.join(ROOT, "docs")
SCRIPT = os.path.join(DOCS, "pictures", "history.py")


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def drawn_by(picture):
    """The matplotlib version named in a committed picture (PNG or SVG)."""
    found = re.search(rb"Matplotlib v(?:ersion)?([0-9][^,]*),", read(picture, "rb"))
    return found.group(1).decode() if found else None


def run(argv, tmp_path):
    """argv run by this interpreter with the package of these tests, in
    tmp_path, with none of the user's matplotlib settings."""
    package = os.path.dirname(os.path.dirname(os.path.abspath(resquery.__file__)))
    env = dict(os.environ, MPLCONFIGDIR=str(tmp_path / "mpl"), PYTHONDONTWRITEBYTECODE="1",
               PYTHONPATH=os.pathsep.join([package] + [p for p in [os.environ.get("PYTHONPATH")]
                                                       if p]))
    env.pop("MATPLOTLIBRC", None)
    done = subprocess.run([sys.executable] + argv, cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr


def same_picture(made, committed, how):
    """made is committed, byte for byte; the message says how to draw it
    again, and which matplotlib drew each when they differ."""
    if read(made, "rb") == read(committed, "rb"):
        return
    pytest.fail("%s is not what %s draws (this is matplotlib %s, the committed picture names %s): "
                "draw it again with %s" % (os.path.relpath(committed, ROOT), how,
                                          matplotlib.__version__, drawn_by(committed), how))


def test_the_guide_shows_the_script_that_draws_its_picture():
    script = read(SCRIPT)
    parts = re.findall(r"^# >>> docs/python\.md\n(.*?)^# <<<\n", script, re.S | re.M)
    assert len(parts) == 2
    guide = read(os.path.join(DOCS, "python.md"))
    blocks = re.findall(r"^```python\n(.*?)^```$", guide, re.S | re.M)
    # The two parts, one after the other, as the guide's blocks.
    assert parts[0] in blocks, "docs/python.md does not show the first part of %s" % SCRIPT
    at = blocks.index(parts[0])
    assert blocks[at + 1] == parts[1]
    assert "(history.svg)" in guide.split(parts[1], 1)[1].split("\n## ", 1)[0]
    assert 'savefig("history.svg"' in parts[1]


def test_the_script_draws_the_committed_history(tmp_path):
    run([SCRIPT, str(tmp_path / "history.svg")], tmp_path)
    # It cleans up after itself: only the picture is left.
    assert sorted(p.name for p in tmp_path.iterdir() if p.name != "mpl") == ["history.svg"]
    same_picture(str(tmp_path / "history.svg"), os.path.join(DOCS, "history.svg"),
                 "python3 docs/pictures/history.py")


def test_the_performance_page_and_plot_are_drawn_from_the_committed_figures(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    saved = os.path.join(DOCS, "performance-figures.json")
    run([os.path.join(ROOT, "bench", "page.py"), "--saved", saved,
         "--figures", str(out / "performance-figures.json"), "--md", str(out / "performance.md"),
         "--png", str(out / "performance.png")], tmp_path)
    # The figures come through as they are, in the layout page.py writes.
    assert read(str(out / "performance-figures.json")).rstrip("\n") == read(saved).rstrip("\n")
    how = ("bench/page.py --saved docs/performance-figures.json --figures /tmp/figures.json "
           "--md docs/performance.md --png docs/performance.png")
    assert read(str(out / "performance.md")) == read(os.path.join(DOCS, "performance.md")), \
        "docs/performance.md is not what %s renders" % how
    same_picture(str(out / "performance.png"), os.path.join(DOCS, "performance.png"), how)
