"""resquery.File against h5py's reading of the same rows and against the
answers resquery prints."""

import os
import pickle
import shutil
import subprocess
import sys
import threading
import time

import h5py
import numpy as np
import pytest

import resquery
from conftest import KINDS, make_sample, program

# The stored record types, written out here from the file's documented
# layout (docs/queries.md, "The result file") rather than taken from the package.
STORED = {
    "NODAL/DISPLACEMENT": [("ID", "<i8"), ("VALUES", "<f8", (6,)), ("DOMAIN_ID", "<i8")],
    "NODAL/DISPLACEMENT_CPLX": [("ID", "<i8"), ("VALUE_RE", "<f8", (6,)),
                                ("VALUE_IM", "<f8", (6,)), ("DOMAIN_ID", "<i8")],
    "ELEMENTAL/STRESS/QUAD4": [("EID", "<i8")] + [
        (n, "<f8") for n in ("FID1", "X1", "Y1", "XY1", "FID2", "X2", "Y2", "XY2")] + [
        ("DOMAIN_ID", "<i8")],
    "ELEMENTAL/STRESS/QUAD_CN": [("EID", "<i8"), ("TERM", "S8"), ("GRID", "<i8", (5,))] + [
        (n, "<f8", (5,)) for n in ("FID1", "X1", "Y1", "TXY1", "FID2", "X2", "Y2", "TXY2")] + [
        ("DOMAIN_ID", "<i8")],
}
INDEX = [("DOMAIN_ID", "<i8"), ("ROW_OFFSET", "<i8"), ("ROW_COUNT", "<i8")]


def expand(missing):
    return [i for run in missing for i in run]


def h5py_answer(path, domain, kind, ids):
    """The records of `ids` in `domain` as an h5py user finds them: the
    domain's rows through the index, the first row of each ID's key."""
    with h5py.File(path, "r") as f:
        index = f["/INDEX/KORVELD/RESULT/" + kind][()]
        at = np.nonzero(index["DOMAIN_ID"] == domain)[0][0]
        offset, count = int(index["ROW_OFFSET"][at]), int(index["ROW_COUNT"][at])
        rows = f["/KORVELD/RESULT/" + kind][offset:offset + count]
    keys = rows[rows.dtype.names[0]]
    found, missing = [], []
    for i in ids:
        at = np.nonzero(keys == i)[0]
        if len(at):
            found.append(rows[at[0]])
        else:
            missing.append(i)
    return np.array(found, dtype=rows.dtype), missing


def assert_same_records(got, expected):
    assert got.dtype == expected.dtype
    assert got.shape == expected.shape
    assert got.tobytes() == expected.tobytes()


def tool(*args):
    """resquery's stdout and stderr for the arguments."""
    done = subprocess.run([program("resquery")] + [str(a) for a in args], capture_output=True,
                          text=True)
    return done.stdout, done.stderr


def printed_keys(stdout):
    """The keys of the record lines of resquery's report, in order (a QUAD4
    line ends with a space that begins the next line)."""
    return [int(line.split(",")[0]) for line in stdout.split("\n")[2:] if line.strip()]


def printed_misses(stderr):
    prefix = "Cannot find record of id "
    return [int(line[len(prefix):].split()[0]) for line in stderr.splitlines()
            if line.startswith(prefix)]


# ---------------------------------------------------------------------------
# Values: every kind, exactly the file's


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("name, domain, ids", [
    ("small", 2, [3, 1, 10, 11, 3, 0, -4, 7]),
    ("chunked", 12, [5, 8, 3002, 302, 303, 302, 2000, 2999, 4, 3003, 500]),
])
def test_every_kind_as_h5py_reads_it(files, kind, name, domain, ids):
    missing = []
    with resquery.open(files[name]) as f:
        got = f.query(domain, kind, ids, missing=missing)
    expected, expected_missing = h5py_answer(files[name], domain, kind, ids)
    assert_same_records(got, expected)
    assert expand(missing) == expected_missing
    assert got.dtype.names == tuple(n[0] for n in STORED[kind])


