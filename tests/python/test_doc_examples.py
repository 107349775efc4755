"""Every command example of docs/scripts.md and of the man pages (those of
pandas and json among them), run as printed on a results.h5 holding what
they ask for, and what the pandas and json ones read back: exactly the
file's values, every real of a JSON line a float."""

import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys

import h5py
import numpy as np
import pandas
import pytest

import resquery
from conftest import build_dir, program

DOCS = os.path.join(os.path.dirname(__file__), "..", "..", "docs")
INDEX = [("DOMAIN_ID", "<i8"), ("ROW_OFFSET", "<i8"), ("ROW_COUNT", "<i8")]
# Reals that a reader could take for integers, or lose the sign of, and the
# edges of the normal range. No subnormal: pandas.read_json refuses them
# (docs/scripts.md says so).
SPECIAL = [-0.0, 3.0, 1e300, -2.2250738585072014e-308, 2227632873961814753280.0, 0.1]


def write_results(path):
    """Displacements of node 4700 to 4720 in domains 1 to 10, at the kind's
    path and in two load cases, and QUAD4 stresses of elements 100 to 200
    in domains 7 and 9; reals of every finite normal bit pattern, the special
    ones first."""
    rng = np.random.default_rng(5)

    def reals(n, width):
        bits = rng.integers(0, 2**63, size=(n, width), dtype=np.uint64) * 2 + 1
        v = bits.view("<f8").copy()
        v[~np.isfinite(v) | ((v != 0) & (np.abs(v) < 2.2250738585072014e-308))] = 1.5
        flat = v.reshape(-1)
        flat[:len(SPECIAL)] = SPECIAL
        return v

    def dataset(f, name, kind, domains, keys):
        dtype = resquery.record_dtype(kind)
        rows = np.zeros(len(domains) * len(keys), dtype)
        index = []
        for d, domain in enumerate(domains):
            at = d * len(keys)
            part = rows[at:at + len(keys)]
            part[dtype.names[0]] = keys
            part["DOMAIN_ID"] = domain
            for field in dtype.names[1:-1]:
                shape = dtype.fields[field][0].shape
                part[field] = reals(len(keys), shape[0] if shape else 1).reshape(
                    (len(keys),) + shape)
            index.append((domain, at, len(keys)))
        f.create_dataset("/KORVELD/RESULT/" + name, data=rows)
        f.create_dataset("/INDEX/KORVELD/RESULT/" + name, data=np.array(index, INDEX))

    with h5py.File(path, "w") as f:
        nodes = np.arange(4700, 4721)
        for name in ("NODAL/DISPLACEMENT", "NODAL/LC1/DISPLACEMENT", "NODAL/LC2/DISPLACEMENT"):
            dataset(f, name, "NODAL/DISPLACEMENT", range(1, 11), nodes)
        dataset(f, "ELEMENTAL/STRESS/QUAD4", "QUAD4", [7, 9], np.arange(100, 201))


def markdown_blocks(name, language):
    with open(os.path.join(DOCS, name)) as f:
        return re.findall(r"^```%s\n(.*?)^```$" % language, f.read(), re.S | re.M)


def man_examples(name):
    """The .nf/.fi blocks of a man page, as the reader types them."""
    with open(os.path.join(DOCS, name)) as f:
        text = f.read()
    blocks = re.findall(r"^\.nf\n(.*?)^\.fi$", text, re.S | re.M)
    return [b.replace("\\-", "-").replace("\\e", "\\") for b in blocks]


def question_file(text):
    """The block of the question file that the examples name questions.txt."""
    for block in re.findall(r"questions\.txt`?:\n\n```\n(.*?)^```$", text, re.S | re.M):
        return block
    return None


# A session shown with its prompts is run by test_each_session_prints_what_it_shows.
# An example of an s3:// file runs against nginx on 127.0.0.1 standing in for
# the store, the file at the bucket and key the example names.
NOT_RUN = ("$ ",)
CREDENTIALS = ("AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN", "AWS_PROFILE",
               "AWS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE")
COMMANDS = ("resquery", "python3", "if ", "tr ")


def examples():
    """(name, the question file, shell script) for every example of
    docs/scripts.md and of the man pages that runs a command: a sh block, a
    man page's .nf block that starts with a command."""
    with open(os.path.join(DOCS, "scripts.md")) as f:
        questions = question_file(f.read())
    found = []
    for i, block in enumerate(markdown_blocks("scripts.md", "sh")):
        if not any(word in block for word in NOT_RUN):
            found.append(("scripts.md block %d" % i, questions, block))
    man_questions = None
    for page in sorted(os.listdir(DOCS)):
        if not page.endswith(".1"):
            continue
        blocks = man_examples(page)
        man_questions = next((b for b in blocks if b.startswith("#")), man_questions)
    for page in sorted(os.listdir(DOCS)):
        if not page.endswith(".1"):
            continue
        for i, block in enumerate(man_examples(page)):
            command = block.split(None, 1)[0] if block.strip() else ""
            if (block.startswith(COMMANDS) and not command.endswith(":")
                    and not any(word in block for word in NOT_RUN)):
                found.append(("%s example %d" % (page, i), man_questions, block))
    return found


EXAMPLES = examples()


