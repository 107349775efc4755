"""resquery.dask on a local cluster of two worker processes: per file what
resquery.File.query gives, for local files and URLs alike."""

import logging
import os

import numpy as np
import pandas
import pytest

import resquery
from conftest import make_sample

distributed = pytest.importorskip("distributed")
from resquery.dask import query_files, query_frame  # noqa: E402


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       host="127.0.0.1", dashboard_address=":0",
                                       silence_logs=logging.ERROR)
    client = distributed.Client(cluster)
    yield client
    client.close()
    cluster.close()


@pytest.fixture(scope="module")
def mixed(files, nginx):
    """Files beside the session's, served by nginx as well: each asked for
    domain 2, some local and some by URL, two that fail."""
    folder = os.path.dirname(files["small"])
    made = [make_sample(os.path.join(folder, "run%d.h5" % i), "--domains", 3 + i,
                        "--rows-per-domain", 50 * (i + 1), "--first-key", i + 1)
            for i in range(4)]
    return [made[0], nginx.url(made[1]), made[2], nginx.url(made[3]), nginx.url(files["small"]),
            files["chunked"],  # no domain 2
            os.path.join(folder, "none.h5"), nginx.base + "/none.h5"]


def direct(path, ids="1:5 40 3 999"):
    try:
        with resquery.open(path) as f:
            return f.query(2, "ELEMENTAL/STRESS/QUAD_CN", ids)
    except resquery.Error as e:
        return e


def test_query_files_gives_per_file_what_query_gives(client, mixed):
    got = query_files(client, mixed, 2, "ELEMENTAL/STRESS/QUAD_CN", "1:5 40 3 999")
    assert len(got) == len(mixed)
    # The tasks ran on the worker processes, not here.
    assert len(client.scheduler_info()["workers"]) == 2
    for path, answer in zip(mixed, got):
        expected = direct(path)
        if isinstance(expected, resquery.Error):
            assert type(answer) is type(expected)
            assert str(answer) == str(expected)
        else:
            assert answer.dtype == expected.dtype
            assert answer.tobytes() == expected.tobytes()
    kinds = [type(a).__name__ for a in got]
    assert kinds[-3:] == ["DomainNotFound", "OpenError", "OpenError"]
    assert all(isinstance(a, np.ndarray) and len(a) > 0 for a in got[:5])


def test_query_frame_is_the_records_of_every_file(client, mixed):
    answered = mixed[:6]
    frame = query_frame(client, answered, 2, "QUAD_CN", [1, 2, 40, 999], errors="skip")
    assert frame.npartitions == len(answered)
    got = frame.compute().reset_index(drop=True)
    parts = []
    for path in answered:
        records = direct(path, [1, 2, 40, 999])
        if isinstance(records, resquery.Error):
            continue
        part = resquery.frame(records)
        part.insert(0, "file", path)
        parts.append(part)
    expected = pandas.concat(parts).reset_index(drop=True)
    pandas.testing.assert_frame_equal(got, expected)
    assert list(got.columns[:4]) == ["file", "EID", "TERM", "GRID_0"]
    with pytest.raises(resquery.DomainNotFound):
        query_frame(client, answered, 2, "QUAD_CN", [1]).compute()


def test_progress_shows_dasks_bar_and_the_answers_are_the_same(client, mixed, capsys):
    plain = query_files(client, mixed, 2, "QUAD_CN", "1:5 999")
    capsys.readouterr()
    shown = query_files(client, mixed, 2, "QUAD_CN", "1:5 999", progress=True)
    out = capsys.readouterr().out
    assert "100% Completed" in out
    assert [type(a) for a in shown] == [type(a) for a in plain]
    for a, b in zip(shown, plain):
        if isinstance(b, resquery.Error):
            assert str(a) == str(b)
        else:
            assert a.tobytes() == b.tobytes()
    answered = mixed[:6]
    frame = query_frame(client, answered, 2, "QUAD_CN", [1, 40], errors="skip", progress=True)
    assert "100% Completed" in capsys.readouterr().out
    pandas.testing.assert_frame_equal(
        frame.compute(),
        query_frame(client, answered, 2, "QUAD_CN", [1, 40], errors="skip").compute())
    # A file that fails ends its task too: the bar is drawn to the end.
    with pytest.raises(resquery.DomainNotFound):
        query_frame(client, answered, 2, "QUAD_CN", [1], progress=True).compute()