def write_random_file(path, seed):
    """A file of every kind written by h5py: random bit patterns for the reals
    (NaNs with payloads, infinities, -0.0 and subnormals among them), random
    TERM bytes, domains stored out of order (30, 10, 20) with the index in
    DOMAIN_ID order, keys ascending with gaps, and one key twice."""
    rng = np.random.default_rng(seed)
    counts = {30: 40, 10: 25, 20: 60}
    with h5py.File(path, "w") as f:
        for kind, fields in STORED.items():
            dtype = np.dtype(fields)
            parts, index, offset = [], [], 0
            for domain, n in counts.items():
                rows = np.zeros(n, dtype)
                raw = rng.integers(0, 256, size=n * dtype.itemsize, dtype=np.uint8)
                rows = np.frombuffer(raw.tobytes(), dtype=dtype).copy()
                keys = np.cumsum(rng.integers(1, 4, size=n)) + domain * 1000
                keys[5] = keys[4]  # a key twice: the first row answers
                rows[dtype.names[0]] = keys
                rows["DOMAIN_ID"] = domain
                if "GRID" in dtype.names:
                    rows["GRID"] = rng.integers(-2**63, 2**63 - 1, size=(n, 5))
                reals = rows.view(np.uint8).reshape(n, dtype.itemsize)
                special = np.array([np.nan, np.inf, -np.inf, -0.0, 5e-324], "<f8")
                first_real = dtype.fields[dtype.names[1 if "TERM" not in dtype.names else 3]][1]
                reals[:5, first_real:first_real + 8] = special.view(np.uint8).reshape(5, 8)
                parts.append(rows)
                index.append((domain, offset, n))
                offset += n
            f.create_dataset("/KORVELD/RESULT/" + kind, data=np.concatenate(parts))
            f.create_dataset("/INDEX/KORVELD/RESULT/" + kind,
                             data=np.array(sorted(index), dtype=INDEX))


def test_values_written_by_h5py_come_back_bit_for_bit(tmp_path):
    path = str(tmp_path / "random.h5")
    write_random_file(path, 7)
    with h5py.File(path, "r") as h, resquery.open(path) as f:
        for kind in KINDS:
            stored = h["/KORVELD/RESULT/" + kind][()]
            key = stored.dtype.names[0]
            for domain in (10, 20, 30):
                keys = stored[key][stored["DOMAIN_ID"] == domain]
                ids = list(keys[::3]) + [keys[0] - 1, keys[-1] + 1, int(keys[4])]
                missing = []
                got = f.query(domain, kind, ids, missing=missing)
                expected, expected_missing = h5py_answer(path, domain, kind, ids)
                assert_same_records(got, expected)
                assert expand(missing) == expected_missing
            # The whole domain in one range: each key once, its first row.
            rows = stored[stored["DOMAIN_ID"] == 20]
            _, first = np.unique(rows[key], return_index=True)
            assert_same_records(f.query(20, kind, "0:99999"), rows[first])


# ---------------------------------------------------------------------------
# Order, duplicates and misses: as resquery prints them


@pytest.mark.parametrize("name, domain, kind, ids", [
    ("small", 2, "NODAL/DISPLACEMENT", "5 3 3 1:4"),
    ("small", 2, "ELEMENTAL/STRESS/QUAD4", "0:12"),
    ("small", 3, "NODAL/DISPLACEMENT_CPLX", "12:3"),
    ("small", 1, "ELEMENTAL/STRESS/QUAD_CN", " 7\t8  "),
    ("small", 1, "NODAL/DISPLACEMENT", "-5:2 -0 +2"),
    ("small", 2, "NODAL/DISPLACEMENT", "10:10 10 1:3 2:5 2147483647"),
    ("chunked", 17, "ELEMENTAL/STRESS/QUAD4", "1:40 20 3000:3010 8 2147483647"),
    ("chunked", 22, "NODAL/DISPLACEMENT", "2990:3100 -2147483648:-2147483640 5"),
])
def test_order_duplicates_and_misses_as_resquery_prints_them(files, name, domain, kind, ids):
    stdout, stderr = tool(files[name], domain, kind, ids)
    missing = []
    with resquery.open(files[name]) as f:
        got = f.query(domain, kind, ids, missing=missing)
    assert got[got.dtype.names[0]].tolist() == printed_keys(stdout)
    assert expand(missing) == printed_misses(stderr)


