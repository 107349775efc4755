"""Builds the Python package resquery with the project's own CMake build:
configured with -DRESQUERY_PYTHON=ON for the interpreter running this, the
target _resquery built, and the package folder the build lays out
(BUILD/python/resquery: the extension, its record of the interpreter, the
Python files) copied into the wheel. pyproject.toml holds the metadata; the
version is the project's, read from CMakeLists.txt.

HDF5 is found as the CMake build finds it: HDF5_ROOT, HDF5_DIR or
CMAKE_PREFIX_PATH in the environment, else Debian's libhdf5-dev. With none of
the first two set, the shared library is linked (Debian's static libhdf5.a
cannot go into a shared object); with one of them, the static library, as
scripts/build-hdf5.sh builds HDF5 1.14.5 (position-independent). Further
CMake options go in RESQUERY_CMAKE_ARGS, e.g.
RESQUERY_CMAKE_ARGS="-DRESQUERY_STATIC_HDF5=OFF" pip install .
"""

import hashlib
import os
import re
import shlex
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def project_version():
    """The version of `project(resquery VERSION x.y.z ...)` in CMakeLists.txt."""
    with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(resquery\s+VERSION\s+([0-9][0-9.]*)", f.read(), re.M)
    if not found:
        sys.exit("setup.py: no project(resquery VERSION ...) line in CMakeLists.txt")
    return found.group(1)


HELP = """
resquery: the CMake build of the Python package failed (its message is above).
  - HDF5 is found as the CMake build finds it: set HDF5_ROOT (or HDF5_DIR, or
    CMAKE_PREFIX_PATH) to an HDF5 install, or install Debian's:
    apt-get install libhdf5-dev
  - the other libraries and tools: apt-get install cmake g++ pybind11-dev
    python3-dev libdeflate-dev zlib1g-dev libcurl4-openssl-dev
  - CMake options (-DRESQUERY_STATIC_HDF5=ON|OFF, -DHDF5_ROOT=...) are passed
    in the environment variable RESQUERY_CMAKE_ARGS.
"""


def run(command):
    print(" ".join(shlex.quote(part) for part in command), flush=True)
    try:
        subprocess.run(command, check=True)
    except FileNotFoundError:
        sys.exit("resquery: %s not found; on Debian: apt-get install cmake" % command[0])
    except subprocess.CalledProcessError as failed:
        sys.exit("%s\n%s failed with status %d" % (HELP, command[0], failed.returncode))


def cmake_options():
    options = ["-DCMAKE_BUILD_TYPE=Release", "-DRESQUERY_PYTHON=ON", "-DRESQUERY_BUILD_TESTS=OFF",
               "-DPython_EXECUTABLE=" + sys.executable]
    given = os.environ.get("HDF5_ROOT") or os.environ.get("HDF5_DIR")
    options.append("-DRESQUERY_STATIC_HDF5=%s" % ("ON" if given else "OFF"))
    if os.environ.get("HDF5_DIR"):
        options.append("-DHDF5_DIR=" + os.environ["HDF5_DIR"])
    try:
        # pybind11 installed as a Python package (an isolated build's, or
        # python3-pybind11): its CMake package; else CMake finds pybind11-dev's.
        import pybind11

        options.append("-Dpybind11_DIR=" + pybind11.get_cmake_dir())
    except ImportError:
        pass
    # Given last, so that they win over the defaults above.
    return options + shlex.split(os.environ.get("RESQUERY_CMAKE_ARGS", ""))


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        options = cmake_options()
        # A CMake build folder for each set of options and HDF5 search
        # paths: an install again with the same ones rebuilds what changed,
        # and another search starts from an empty cache.
        key = "\0".join(options + [os.environ.get(name, "")
                                   for name in ("HDF5_ROOT", "CMAKE_PREFIX_PATH")])
        build = os.path.abspath(os.path.join(
            self.build_temp, "cmake-" + hashlib.sha256(key.encode()).hexdigest()[:12]))
        run(["cmake", "-S", ROOT, "-B", build] + options)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(len(os.sched_getaffinity(0)))
        run(["cmake", "--build", build, "--target", "_resquery", "-j", jobs])
        # The package as the build laid it out, beside where setuptools
        # expects the extension.
        built = os.path.join(build, "python", "resquery")
        target = os.path.dirname(os.path.abspath(self.get_ext_fullpath(ext.name)))
        os.makedirs(target, exist_ok=True)
        for name in os.listdir(built):
            if os.path.isfile(os.path.join(built, name)):
                shutil.copy2(os.path.join(built, name), os.path.join(target, name))


# What setuptools builds goes into build-pip/, beside and apart from the
# CMake build folders (build/, build-1.14/...) of the developers' scripts.
BUILD_BASE = os.path.join(ROOT, "build-pip")
os.makedirs(BUILD_BASE, exist_ok=True)

setup(
    version=project_version(),
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
    ext_modules=[Extension("resquery._resquery", sources=[])],
    cmdclass={"build_ext": BuildWithCMake},
)
