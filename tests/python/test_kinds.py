"""Results of record types the file defines itself, written by h5py: the
values resquery-batch gives in JSON lines and the records Python gives equal
h5py's bit for bit, over the file itself and through nginx; File.kinds lists
them all; a dataset that cannot be read is named with its reason."""

import json
import os
import subprocess

import h5py
import numpy as np
import pytest

import resquery
from conftest import program

INDEX = np.dtype([("DOMAIN_ID", "<i8"), ("ROW_OFFSET", "<i8"), ("ROW_COUNT", "<i8")])

# Each kind: its path below /KORVELD/RESULT/, its record type, the options of
# create_dataset, and its domains as (domain, rows).
KINDS = [
    ("NODAL/VELOCITY", np.dtype([("ID", "<i4"), ("VX", "<f4"), ("VY", "<f4")]), {},
     [(1, 5), (2, 4)]),
    ("ELEMENTAL/FORCE/BAR", np.dtype([("EID", "<i8"), ("F", "<f8", (2, 3)), ("N", "<u2", (2,))]),
     {}, [(1, 3)]),
    ("ELEMENTAL/STRESS/TAGGED", np.dtype([("EID", "<i8"), ("TAG", "S6"), ("S", "<f8")]), {},
     [(3, 4)]),
    ("NODAL/ACCELERATION", np.dtype([("ID", ">i8"), ("A", ">f8", (3,)), ("L", ">i2"), ("G", ">f4")]),
     {}, [(1, 6)]),
    ("ELEMENTAL/STRAIN/HEXA", np.dtype([("EID", "<u4"), ("E", "<f4", (6,)), ("T", "i1")]),
     {"chunks": (4,), "compression": "gzip"}, [(1, 9), (2, 7)]),
    ("ELEMENTAL/STRAIN/SUBCASE_2/QUAD4",
     np.dtype([("EID", "<i8"), ("EXX", "<f8"), ("EYY", "<f8"), ("DOMAIN_ID", "<i8")]),
     {"chunks": (3,), "compression": "gzip"}, [(1, 4), (5, 3)]),
]

SPECIAL = [0.0, -0.0, np.inf, -np.inf, 1e-310, 3.4028235e38, 0.1, -2.5, 1 / 3.0, 1e300]
TEXTS = [b"", b"a", b"a,b", b'q"t', b"\x1b[31m", b"\xe9t\xe9", b"ab\x00cd", b"sixsix"]


def rows_of(dtype, domains):
    n = sum(count for _, count in domains)
    rows = np.zeros(n, dtype=dtype)
    row = 0
    for domain, count in domains:
        for k in range(count):
            r = rows[row]
            for f, name in enumerate(dtype.names):
                base = dtype[name].base
                if f == 0:
                    r[name] = 2 * k + 1  # keys 1, 3, 5...: the even IDs miss
                    continue
                size = int(np.prod(dtype[name].shape)) if dtype[name].shape else 1
                values = []
                for i in range(size):
                    j = row * 7 + f * 3 + i
                    if base.kind == "f":
                        values.append(SPECIAL[j % len(SPECIAL)])
                    elif base.kind in "iu":
                        info = np.iinfo(base)
                        values.append([info.min, info.max, 0, -1 if base.kind == "i" else 1,
                                       domain][j % 5])
                    else:
                        values.append(TEXTS[j % len(TEXTS)][: base.itemsize])
                with np.errstate(over="ignore"):
                    r[name] = np.array(values, dtype=base).reshape(dtype[name].shape) \
                        if dtype[name].shape else np.array(values[0], dtype=base)
            row += 1
    return rows


@pytest.fixture(scope="module")
def kinds_file(files):
    # Beside the session's files, where nginx serves them.
    path = os.path.join(os.path.dirname(files["small"]), "kinds.h5")
    with h5py.File(path, "w") as f:
        for name, dtype, options, domains in KINDS:
            f.create_dataset("/KORVELD/RESULT/" + name, data=rows_of(dtype, domains), **options)
            index, offset = [], 0
            for domain, count in domains:
                index.append((domain, offset, count))
                offset += count
            f.create_dataset("/INDEX/KORVELD/RESULT/" + name, data=np.array(index, dtype=INDEX))
        vlen = np.dtype([("EID", "<i8"), ("E", h5py.vlen_dtype(np.float64))])
        f.create_dataset("/KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY", (2,), dtype=vlen)
        f.create_dataset("/INDEX/KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY",
                         data=np.array([(1, 0, 2)], dtype=INDEX))
    return path


def batch_json(source, questions):
    r = subprocess.run([program("resquery-batch"), "--format", "jsonl", source, "-"],
                       input="".join(questions), capture_output=True, text=True)
    assert r.returncode == 0, r.stderr
    return [json.loads(line) for line in r.stdout.splitlines()]


def same_bits(value, stored):
    """A JSON value equal to a stored element, bit for bit: reals by their
    bits at the element's width (NaN as NaN: JSON carries no payload), texts
    by their bytes up to the first NUL."""
    base = stored.dtype
    if base.kind == "f":
        if np.isnan(stored):
            return value != value
        return np.array(value, dtype=base).tobytes() == stored.tobytes()
    if base.kind == "S":
        return value.encode("latin-1") == bytes(stored).split(b"\x00")[0]
    return value == int(stored)