@pytest.mark.parametrize("ids, text", [
    ([3, 3, 1, 11, 2], "3 3 1 11 2"),
    ((5, 6, 7, 1), "5:7 1"),
    (range(1, 5), "1:4"),
    (np.array([9, 0, 9], dtype=np.int32), "9 0 9"),
    (np.array([4, 5, 6, 12], dtype=np.uint64), "4 5 6 12"),
    (np.arange(10, 0, -1), "10:1 10 9 8 7 6 5 4 3 2 1"),
    (4, "4"),
    (np.int16(6), "6"),
    ([], ""),
    (b"2:4", "2:4"),
])
def test_integer_sequences_ask_what_the_text_asks(files, ids, text):
    with resquery.open(files["small"]) as f:
        missing, missing_text = [], []
        got = f.query(2, "NODAL/DISPLACEMENT", ids, missing=missing)
        expected = f.query(2, "NODAL/DISPLACEMENT", text, missing=missing_text)
    assert_same_records(got, expected)
    assert expand(missing) == expand(missing_text)


def test_ids_beyond_the_tool_syntax_and_long_runs_of_misses(files):
    with resquery.open(files["small"]) as f:
        missing = []
        got = f.query(2, "DISPLACEMENT", [2**63 - 1, -2**63, 10], missing=missing)
        assert got["ID"].tolist() == [10]
        assert expand(missing) == [2**63 - 1, -2**63]
        # Two billion IDs asked, ten found: the misses stay two runs.
        missing = []
        got = f.query(2, "DISPLACEMENT", "-2147483648:2147483647", missing=missing)
        assert got["ID"].tolist() == list(range(1, 11))
        assert missing == [range(-2147483648, 1), range(11, 2147483648)]
        with pytest.raises(TypeError):
            f.query(2, "DISPLACEMENT", [1.5])
        with pytest.raises(TypeError):
            f.query(2, "DISPLACEMENT", np.array([1.0, 2.0]))
        with pytest.raises(ValueError):
            f.query(2, "DISPLACEMENT", [2**64])


# ---------------------------------------------------------------------------
# Failures: resquery's messages, nothing on standard error


def file_with_only_displacement(tmp_path):
    return make_sample(tmp_path / "only.h5", "--kind", "displacement")


def file_with_wrong_layout(tmp_path):
    path = str(tmp_path / "wrong.h5")
    with h5py.File(path, "w") as f:
        f.create_dataset("/KORVELD/RESULT/NODAL/DISPLACEMENT",
                         data=np.zeros(3, [("ID", "<i8"), ("X", "<f8")]))
        f.create_dataset("/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT",
                         data=np.array([(1, 0, 3)], INDEX))
    return path


def not_hdf5(tmp_path):
    path = tmp_path / "text.h5"
    path.write_text("not an HDF5 file\n")
    return str(path)


@pytest.mark.parametrize("make, domain, kind, error", [
    (lambda tmp: str(tmp / "none.h5"), 1, "NODAL/DISPLACEMENT", resquery.OpenError),
    (not_hdf5, 1, "NODAL/DISPLACEMENT", resquery.OpenError),
    (lambda tmp: make_sample(tmp / "s.h5"), 9, "NODAL/DISPLACEMENT", resquery.DomainNotFound),
    (file_with_only_displacement, 1, "ELEMENTAL/STRESS/QUAD4", resquery.DatasetNotFound),
    (file_with_wrong_layout, 1, "NODAL/DISPLACEMENT", resquery.ReadError),
])
def test_failures_carry_what_resquery_prints(tmp_path, capfd, make, domain, kind, error):
    path = make(tmp_path)
    _, stderr = tool(path, domain, kind, "1 2")
    capfd.readouterr()
    with pytest.raises(error) as raised:
        with resquery.open(path) as f:
            f.query(domain, kind, "1 2")
    e = raised.value
    assert isinstance(e, resquery.Error)
    # What resquery prints on standard error: the library's diagnostics, then
    # its message line.
    assert stderr == e.diagnostics + str(e) + "\n"
    assert capfd.readouterr().err == ""


