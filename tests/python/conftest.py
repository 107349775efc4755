"""Shared pieces of the Python package's tests: the programs of the build
that the package came from, result files made on the fly, and nginx on
127.0.0.1 serving them."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time

# Dask's clusters of worker processes, here and in the scripts the tests run,
# wait as long as a loaded machine of two cores, sanitizers and all, may
# take to start them: its default limits are made for quiet machines.
for _name in ("DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT", "DASK_DISTRIBUTED__COMM__TIMEOUTS__TCP",
              "DASK_DISTRIBUTED__DEPLOY__LOST_WORKER_TIMEOUT"):
    os.environ.setdefault(_name, "300s")

import pytest  # noqa: E402

import resquery  # noqa: E402

KINDS = ["NODAL/DISPLACEMENT", "NODAL/DISPLACEMENT_CPLX", "ELEMENTAL/STRESS/QUAD_CN",
         "ELEMENTAL/STRESS/QUAD4"]
SHORT = {"NODAL/DISPLACEMENT": "displacement", "NODAL/DISPLACEMENT_CPLX": "cplx",
         "ELEMENTAL/STRESS/QUAD_CN": "quad_cn", "ELEMENTAL/STRESS/QUAD4": "quad4"}


def build_dir():
    """The build tree holding the package (BUILD/python/resquery), or
    RESQUERY_BUILD_DIR."""
    given = os.environ.get("RESQUERY_BUILD_DIR")
    if given:
        return given
    return os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(resquery.__file__))))


def program(name):
    path = os.path.join(build_dir(), name)
    if not os.access(path, os.X_OK):
        pytest.skip("%s not built beside the package (set RESQUERY_BUILD_DIR)" % name)
    return path


def make_sample(path, *flags):
    subprocess.run([program("resquery-make-sample"), str(path)] + [str(f) for f in flags],
                   check=True, stdout=subprocess.DEVNULL)
    return str(path)


@pytest.fixture(scope="session")
def files(tmp_path_factory):
    """Result files of every kind: `small` (3 domains of 10 rows, keys 1..10),
    `chunked` (deflate chunks of 64 rows, 4 domains from 7 in steps of 5, 1000
    rows each, keys 5, 8, 11...)."""
    d = tmp_path_factory.mktemp("files")
    return {
        "small": make_sample(d / "small.h5"),
        "chunked": make_sample(d / "chunked.h5", "--domains", 4, "--first-domain", 7,
                               "--domain-step", 5, "--rows-per-domain", 1000, "--first-key", 5,
                               "--key-step", 3, "--chunk-rows", 64),
    }


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Nginx:
    """nginx in the foreground on 127.0.0.1 and a free port, serving `root`,
    with its configuration, logs and temporary paths in a folder of its own."""

    def __init__(self, root):
        self.root = root
        self.dir = tempfile.mkdtemp(prefix="resquery-python-nginx-")
        self.port = free_port()
        built = subprocess.run(["nginx", "-V"], capture_output=True, text=True).stderr
        temps = "".join("  %s_temp_path %s/%s;\n" % (m, self.dir, m)
                        for m in ("proxy", "fastcgi", "uwsgi", "scgi")
                        if "--without-http_%s_module" % m not in built)
        conf = os.path.join(self.dir, "nginx.conf")
        with open(conf, "w") as f:
            f.write("daemon off;\nmaster_process off;\npid %s/nginx.pid;\nerror_log %s/error.log;\n"
                    "events { worker_connections 64; }\nhttp {\n"
                    "  client_body_temp_path %s/client_body;\n%s"
                    "  access_log off;\n"
                    "  server { listen 127.0.0.1:%d; root %s; }\n}\n"
                    % (self.dir, self.dir, self.dir, temps, self.port, root))
        self.proc = subprocess.Popen(["nginx", "-p", self.dir, "-c", conf, "-e",
                                      os.path.join(self.dir, "error.log")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(2400):  # as long as a loaded machine may take
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                if self.proc.poll() is not None:
                    break
                time.sleep(0.025)
        self.stop()
        raise RuntimeError("nginx did not start")

    @property
    def base(self):
        return "http://127.0.0.1:%d" % self.port

    def url(self, path):
        return "%s/%s" % (self.base, os.path.basename(path))

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


@pytest.fixture(scope="session")
def nginx(files):
    if shutil.which("nginx") is None:
        pytest.skip("nginx is not installed")
    server = Nginx(os.path.dirname(files["small"]))
    yield server
    server.stop()