@pytest.mark.parametrize("where", ["local", "http"])
def test_each_kind_in_json_lines_is_what_h5py_reads(kinds_file, nginx, where):
    source = kinds_file if where == "local" else nginx.url(kinds_file)
    with h5py.File(kinds_file, "r") as f:
        for name, dtype, _, domains in KINDS:
            stored = f["/KORVELD/RESULT/" + name][...]
            asked = ["%d %s 0:%d\n" % (d, name, 2 * count) for d, count in domains]
            lines = batch_json(source, asked)
            row = 0
            got = iter(lines)
            for domain, count in domains:
                for k in range(count):
                    line = next(got)
                    while "missing" in line:
                        line = next(got)
                    assert line["domain"] == domain
                    assert line["kind"] == "/KORVELD/RESULT/" + name
                    record = stored[row]
                    assert list(line)[2:] == list(dtype.names), name
                    for field in dtype.names:
                        want = np.atleast_1d(record[field]).ravel()
                        value = line[field]
                        values = np.ravel(value).tolist() if dtype[field].shape else [value]
                        assert len(values) == len(want)
                        for v, w in zip(values, want):
                            assert same_bits(v, w), (name, row, field, v, w)
                    row += 1
            assert all("missing" in line for line in got)


def test_a_kind_that_cannot_be_read_is_named_with_its_reason(kinds_file):
    lines = batch_json(kinds_file, ["1 ELEMENTAL/ENERGY/HISTORY 1\n", "1 NODAL/VELOCITY 1\n"])
    assert lines[0] == {"domain": 1, "kind": "/KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY",
                        "error": "Cannot read dataset /KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY: "
                                 "field \"E\" is variable-length"}
    assert lines[1]["ID"] == 1


def native(dtype):
    """The dtype with every field in native byte order, packed, as the
    package gives a kind read from the file."""
    return np.dtype([(name, dtype[name].base.newbyteorder("="), dtype[name].shape)
                     for name in dtype.names])


@pytest.mark.parametrize("where", ["local", "http"])
def test_each_kind_in_python_is_what_h5py_reads(kinds_file, nginx, where):
    source = kinds_file if where == "local" else nginx.url(kinds_file)
    with h5py.File(kinds_file, "r") as f, resquery.open(source) as r:
        for name, dtype, _, domains in KINDS:
            stored = f["/KORVELD/RESULT/" + name][...]
            want = stored.astype(native(dtype))
            row = 0
            for domain, count in domains:
                missing = []
                got = r.query(domain, name, "0:%d" % (2 * count), missing=missing)
                assert got.dtype == native(dtype), name
                # Every byte, keys at the file's own width included.
                assert got.tobytes() == want[row:row + count].tobytes(), (name, domain)
                assert missing == [range(i, i + 1) for i in range(0, 2 * count + 1, 2)]
                row += count
            everything = r.history("/KORVELD/RESULT/" + name, "0:%d" % (2 * max(
                count for _, count in domains)))
            assert everything.tobytes() == want.tobytes(), name
            assert r.domains(name)["DOMAIN_ID"].tolist() == [d for d, _ in domains]


def test_kinds_lists_every_result_dataset_and_why_one_cannot_be_read(kinds_file):
    with resquery.open(kinds_file) as r:
        listed = {k["path"]: k for k in r.kinds()}
    paths = ["/KORVELD/RESULT/" + name for name, _, _, _ in KINDS]
    history = "/KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY"
    assert list(listed) == sorted(paths + [history])
    for name, dtype, options, domains in KINDS:
        k = listed["/KORVELD/RESULT/" + name]
        assert k["rows"] == sum(count for _, count in domains)
        assert k["domains"] == len(domains)
        assert k["dtype"] == native(dtype)
        assert k["reason"] is None
        if options:
            assert (k["storage"], k["chunk_rows"], k["filters"]) == \
                ("chunked", options["chunks"][0], ["deflate"])
        else:
            assert (k["storage"], k["chunk_rows"], k["filters"]) == ("contiguous", None, [])
    assert listed["/KORVELD/RESULT/NODAL/VELOCITY"]["fields"] == \
        "ID int32, VX float32, VY float32"
    bad = listed[history]
    assert (bad["rows"], bad["fields"], bad["dtype"], bad["domains"]) == (2, None, None, None)
    assert bad["reason"] == "Cannot read dataset %s: field \"E\" is variable-length" % history


def test_a_kind_that_cannot_be_read_raises_read_error_with_its_reason(kinds_file):
    with resquery.open(kinds_file) as r:
        with pytest.raises(resquery.ReadError) as raised:
            r.query(1, "ELEMENTAL/ENERGY/HISTORY", "1")
        assert str(raised.value) == "Cannot read dataset /KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY: " \
                                    "field \"E\" is variable-length"
        # The file's other questions are answered.
        assert r.query(1, "NODAL/VELOCITY", "1")["ID"].tolist() == [1]


def test_frame_spreads_an_array_of_two_dimensions_in_its_order(kinds_file):
    with resquery.open(kinds_file) as r:
        records = r.query(1, "ELEMENTAL/FORCE/BAR", "1 3")
        table = resquery.frame(records)
        empty = resquery.frame(r.query(1, "ELEMENTAL/FORCE/BAR", "2"))
    assert list(table.columns) == ["EID"] + ["F_%d" % i for i in range(6)] + ["N_0", "N_1"]
    flat = records["F"].reshape(2, 6)
    for i in range(6):
        assert table["F_%d" % i].to_numpy().tobytes() == flat[:, i].tobytes()
    assert list(empty.columns) == list(table.columns) and len(empty) == 0