def test_other_failures(files, capfd):
    with pytest.raises(resquery.UnknownResultType) as raised:
        with resquery.open(files["small"]) as f:
            f.query(1, "displacement", "1")
    assert str(raised.value) == ("result_type is one of NODAL/DISPLACEMENT, "
                                 "NODAL_DISPLACEMENT_CPLX, ELEMENTAL/STRESS/QUAD_CN and "
                                 "ELEMENTAL/STRESS/QUAD4")
    assert f.closed
    with pytest.raises(resquery.ClosedFileError):
        f.query(1, "NODAL/DISPLACEMENT", "1")
    with pytest.raises(resquery.ClosedFileError):
        f.domains("QUAD4")
    f.close()  # twice is fine
    assert capfd.readouterr().err == ""


def test_errors_survive_pickling(tmp_path):
    with pytest.raises(resquery.OpenError) as raised:
        resquery.open(str(tmp_path / "none.h5"))
    e = pickle.loads(pickle.dumps(raised.value))
    assert type(e) is resquery.OpenError
    assert str(e) == "Cannot open hdf5 file %s" % (tmp_path / "none.h5")
    assert e.diagnostics == raised.value.diagnostics and "H5Fopen" in e.diagnostics


# ---------------------------------------------------------------------------
# The index and the time history


def test_domains_is_the_index(files):
    for name in files:
        with h5py.File(files[name], "r") as h, resquery.open(files[name]) as f:
            for kind in KINDS:
                stored = h["/INDEX/KORVELD/RESULT/" + kind][()]
                got = f.domains(kind)
                assert got.dtype == np.dtype(INDEX)
                assert got.tobytes() == stored.tobytes()


@pytest.mark.parametrize("kind", KINDS)
def test_history_is_the_loop_over_the_domains(files, kind):
    ids = "3002 5 8 1 3002 2999:3003"
    with resquery.open(files["chunked"]) as f:
        domains = f.domains(kind)["DOMAIN_ID"].tolist()
        missing = {}
        got = f.history(kind, ids, missing=missing)
        loop, loop_missing = [], {}
        for d in domains:
            m = []
            loop.append(f.query(d, kind, ids, missing=m))
            if m:
                loop_missing[d] = m
        assert_same_records(got, np.concatenate(loop))
        assert {d: expand(m) for d, m in missing.items()} == \
            {d: expand(m) for d, m in loop_missing.items()}
        assert sorted(set(got["DOMAIN_ID"].tolist())) == domains
        # Domains given: in the order given.
        got = f.history(kind, ids, domains=[17, 7])
        assert_same_records(got, np.concatenate([f.query(17, kind, ids), f.query(7, kind, ids)]))
        with pytest.raises(resquery.DomainNotFound):
            f.history(kind, ids, domains=[7, 8])


# ---------------------------------------------------------------------------
# A URL through nginx


def test_url_answers_as_the_local_file(files, nginx, capfd):
    url = nginx.url(files["chunked"])
    with resquery.open(url) as remote, resquery.open(files["chunked"]) as local:
        for kind in KINDS:
            m_remote, m_local = [], []
            got = remote.query(12, kind, "1:20 3002 8", missing=m_remote)
            assert_same_records(got, local.query(12, kind, "1:20 3002 8", missing=m_local))
            assert m_remote == m_local
            assert_same_records(remote.history(kind, "5 11"), local.history(kind, "5 11"))
    missing_url = nginx.base + "/none.h5"
    _, stderr = tool(missing_url, 1, "NODAL/DISPLACEMENT", "1")
    capfd.readouterr()
    with pytest.raises(resquery.OpenError) as raised:
        resquery.open(missing_url)
    assert str(raised.value) == ("Cannot open hdf5 file %s\n%s: the server answered HTTP 404"
                                 % (missing_url, missing_url))
    assert stderr == str(raised.value) + "\n"
    assert capfd.readouterr().err == ""


# ---------------------------------------------------------------------------
# One process with h5py, threads


