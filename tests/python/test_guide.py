"""The examples of docs/python.md, run as printed: its files made by the
resquery-make-sample lines of its sh block, then every python block in
turn, with a cluster of two worker processes behind DASK_SCHEDULER_ADDRESS
and nginx as the object store behind AWS_ENDPOINT_URL."""

import logging
import os
import re
import shlex
import subprocess
import sys

import pytest

import resquery

from conftest import make_sample, program

GUIDE = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")
CREDENTIALS = ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
               "AWS_PROFILE")


def blocks(language):
    with open(GUIDE) as f:
        text = f.read()
    return re.findall(r"^```%s\n(.*?)^```$" % language, text, re.S | re.M)


def test_the_guide_runs_as_printed(files, nginx):
    distributed = pytest.importorskip("distributed")
    # The bucket "results" of the store is a folder that nginx serves.
    folder = os.path.join(os.path.dirname(files["small"]), "results")
    os.makedirs(folder, exist_ok=True)
    made = 0
    for block in blocks("sh"):
        for line in block.splitlines():
            if line.startswith("resquery-make-sample "):
                argv = shlex.split(line)
                subprocess.run([program(argv[0])] + argv[1:], cwd=folder, check=True,
                               stdout=subprocess.DEVNULL)
                made += 1
    assert made >= 2
    script = "\n".join(blocks("python"))
    assert "query_files" in script and "s3://" in script

    saved = {name: os.environ.pop(name) for name in CREDENTIALS if name in os.environ}
    # The workers start with the store's address, in the folder of the files
    # (relative names are the workers' own).
    os.environ["AWS_ENDPOINT_URL"] = nginx.base
    here = os.getcwd()
    os.chdir(folder)
    try:
        with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                      host="127.0.0.1", dashboard_address=":0",
                                      silence_logs=logging.ERROR) as cluster:
            # The package this test imports, wherever the script runs.
            package = os.path.dirname(os.path.dirname(os.path.abspath(resquery.__file__)))
            path = os.pathsep.join([package] + [p for p in [os.environ.get("PYTHONPATH")] if p])
            env = dict(os.environ, DASK_SCHEDULER_ADDRESS=cluster.scheduler_address,
                       PYTHONPATH=path)
            done = subprocess.run([sys.executable, "-c", script], cwd=folder, env=env,
                                  capture_output=True, text=True, timeout=900)
    finally:
        os.chdir(here)
        del os.environ["AWS_ENDPOINT_URL"]
        os.environ.update(saved)
    assert done.returncode == 0, done.stderr
    out = done.stdout
    assert "('ID', 'VALUES', 'DOMAIN_ID')\n[1 2 3 7]\n" in out
    assert "[range(250, 251)]\n" in out
    assert "No domain 99 found in the damain index dataset " \
           "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT\n" in out
    assert "run1.h5 [1 2 3 4 5]\nrun2.h5 [3 4 5]\nmissing.h5 failed: Cannot open hdf5 file " \
           "missing.h5\n" in out
    assert "s3://results/run1.h5 [1 2 3]\ns3://results/run2.h5 [3]\n" in out
    assert "[4 2]\n" in out


def test_the_readme_example_prints_what_its_comments_say(tmp_path):
    """The Python block of the README's tour, run in a folder holding its
    sample.h5: each print line writes what its comment shows."""
    readme = os.path.join(os.path.dirname(GUIDE), "..", "README.md")
    with open(readme) as f:
        found = re.findall(r"^```python\n(.*?)^```$", f.read(), re.S | re.M)
    assert len(found) == 1
    script = found[0]
    expected = [line.split("#", 1)[1].strip() for line in script.splitlines()
                if line.startswith("print(") and "#" in line]
    assert len(expected) >= 2
    make_sample(tmp_path / "sample.h5")
    package = os.path.dirname(os.path.dirname(os.path.abspath(resquery.__file__)))
    env = dict(os.environ, PYTHONPATH=package)
    done = subprocess.run([sys.executable, "-c", script], cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, timeout=900)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == expected


def test_the_dask_example_runs_as_a_script(tmp_path):
    """The first dask block of docs/python.md saved as a file and run with no
    scheduler named: Client() starts worker processes, which import the
    script again, and the __main__ guard keeps them from starting their own."""
    pytest.importorskip("distributed")
    script = next(block for block in blocks("python") if "query_frame" in block)
    assert 'if __name__ == "__main__":' in script
    make_sample(tmp_path / "run1.h5", "--domains", 4, "--rows-per-domain", 100)
    make_sample(tmp_path / "run2.h5", "--domains", 4, "--rows-per-domain", 100, "--first-key", 3)
    (tmp_path / "example.py").write_text(script)
    package = os.path.dirname(os.path.dirname(os.path.abspath(resquery.__file__)))
    env = {name: value for name, value in os.environ.items()
           if name != "DASK_SCHEDULER_ADDRESS" and name not in CREDENTIALS}
    env["PYTHONPATH"] = os.pathsep.join([package] + [p for p in [env.get("PYTHONPATH")] if p])
    done = subprocess.run([sys.executable, "example.py"], cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr
    assert "run1.h5 [1 2 3 4 5]\nrun2.h5 [3 4 5]\nmissing.h5 failed: Cannot open hdf5 file " \
           "missing.h5\n" in done.stdout
