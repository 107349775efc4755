"""What the package takes and refuses: ID strings read as resquery-batch
reads them (every number a whole signed decimal 64-bit integer), arguments
of the wrong type, the exceptions' tree, the version and the docstrings."""

import collections
import inspect
import json
import pickle
import re
import subprocess

import h5py
import numpy as np
import pytest

import resquery
from conftest import program

EDGE = 2**63
INDEX = [("DOMAIN_ID", "<i8"), ("ROW_OFFSET", "<i8"), ("ROW_COUNT", "<i8")]


@pytest.fixture(scope="module")
def edges(tmp_path_factory):
    """Displacements in domains -2^63 (keys -2^63, -2^63 + 1), 5 (keys 1..5)
    and 2^63 - 1 (keys 2^63 - 2, 2^63 - 1)."""
    path = str(tmp_path_factory.mktemp("edges") / "edges.h5")
    dtype = resquery.record_dtype("NODAL/DISPLACEMENT")
    domains = [(-EDGE, [-EDGE, -EDGE + 1]), (5, [1, 2, 3, 4, 5]), (EDGE - 1, [EDGE - 2, EDGE - 1])]
    rows, index = [], []
    for domain, keys in domains:
        index.append((domain, len(rows), len(keys)))
        rows += [(k, [0.5] * 6, domain) for k in keys]
    with h5py.File(path, "w") as f:
        f.create_dataset("/KORVELD/RESULT/NODAL/DISPLACEMENT", data=np.array(rows, dtype))
        f.create_dataset("/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT", data=np.array(index, INDEX))
    return path


# (ids text, the IDs found, the runs missing) or (ids text, the message of the ValueError)
ID_STRINGS = [
    ("+3", [3], []),
    ("-0", [], [range(0, 1)]),
    ("", [], []),
    (" \t1  2\n", [1, 2], []),
    ("4:1", [], []),
    ("2147483648", [], [range(2147483648, 2147483649)]),
    ("9223372036854775806:9223372036854775807", [], [range(EDGE - 2, EDGE)]),
    ("-9223372036854775808:1", [1], [range(-EDGE, 1)]),
    ("1e3", "in ids, '1e3' is not a signed decimal integer"),
    ("2x", "in ids, '2x' is not a signed decimal integer"),
    ("x2", "in ids, 'x2' is not a signed decimal integer"),
    ("1 2 ;", "in ids, ';' is not a signed decimal integer"),
    ("\u0663", "in ids, '\u0663' is not a signed decimal integer"),
    ("\u0661:3", "in ids, '\u0661:3' is not a signed decimal integer"),
    ("1\u00a02", "in ids, '1\u00a02' is not a signed decimal integer"),
    ("9223372036854775808", "in ids, '9223372036854775808' is beyond the signed 64-bit range"),
    ("18446744073709551616", "in ids, '18446744073709551616' is beyond the signed 64-bit range"),
    (":5", "in ids, ':5' is a range with an empty bound"),
    ("1:4:6", "in ids, '1:4:6' is not a signed decimal integer"),
    ("7\x1b[2J", "in ids, '7\\x1b[2J' is not a signed decimal integer"),
]


@pytest.mark.parametrize("case", ID_STRINGS, ids=lambda c: repr(c[0]))
def test_id_strings_are_taken_exactly_or_refused_with_their_token(edges, case):
    with resquery.open(edges) as f:
        if len(case) == 2:
            with pytest.raises(ValueError) as raised:
                f.query(5, "NODAL/DISPLACEMENT", case[0])
            assert str(raised.value) == case[1]
            return
        text, found, missing_runs = case
        missing = []
        got = f.query(5, "NODAL/DISPLACEMENT", text, missing=missing)
        assert got["ID"].tolist() == found
        assert missing == missing_runs
        # The same question as bytes.
        assert f.query(5, "NODAL/DISPLACEMENT", text.encode()).tobytes() == got.tobytes()