@pytest.mark.parametrize("first, second", [("h5py", "resquery"), ("resquery", "h5py")])
def test_h5py_and_resquery_in_one_process(files, first, second):
    script = (
        "import %s, %s, sys\n"
        "import numpy as np\n"
        "path = sys.argv[1]\n"
        "with h5py.File(path, 'r') as h:\n"
        "    stored = h['/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN'][1000:1003]\n"
        "with resquery.open(path) as f:\n"
        "    got = f.query(12, 'QUAD_CN', stored['EID'])\n"
        "with h5py.File(path, 'r') as h:\n"
        "    again = h['/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN'][1000:1003]\n"
        "assert got.tobytes() == stored.tobytes() == again.tobytes()\n"
        "print('same')\n" % (first, second))
    done = subprocess.run([sys.executable, "-c", script, files["chunked"]], capture_output=True,
                          text=True)
    assert (done.returncode, done.stdout, done.stderr) == (0, "same\n", "")


def test_threads_share_the_library(files):
    kinds = KINDS * 2
    with resquery.open(files["chunked"]) as f:
        expected = [f.history(kind, "1:3100").tobytes() for kind in kinds]
    results, errors = [None] * len(kinds), []
    shared = resquery.open(files["chunked"])

    def work(i):
        try:
            for _ in range(5):
                with resquery.open(files["chunked"]) as own:
                    results[i] = own.history(kinds[i], "1:3100").tobytes()
                assert shared.history(kinds[i], "1:3100").tobytes() == expected[i]
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(kinds))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    shared.close()
    assert errors == []
    assert results == expected


def test_short_questions_from_more_threads_than_cores(files):
    # Threads asking short questions of files of their own hand the GIL to
    # one another; with eight of them on one core, and a thread running
    # Python of its own beside them, every answer is still the one asked
    # alone, and every thread gets through.
    script = (
        "import os, random, sys, threading\n"
        "os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})\n"
        "import resquery\n"
        "path, name = sys.argv[1], 'NODAL/DISPLACEMENT'\n"
        "rng = random.Random(7)\n"
        "asked = [[(rng.choice([7, 12, 17, 22]), [rng.randrange(1, 3100) for _ in range(3)])\n"
        "          for _ in range(300)] for _ in range(8)]\n"
        "with resquery.open(path) as f:\n"
        "    alone = [[f.query(d, name, ids).tobytes() for d, ids in a] for a in asked]\n"
        "got, stop = [None] * 8, threading.Event()\n"
        "def busy():\n"
        "    n = 0\n"
        "    while not stop.is_set():\n"
        "        n += 1\n"
        "def ask(k):\n"
        "    with resquery.open(path) as f:\n"
        "        got[k] = [f.query(d, name, ids).tobytes() for d, ids in asked[k]]\n"
        "spinner = threading.Thread(target=busy)\n"
        "spinner.start()\n"
        "threads = [threading.Thread(target=ask, args=(k,)) for k in range(8)]\n"
        "for t in threads: t.start()\n"
        "for t in threads: t.join()\n"
        "stop.set()\n"
        "spinner.join()\n"
        "assert got == alone\n"
        "assert sum(len(b) for a in alone for b in a) > 0\n"
        "print('same')\n")
    done = subprocess.run([sys.executable, "-c", script, files["chunked"]], capture_output=True,
                          text=True, timeout=300)
    assert (done.returncode, done.stdout, done.stderr) == (0, "same\n", "")


def test_a_file_closed_while_threads_query_it(files):
    # Each query before the close answers in full, each one after raises
    # ClosedFileError; nothing else happens, whenever the close comes.
    name = "ELEMENTAL/STRESS/QUAD_CN"
    with resquery.open(files["chunked"]) as f:
        expected = f.history(name, "1:3100").tobytes()
    for _ in range(3):
        shared = resquery.open(files["chunked"])
        started = threading.Barrier(5)
        outcomes, errors = [], []

        def work():
            started.wait()
            try:
                while True:
                    try:
                        got = shared.history(name, "1:3100").tobytes()
                    except resquery.ClosedFileError:
                        outcomes.append("closed")
                        return
                    outcomes.append(got == expected)
            except Exception as e:  # reported below
                errors.append(e)

        threads = [threading.Thread(target=work) for _ in range(4)]
        for t in threads:
            t.start()
        started.wait()
        shared.close()
        for t in threads:
            t.join()
        assert errors == []
        assert outcomes.count("closed") == 4
        assert all(o is True for o in outcomes if o != "closed")
        with pytest.raises(resquery.ClosedFileError):
            shared.query(7, name, "5")