def test_the_examples_are_found():
    names = " ".join(name for name, _, _ in EXAMPLES)
    for source in ("scripts.md", "resquery-batch.1", "resquery-strict.1", "resquery-messages.1"):
        assert source in names
    scripts = "".join(script for _, _, script in EXAMPLES)
    assert "pandas.read_csv" in scripts and "json.loads" in scripts and "read_json" in scripts
    assert all(questions for _, questions, _ in EXAMPLES)


@pytest.mark.parametrize("name, questions, script", EXAMPLES, ids=[e[0] for e in EXAMPLES])
def test_each_example_runs_as_printed(tmp_path, request, name, questions, script):
    program("resquery-batch")
    write_results(str(tmp_path / "results.h5"))
    remote = {}
    names = re.findall(r"s3://([^/\s]+)/(\S+)", script)
    if names:
        store = request.getfixturevalue("nginx")
        for bucket, key in names:
            stored_at = os.path.join(store.root, bucket, key)
            os.makedirs(os.path.dirname(stored_at), exist_ok=True)
            shutil.copyfile(str(tmp_path / "results.h5"), stored_at)
        remote["AWS_ENDPOINT_URL"] = store.base
    (tmp_path / "questions.txt").write_text(questions)
    (tmp_path / "ids.txt").write_text(" ".join(str(i) for i in range(4690, 4730)) + "\n")
    # The programs of the build and the scripts, and python3 the
    # interpreter of this test.
    env = dict(os.environ, PATH=os.pathsep.join([
        os.path.abspath(build_dir()), os.path.join(DOCS, "..", "scripts"),
        os.path.dirname(sys.executable), os.environ["PATH"]]))
    env.pop("RESQUERY", None)
    env.update(remote)
    for variable in CREDENTIALS:
        env.pop(variable, None)
    # The sanitizer runtimes preloaded for this interpreter are not the
    # shell's and coreutils' (the programs of a sanitizer build link them).
    env.pop("LD_PRELOAD", None)
    done = subprocess.run(["bash", "-e", "-c", script], cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert "Traceback" not in done.stderr
    # What the example wrote reads back to the file's values, exactly.
    for table in tmp_path.iterdir():
        if table.suffix == ".csv":
            check_csv(str(tmp_path / "results.h5"), str(table))
        if table.suffix == ".jsonl":
            check_json_lines(str(tmp_path / "results.h5"), str(table))


def sessions():
    """(name, [(command, the lines it prints)]) for every man page block
    shown as a session, its commands after "$ "."""
    found = []
    for page in sorted(os.listdir(DOCS)):
        if not page.endswith(".1"):
            continue
        for i, block in enumerate(man_examples(page)):
            if not block.startswith("$ "):
                continue
            steps = []
            for line in block.splitlines():
                if line.startswith("$ "):
                    steps.append((line[2:], []))
                else:
                    steps[-1][1].append(line)
            found.append(("%s session %d" % (page, i), steps))
    return found


SESSIONS = sessions()


def test_the_sessions_are_found():
    assert any(name.startswith("resquery-make-sample.1") for name, _ in SESSIONS)


@pytest.mark.parametrize("name, steps", SESSIONS, ids=[s[0] for s in SESSIONS])
def test_each_session_prints_what_it_shows(tmp_path, name, steps):
    env = dict(os.environ, PATH=os.pathsep.join([os.path.abspath(build_dir()), os.environ["PATH"]]))
    env.pop("LD_PRELOAD", None)
    for command, shown in steps:
        done = subprocess.run(["bash", "-c", command + " 2>&1"], cwd=str(tmp_path), env=env,
                              capture_output=True, text=True, timeout=120)
        assert done.stdout.splitlines() == shown, command


def stored(h5, kind_path, domain, key):
    with h5py.File(h5, "r") as f:
        rows = f["/KORVELD/RESULT/" + kind_path][()]
    key_name = rows.dtype.names[0]
    return rows[(rows["DOMAIN_ID"] == domain) & (rows[key_name] == key)][0]


def same_bits(a, b):
    return struct.pack("<d", a) == struct.pack("<d", b)


def check_csv(h5, path):
    table = pandas.read_csv(path, float_precision="round_trip")
    assert len(table) > 0
    for _, row in table.iterrows():
        kind = row["kind"]
        assert kind == "NODAL/DISPLACEMENT"
        record = stored(h5, kind, row["domain"], row["ID"])
        for j in range(6):
            assert same_bits(row["VALUES_%d" % j], record["VALUES"][j])


def check_json_lines(h5, path):
    lines = 0
    with open(path) as f:
        for line in f:
            answer = json.loads(line)
            if "missing" in answer or "error" in answer:
                continue
            lines += 1
            kind = answer["kind"]
            path_in_file = kind[len("/KORVELD/RESULT/"):] if kind.startswith("/") else kind
            key = "ID" if "ID" in answer else "EID"
            record = stored(h5, path_in_file, answer["domain"], answer[key])
            for field in record.dtype.names[1:-1]:
                values = answer[field] if isinstance(answer[field], list) else [answer[field]]
                expected = np.atleast_1d(record[field])
                for got, want in zip(values, expected):
                    # A float for every real, -0.0 with its sign.
                    assert type(got) is float, (field, got)
                    assert same_bits(got, want) or (math.isnan(got) and math.isnan(want))
    assert lines > 0
    # pandas in one call, exactly.
    frame = pandas.read_json(path, lines=True, precise_float=True)
    assert set(frame["kind"]) >= {"/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT"}
