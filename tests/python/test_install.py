"""The package as pip builds and installs it from a copy of the source tree,
offline, with the system's setuptools and pybind11 (this interpreter's):
its version is the programs', it answers as the package of the CMake build
does, and under an interpreter it was not built for its import names the
one it was built for."""

import os
import re
import shutil
import subprocess
import sys
import zipfile

import numpy as np
import pytest

import resquery
from conftest import make_sample, program

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HERE = "%d.%d.%d" % sys.version_info[:3]


def fake_package(folder, built_for):
    """resquery's Python part in `folder`, with an extension that fails to
    import as one built for another interpreter does, and the build's
    record of the interpreter: (executable, version), or None for none."""
    package = folder / "resquery"
    package.mkdir()
    shutil.copy(resquery.__file__, str(package / "__init__.py"))
    (package / "_resquery.py").write_text('raise ImportError("initialization failed")\n')
    if built_for is not None:
        (package / "_built_for.py").write_text("executable = %r\nversion = %r\n" % built_for)
    return str(folder)


@pytest.mark.parametrize("built_for, named", [
    (("/opt/python3.99/bin/python3", "3.99.0"), True),
    ((sys.executable, "3.99.0"), True),
    ((sys.executable, HERE), False),
    (None, False),
], ids=["another interpreter", "another version", "this interpreter", "no record"])
def test_an_import_under_another_interpreter_names_the_one_built_for(tmp_path, built_for, named):
    done = subprocess.run([sys.executable, "-c", "import resquery"],
                          env=dict(os.environ, PYTHONPATH=fake_package(tmp_path, built_for)),
                          cwd=str(tmp_path), capture_output=True, text=True, timeout=120)
    assert done.returncode == 1
    last = done.stderr.splitlines()[-1]
    if named:
        assert last == (
            "ImportError: resquery was built for the Python at %s (%s), not for this one, %s "
            "(%s), and does not import here (initialization failed). Run it with %s, or "
            "install resquery for this interpreter: %s -m pip install ."
            % (built_for[0], built_for[1], sys.executable, HERE, built_for[0], sys.executable))
    else:
        # The extension's own error, unchanged.
        assert last == "ImportError: initialization failed"


def source_copy(to):
    """The source tree without its build folders, git's store or files made
    by runs."""
    def left_out(folder, names):
        if os.path.samefile(folder, ROOT):
            return [n for n in names if n.startswith("build") or n in (".git", "dist")]
        return [n for n in names if n == "__pycache__" or n.endswith(".h5")]

    shutil.copytree(ROOT, to, ignore=left_out)
    return to


def test_pip_installs_the_package_of_the_programs_version(tmp_path):
    if os.environ.get("RESQUERY_TEST_PIP_INSTALL") != "1":
        pytest.skip("builds the package from a copy of the tree: RESQUERY_TEST_PIP_INSTALL=1 "
                    "runs it (./scripts/test.sh does, with its release build)")
    version = subprocess.run([program("resquery"), "--version"], capture_output=True, text=True,
                             check=True).stdout.splitlines()[0]
    assert re.fullmatch(r"resquery [0-9]+\.[0-9]+\.[0-9]+", version)
    version = version.split()[1]
    source = source_copy(str(tmp_path / "source"))
    # The default build: Debian's HDF5, none of the variables that choose
    # another; no index, no download, no preloaded sanitizer runtimes.
    env = {name: value for name, value in os.environ.items()
           if name not in ("HDF5_ROOT", "HDF5_DIR", "CMAKE_PREFIX_PATH", "RESQUERY_CMAKE_ARGS",
                           "PYTHONPATH", "LD_PRELOAD")}
    env["PIP_NO_INDEX"] = "1"

    def run(*command):
        done = subprocess.run(command, cwd=source, env=env, capture_output=True, text=True,
                              timeout=900)
        assert done.returncode == 0, done.stdout + done.stderr
        return done

    # The wheel, then an install; the second build reuses the first one's
    # CMake build.
    run(sys.executable, "-m", "build", "--no-isolation", "--wheel", "--outdir",
        str(tmp_path / "dist"), ".")
    wheels = os.listdir(str(tmp_path / "dist"))
    assert len(wheels) == 1 and wheels[0].startswith("resquery-%s-" % version), wheels
    with zipfile.ZipFile(str(tmp_path / "dist" / wheels[0])) as wheel:
        names = wheel.namelist()
    for name in ("resquery/__init__.py", "resquery/dask.py", "resquery/_built_for.py"):
        assert name in names
    assert any(re.fullmatch(r"resquery/_resquery\..*\.so", name) for name in names), names

    target = str(tmp_path / "installed")
    run(sys.executable, "-m", "pip", "install", "--no-build-isolation", "--no-deps", "--no-index",
        "--no-cache-dir", "--target", target, ".")

    sample = make_sample(tmp_path / "sample.h5")
    script = (
        "import sys, resquery\n"
        "print(resquery.__file__)\n"
        "print(resquery.__version__)\n"
        "with resquery.open(sys.argv[1]) as f:\n"
        "    sys.stdout.flush()\n"
        "    sys.stdout.buffer.write(f.query(2, 'NODAL/DISPLACEMENT', '1:4 9').tobytes())\n")
    done = subprocess.run([sys.executable, "-c", script, sample], cwd=str(tmp_path),
                          env=dict(env, PYTHONPATH=target), capture_output=True, timeout=120)
    assert done.returncode == 0, done.stderr
    where, got_version, records = done.stdout.split(b"\n", 2)
    assert where.decode() == os.path.join(target, "resquery", "__init__.py")
    assert got_version.decode() == version
    with resquery.open(sample) as f:
        expected = f.query(2, "NODAL/DISPLACEMENT", "1:4 9")
    assert len(expected) == 5
    assert np.frombuffer(records, expected.dtype).tobytes() == expected.tobytes()