def test_record_dtype_is_the_stored_type():
    for kind, fields in STORED.items():
        assert resquery.record_dtype(kind) == np.dtype(fields)
        assert resquery.record_dtype("/KORVELD/RESULT/" + kind) == np.dtype(fields)
    assert resquery.index_dtype == np.dtype(INDEX)


# ---------------------------------------------------------------------------
# The dataset a result type names


def write_selection_file(path, other):
    """Displacements at NODAL/A (a subgroup that sorts first), NODAL itself,
    NODAL/LC1 and NODAL/LC2, each with its index and keys of its own in
    domain 2; soft links at NODAL/SOFT and external links at NODAL/EXT; QUAD4
    stresses, and strains of another record type at ELEMENTAL/STRAIN/QUAD4."""
    def rows(kind, layout, domains):
        records, index = [], []
        for domain, first, count, step in domains:
            index.append((domain, len(records), count))
            for k in range(count):
                key = first + k * step
                r = np.zeros(1, STORED.get(kind, layout))[0]
                r[0] = key
                for name in r.dtype.names[1:-1]:
                    r[name] = key + 0.5
                r["DOMAIN_ID"] = domain
                records.append(r)
        return np.array(records, STORED.get(kind, layout)), np.array(index, INDEX)

    def write(f, name, kind, domains, layout=None):
        data, index = rows(kind, layout, domains)
        f["/KORVELD/RESULT/" + name] = data
        f["/INDEX/KORVELD/RESULT/" + name] = index

    d = "NODAL/DISPLACEMENT"
    with h5py.File(other, "w") as f:
        write(f, "NODAL/DISPLACEMENT", d, [(2, 10, 3, 1)])
    with h5py.File(path, "w") as f:
        write(f, "NODAL/A/DISPLACEMENT", d, [(1, 1, 4, 1), (2, 1, 4, 1)])
        write(f, "NODAL/DISPLACEMENT", d, [(1, 1, 2, 1), (2, 2, 4, 1)])
        write(f, "NODAL/LC1/DISPLACEMENT", d, [(1, 1, 3, 1), (2, 1, 3, 3)])
        write(f, "NODAL/LC2/DISPLACEMENT", d, [(1, 1, 5, 1), (2, 1, 4, 2), (3, 1, 2, 1)])
        for tree in ("/KORVELD/RESULT/NODAL/", "/INDEX/KORVELD/RESULT/NODAL/"):
            f[tree + "SOFT/DISPLACEMENT"] = h5py.SoftLink(tree + "LC2/DISPLACEMENT")
            f[tree + "EXT/DISPLACEMENT"] = h5py.ExternalLink(other, tree + "DISPLACEMENT")
        write(f, "ELEMENTAL/STRESS/QUAD4", "ELEMENTAL/STRESS/QUAD4", [(1, 1, 3, 1), (2, 1, 3, 1)])
        strain = [("EID", "<i8"), ("EXX", "<f8"), ("EYY", "<f8"), ("EXY", "<f8"),
                  ("DOMAIN_ID", "<i8")]
        write(f, "ELEMENTAL/STRAIN/QUAD4", None, [(1, 1, 3, 1), (2, 1, 3, 1)], strain)


def not_found(path):
    return "No dataset with name %s was found" % path


