"""File.history's progress=True: the domains answered handed to tqdm (a
stand-in module here, the real one when installed) or, without it, to one
line of standard error; the records and the misses the same as without."""

import sys
import types

import numpy as np
import pytest

import resquery
from conftest import KINDS, make_sample


@pytest.fixture(scope="module")
def many_domains(tmp_path_factory):
    """2000 domains of 3 rows of every kind."""
    d = tmp_path_factory.mktemp("progress")
    return make_sample(d / "many.h5", "--domains", 2000, "--rows-per-domain", 3)


class FakeBar:
    """tqdm's interface as history uses it, recording the calls."""

    made = []

    def __init__(self, total=None, desc=None, unit="it"):
        self.total, self.desc, self.unit = total, desc, unit
        self.updates = []
        self.closed = False
        FakeBar.made.append(self)

    def update(self, n=1):
        assert not self.closed
        self.updates.append(n)

    def close(self):
        self.closed = True


@pytest.fixture
def fake_tqdm(monkeypatch):
    FakeBar.made = []
    module = types.ModuleType("tqdm")
    module.tqdm = FakeBar
    monkeypatch.setitem(sys.modules, "tqdm", module)
    return FakeBar.made


@pytest.fixture
def no_tqdm(monkeypatch):
    # None in sys.modules makes "from tqdm import tqdm" raise ImportError.
    monkeypatch.setitem(sys.modules, "tqdm", None)


def history_both_ways(path, kind, ids, **kwargs):
    with resquery.open(path) as f:
        plain_missing, shown_missing = {}, {}
        plain = f.history(kind, ids, missing=plain_missing, **kwargs)
        shown = f.history(kind, ids, missing=shown_missing, progress=True, **kwargs)
    assert shown.dtype == plain.dtype
    assert shown.tobytes() == plain.tobytes()
    assert shown_missing == plain_missing
    return plain


@pytest.mark.parametrize("kind", KINDS)
def test_tqdm_is_given_every_domain_and_the_records_are_the_same(many_domains, fake_tqdm, kind):
    got = history_both_ways(many_domains, kind, "1 3 7")
    assert len(np.unique(got["DOMAIN_ID"])) == 2000
    (bar,) = fake_tqdm
    assert (bar.total, bar.desc, bar.unit) == (2000, kind, "domain")
    assert sum(bar.updates) == 2000 and all(n > 0 for n in bar.updates)
    assert bar.closed


def test_without_tqdm_one_line_of_standard_error(many_domains, no_tqdm, capsys):
    with resquery.open(many_domains) as f:
        f.history("NODAL/DISPLACEMENT", "2")
        assert capsys.readouterr() == ("", "")
    history_both_ways(many_domains, "NODAL/DISPLACEMENT", "2", domains=list(range(1, 1001)))
    out, err = capsys.readouterr()
    assert out == ""
    assert err.startswith("\rNODAL/DISPLACEMENT: 0/1000 domains (0%)")
    assert err.endswith("\rNODAL/DISPLACEMENT: 1000/1000 domains (100%)\n")
    assert err.count("\n") == 1


def test_a_failure_closes_the_bar_where_the_answers_stopped(many_domains, fake_tqdm):
    with resquery.open(many_domains) as f:
        with pytest.raises(resquery.DomainNotFound):
            f.history("NODAL/DISPLACEMENT", "1", domains=[1, 2, 3, 99999, 4], progress=True)
    (bar,) = fake_tqdm
    assert bar.total == 5 and sum(bar.updates) == 3 and bar.closed


def test_what_the_bar_raises_is_raised(many_domains, monkeypatch):
    class Stop(Exception):
        pass

    class Raising(FakeBar):
        def update(self, n=1):
            raise Stop("from the bar")

    module = types.ModuleType("tqdm")
    module.tqdm = Raising
    monkeypatch.setitem(sys.modules, "tqdm", module)
    FakeBar.made = []
    with resquery.open(many_domains) as f:
        with pytest.raises(Stop):
            f.history("NODAL/DISPLACEMENT", "1", progress=True)
        # The file answers on.
        assert len(f.history("NODAL/DISPLACEMENT", "1")) == 2000
    assert FakeBar.made[0].closed


def test_the_real_tqdm(many_domains, capsys):
    pytest.importorskip("tqdm")
    history_both_ways(many_domains, "ELEMENTAL/STRESS/QUAD4", "1:3")
    assert "2000/2000" in capsys.readouterr().err