def test_domains_and_ids_at_the_64_bit_edges(edges):
    with resquery.open(edges) as f:
        top = f.query(EDGE - 1, "NODAL/DISPLACEMENT", [EDGE - 2, EDGE - 1])
        assert top["ID"].tolist() == [EDGE - 2, EDGE - 1]
        assert top["DOMAIN_ID"].tolist() == [EDGE - 1] * 2
        bottom = f.query(-EDGE, "NODAL/DISPLACEMENT", np.array([-EDGE, -EDGE + 1], np.int64))
        assert bottom["ID"].tolist() == [-EDGE, -EDGE + 1]
        both = f.history("NODAL/DISPLACEMENT", "-9223372036854775808 9223372036854775807",
                         domains=[EDGE - 1, -EDGE])
        assert both["ID"].tolist() == [EDGE - 1, -EDGE]
        with pytest.raises(ValueError):
            f.query(EDGE, "NODAL/DISPLACEMENT", "1")
        with pytest.raises(ValueError):
            f.query(5, "NODAL/DISPLACEMENT", [-EDGE - 1])


@pytest.mark.parametrize("ids, runs", [
    ("20:23 24 25 3 6 7:9", [(20, 25), (6, 9)]),
    ("7 3 8", [(7, 7), (8, 8)]),          # a record found ends a run
    ("9 8 10", [(9, 9), (8, 8), (10, 10)]),
    ("-9223372036854775808:0 9223372036854775806:9223372036854775807",
     [(-EDGE, 0), (EDGE - 2, EDGE - 1)]),
])
def test_runs_of_misses_are_those_of_json_lines(edges, tmp_path, ids, runs):
    """The same IDs missed give the same runs in Python and in
    resquery-batch's JSON lines: 20:23 24 25 is one run."""
    questions = tmp_path / "q"
    questions.write_text("5 NODAL/DISPLACEMENT %s\n5 NODAL/DISPLACEMENT %s\n" % (ids, ids))
    out = subprocess.run([program("resquery-batch"), "--format", "jsonl", edges, str(questions)],
                         check=True, capture_output=True, text=True).stdout
    batch = [tuple(line["missing"]) for line in map(json.loads, out.splitlines())
             if "missing" in line]
    with resquery.open(edges) as f:
        missing = []
        f.query(5, "NODAL/DISPLACEMENT", ids, missing=missing)
    assert [(r.start, r.stop - 1) for r in missing] == runs
    assert batch == runs + runs  # a question's runs end with it


@pytest.mark.parametrize("call, message", [
    (lambda f: f.query("2", "DISPLACEMENT", "1"), "domain must be an integer, not str"),
    (lambda f: f.query(True, "DISPLACEMENT", "1"), "domain must be an integer, not bool"),
    (lambda f: f.query(2.0, "DISPLACEMENT", "1"), "domain must be an integer, not float"),
    (lambda f: f.query(2, 4, "1"), "result_type must be a str, not int"),
    (lambda f: f.query(2, "DISPLACEMENT", 1.5), "ids must be an ID list text, an integer or a "
                                                "sequence of integers, not float"),
    (lambda f: f.query(2, "DISPLACEMENT", True), "ids must be integers, not bool"),
    (lambda f: f.query(2, "DISPLACEMENT", [1, True]), "ids must be integers, not bool"),
    (lambda f: f.query(2, "DISPLACEMENT", ["1"]), "ids must be integers, not str"),
    (lambda f: f.query(2, "DISPLACEMENT", np.array([True, False])),
     "ids must be integers, not an array of dtype bool"),
    (lambda f: f.query(2, "DISPLACEMENT", np.array([[1, 2], [3, 4]])),
     "ids must be a 1-D array, not one of 2 dimensions"),
    (lambda f: f.query(2, "DISPLACEMENT", "1", missing=set()),
     "missing must have an append method (a list), not set"),
    (lambda f: f.history("DISPLACEMENT", "1", missing=[]),
     "missing must be a dict (or None), not list"),
    (lambda f: f.history("DISPLACEMENT", "1", domains="2"),
     "domains must be an integer, not str"),
    (lambda f: f.history("DISPLACEMENT", "1", domains=2.5),
     "domains must be an integer or a sequence of integers, not float"),
    (lambda f: f.domains(None), "result_type must be a str, not NoneType"),
    (lambda f: resquery.record_dtype(b"QUAD4"), "result_type must be a str, not bytes"),
    (lambda f: resquery.open(3), "h5_file must be a str or os.PathLike, not int"),
    (lambda f: resquery.frame([1, 2]), "records must be a numpy structured array, not list"),
])
def test_arguments_of_the_wrong_type_raise_a_short_type_error(files, call, message):
    with resquery.open(files["small"]) as f:
        with pytest.raises(TypeError) as raised:
            call(f)
    assert str(raised.value) == message