# result type: the dataset answered (relative to /KORVELD/RESULT/), or the
# exception and its message (docs/queries.md has the same table).
SELECTION = [
    ("NODAL/DISPLACEMENT", "NODAL/DISPLACEMENT"),
    ("/KORVELD/RESULT/NODAL/DISPLACEMENT", "NODAL/DISPLACEMENT"),
    ("ELEMENTAL/STRESS/QUAD4", "ELEMENTAL/STRESS/QUAD4"),
    ("/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT", "NODAL/LC1/DISPLACEMENT"),
    ("/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT", "NODAL/LC2/DISPLACEMENT"),
    ("NODAL/LC2/DISPLACEMENT", "NODAL/LC2/DISPLACEMENT"),
    ("/KORVELD/RESULT/NODAL/A/DISPLACEMENT", "NODAL/A/DISPLACEMENT"),
    # Of none of the four kinds: read through the file's own record type.
    ("/KORVELD/RESULT/ELEMENTAL/STRAIN/QUAD4", "ELEMENTAL/STRAIN/QUAD4"),
    ("ELEMENTAL/STRAIN/QUAD4", "ELEMENTAL/STRAIN/QUAD4"),
] + [(path, (resquery.DatasetNotFound, not_found(path))) for path in [
    "/KORVELD/RESULT/NODAL/SOFT/DISPLACEMENT",
    "/KORVELD/RESULT/NODAL/EXT/DISPLACEMENT",
    "/KORVELD/RESULT/NOPE/DISPLACEMENT",
    "/KORVELD/RESULT/NODAL/DISPLACEMENT/",
    "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4_CN",
    "/KORVELD/RESULT/NODAL/LC1",
    "/KORVELD/RESULT/NODAL/VELOCITY",
]] + [
    ("NODAL/SOFT/DISPLACEMENT", "NODAL/DISPLACEMENT"),
    ("NODAL_DISPLACEMENT", "NODAL/DISPLACEMENT"),
    ("NODAL/VELOCITY", (resquery.UnknownResultType, None)),
]


@pytest.fixture(scope="module")
def selection_file(tmp_path_factory):
    d = tmp_path_factory.mktemp("selection")
    path = str(d / "selection.h5")
    write_selection_file(path, str(d / "other.h5"))
    return path


@pytest.mark.parametrize("result_type, answer", SELECTION)
def test_a_result_type_answers_the_dataset_it_names(selection_file, capfd, result_type, answer):
    ids = list(range(1, 8))
    with resquery.open(selection_file) as f:
        if isinstance(answer, str):
            missing = []
            got = f.query(2, result_type, ids, missing=missing)
            expected, expected_missing = h5py_answer(selection_file, 2, answer, ids)
            assert_same_records(got, expected)
            assert expand(missing) == expected_missing
            with h5py.File(selection_file, "r") as h:
                index = h["/INDEX/KORVELD/RESULT/" + answer][()]
            assert f.domains(result_type).tobytes() == index.tobytes()
        else:
            error, message = answer
            for call in (lambda: f.query(2, result_type, ids),
                         lambda: f.history(result_type, ids),
                         lambda: f.domains(result_type)):
                with pytest.raises(error) as raised:
                    call()
                if message is not None:
                    assert str(raised.value) == message
    assert capfd.readouterr().err == ""


def test_query_and_history_of_a_load_case_are_its_rows(selection_file):
    lc2 = "/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT"
    ids = "1:7"
    with resquery.open(selection_file) as f:
        missing = {}
        history = f.history(lc2, ids, missing=missing)
        loop = []
        for domain in (1, 2, 3):
            expected, _ = h5py_answer(selection_file, domain, "NODAL/LC2/DISPLACEMENT",
                                      list(range(1, 8)))
            assert_same_records(f.query(domain, lc2, ids), expected)
            loop.append(expected)
        assert_same_records(history, np.concatenate(loop))
        assert {d: expand(m) for d, m in missing.items()} == \
            {1: [6, 7], 2: [2, 4, 6], 3: [3, 4, 5, 6, 7]}
        # LC1 has no domain 3.
        with pytest.raises(resquery.DomainNotFound):
            f.query(3, "/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT", ids)


# ---------------------------------------------------------------------------
# A server that fails after the open

def _standin(root, fail_after, work):
    """The S3 stand-in of the C++ tests, anonymous, answering 503 SlowDown
    to every request after the first `fail_after`; its URL base and log."""
    if subprocess.run(["/usr/bin/python3", "-c", "import botocore.auth"],
                      capture_output=True).returncode != 0:
        pytest.skip("botocore is not installed")
    script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "remote",
                          "s3_standin.py")
    port_file, log = os.path.join(work, "port"), os.path.join(work, "requests.log")
    proc = subprocess.Popen(["/usr/bin/python3", script, "--root", root, "--port-file", port_file,
                             "--log", log, "--fail-after", str(fail_after)],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(400):
        if os.path.exists(port_file) or proc.poll() is not None:
            break
        time.sleep(0.025)
    if not os.path.exists(port_file):
        proc.kill()
        raise RuntimeError("the S3 stand-in did not start")
    with open(port_file) as f:
        return proc, "http://127.0.0.1:%d" % int(f.read()), log


def test_a_failure_after_the_open_is_a_read_error_naming_the_url(files, tmp_path, monkeypatch):
    for name in ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN",
                 "AWS_ENDPOINT_URL", "RESQUERY_REMOTE_TIMEOUT"):
        monkeypatch.delenv(name, raising=False)
    root = tmp_path / "root"
    (root / "bucket").mkdir(parents=True)
    shutil.copy(files["chunked"], root / "bucket" / "chunked.h5")
    # How many requests the open takes: after those, every one fails.
    (tmp_path / "count").mkdir()
    proc, base, log = _standin(str(root), -1, str(tmp_path / "count"))
    try:
        with resquery.open(base + "/bucket/chunked.h5"):
            pass
        with open(log) as f:
            opened = len(f.read().splitlines())
    finally:
        proc.kill()
        proc.wait()
    (tmp_path / "fail").mkdir()
    proc, base, log = _standin(str(root), opened, str(tmp_path / "fail"))
    try:
        url = base + "/bucket/chunked.h5"
        with resquery.open(url) as f:
            with pytest.raises(resquery.ReadError) as raised:
                f.query(7, "NODAL/DISPLACEMENT", [5, 8])
        assert isinstance(raised.value, resquery.Error)
        assert ("Remote read failed: %s: the server answered HTTP 503 (SlowDown) (3 attempts)"
                % url) in str(raised.value)
    finally:
        proc.kill()
        proc.wait()


def shuffled_copy(source, path):
    """`source` again with its displacement rows in chunks of 4 rows,
    shuffled and then deflated: a pipeline the library reads itself."""
    rows = "KORVELD/RESULT/NODAL/DISPLACEMENT"
    with h5py.File(source, "r") as s, h5py.File(path, "w") as d:
        def copy(name, obj):
            if not isinstance(obj, h5py.Dataset):
                return
            if name == rows:
                d.create_dataset(name, data=obj[()], chunks=(4,), maxshape=(None,), shuffle=True,
                                 compression="gzip")
            else:
                d.create_dataset(name, data=obj[()])
        s.visititems(copy)


@pytest.mark.parametrize("pipeline", ["deflate", "shuffle and deflate"])
def test_a_cyclic_chunk_index_is_a_read_error_locally_and_over_http(files, nginx, pipeline):
    # 100 chunks of 4 rows: an index of two levels, its root the one node of
    # level 1; its first child made the root itself. The library's lookup
    # would recurse until the stack ends; the tool refuses the dataset,
    # whether it inflates the chunks itself or the library reads them.
    folder = os.path.dirname(files["small"])
    path = os.path.join(folder, "cyclic-%s.h5" % pipeline.replace(" ", "-"))
    written = path if pipeline == "deflate" else path + ".deflate"
    make_sample(written, "--kind", "displacement", "--domains", 1, "--rows-per-domain", 400,
                "--chunk-rows", 4)
    if written != path:
        shuffled_copy(written, path)
    with open(path, "rb") as f:
        data = bytearray(f.read())
    root = data.find(b"TREE\x01\x01")
    assert root > 0 and data.find(b"TREE\x01\x01", root + 1) < 0
    data[root + 48:root + 56] = root.to_bytes(8, "little")
    with open(path, "wb") as f:
        f.write(data)
    for name in (path, nginx.url(path)):
        with resquery.open(name) as f:
            with pytest.raises(resquery.ReadError) as raised:
                f.query(1, "NODAL/DISPLACEMENT", [1, 2, 399])
        assert ("Cannot read dataset /KORVELD/RESULT/NODAL/DISPLACEMENT: its chunk index is "
                "damaged (the node at %s is reached twice)" % hex(root)) in str(raised.value)