def test_missing_takes_anything_with_append(files):
    with resquery.open(files["small"]) as f:
        runs = collections.deque()
        f.query(2, "NODAL/DISPLACEMENT", "9:12", missing=runs)
        assert list(runs) == [range(11, 13)]
        by_domain = collections.defaultdict(list)
        f.history("NODAL/DISPLACEMENT", "11", domains=[1, 2], missing=by_domain)
        assert dict(by_domain) == {1: [range(11, 12)], 2: [range(11, 12)]}


def test_the_exceptions_are_one_tree(tmp_path):
    assert issubclass(resquery.OpenError, OSError)
    assert issubclass(resquery.ReadError, resquery.OpenError)
    for name in ("OpenError", "ReadError", "DomainNotFound", "DatasetNotFound",
                 "UnknownResultType", "ClosedFileError"):
        assert issubclass(getattr(resquery, name), resquery.Error)
    with pytest.raises(OSError) as raised:
        resquery.open(str(tmp_path / "none.h5"))
    e = raised.value
    assert type(e) is resquery.OpenError
    # One line of message; the library's lines stay in .diagnostics.
    assert str(e) == "Cannot open hdf5 file %s" % (tmp_path / "none.h5")
    assert "H5Fopen" in e.diagnostics
    again = pickle.loads(pickle.dumps(e))
    assert (type(again), str(again), again.diagnostics) == (type(e), str(e), e.diagnostics)


def test_the_version_is_the_programs(files):
    out = subprocess.run([program("resquery"), "--version"], check=True, capture_output=True,
                         text=True).stdout
    assert out.splitlines()[0] == "resquery " + resquery.__version__
    assert re.fullmatch(r"\d+\.\d+\.\d+", resquery.__version__)


def public_callables():
    yield resquery.open
    yield resquery.frame
    yield resquery.record_dtype
    yield resquery.File
    for name, member in vars(resquery.File).items():
        if not name.startswith("_") and callable(member):
            yield member
    from resquery import dask
    yield dask.query_files
    yield dask.query_frame


@pytest.mark.parametrize("function", list(public_callables()),
                         ids=lambda f: getattr(f, "__name__", repr(f)))
def test_every_public_function_has_a_numpy_docstring(function):
    doc = inspect.getdoc(function)
    assert doc, function
    for section in ("Parameters", "Returns", "Examples"):
        if (function is resquery.File and section == "Returns") or (
                function is resquery.File.close and section == "Parameters"):
            continue
        assert "\n%s\n%s\n" % (section, "-" * len(section)) in doc, (function, section)


def test_runs_of_misses_where_the_keys_descend(tmp_path):
    """A domain whose keys are not in order finds each ID missing by itself;
    the runs are still those of JSON lines: 5:8 is one."""
    path = str(tmp_path / "descending.h5")
    dtype = resquery.record_dtype("NODAL/DISPLACEMENT")
    rows = np.array([(k, [1.0] * 6, 1) for k in (4, 3, 2, 1)], dtype)
    with h5py.File(path, "w") as f:
        f.create_dataset("/KORVELD/RESULT/NODAL/DISPLACEMENT", data=rows)
        f.create_dataset("/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT",
                         data=np.array([(1, 0, 4)], INDEX))
    with resquery.open(path) as f:
        missing = []
        f.query(1, "NODAL/DISPLACEMENT", "5:8 20:23 24 25", missing=missing)
    assert missing == [range(5, 9), range(20, 26)]
    questions = tmp_path / "q"
    questions.write_text("1 NODAL/DISPLACEMENT 5:8 20:23 24 25\n")
    out = subprocess.run([program("resquery-batch"), "--format", "jsonl", path, str(questions)],
                         check=True, capture_output=True, text=True).stdout
    assert [json.loads(line)["missing"] for line in out.splitlines()] == [[5, 8], [20, 25]]
