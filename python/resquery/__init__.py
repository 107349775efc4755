"""resquery from Python: the records of result files as numpy structured arrays.

    import resquery
    with resquery.open("run42.h5") as f:            # a path or a URL, as resquery takes them
        missing = []
        rows = f.query(2, "NODAL/DISPLACEMENT", "1:10 15", missing=missing)
        rows["ID"], rows["VALUES"]                     # fields named as in the file
        missing                                        # [range(11, 13)]: the IDs not found

See docs/python.md for the whole guide.
"""

import os as _os


class Error(Exception):
    """A failure of resquery, the base of all the package raises for one.

    Attributes
    ----------
    message : str
        The tool's message (what resquery prints on standard error); also
        str(error).
    diagnostics : str
        What the HDF5 library would have printed with it (often empty);
        nothing is printed by a call.

    The tree::

        Error
        +-- OpenError (also OSError)    cannot be opened or read
        |   +-- ReadError               a dataset cannot be read
        +-- DomainNotFound (also LookupError)
        +-- DatasetNotFound (also LookupError)
        +-- UnknownResultType (also ValueError)
        +-- ClosedFileError (also ValueError)

    Errors pickle, so they travel from a worker to its client.
    """

    def __init__(self, message, diagnostics=""):
        # One argument for the base classes: OSError would take two as
        # (errno, strerror). The two attributes travel in __dict__.
        super().__init__(message)
        self.message = message
        self.diagnostics = diagnostics

    def __str__(self):
        return self.message


class OpenError(Error, OSError):
    """The file cannot be opened or read: "Cannot open hdf5 file NAME", and
    for a URL a second line that says why. An OSError, as h5py's are, so
    that ``except OSError`` catches it."""


class ReadError(OpenError):
    """A dataset cannot be read: damaged, of a record type the tool does
    not read (the message gives the reason, as File.kinds does), or a failed
    read (a remote file's request that failed for good included)."""


class DomainNotFound(Error, LookupError):
    """The domain is not in the index."""


class DatasetNotFound(Error, LookupError):
    """The file has no result dataset (or no index) of the kind."""


class UnknownResultType(Error, ValueError):
    """`result_type` names none of the four kinds."""


class ClosedFileError(Error, ValueError):
    """The file has been closed."""


def _built_for_another(error):
    """The message of an ImportError of the extension under an interpreter
    other than the one it was built for, or None when this is that one (or
    the build left no record of it)."""
    import sys

    try:
        from . import _built_for
    except ImportError:
        return None
    here = "%d.%d.%d" % sys.version_info[:3]
    built = _os.path.realpath(_built_for.executable)
    if built == _os.path.realpath(sys.executable) and _built_for.version == here:
        return None
    cause = str(error)
    if error.__cause__ is not None:
        cause += ": %s" % error.__cause__
    return ("resquery was built for the Python at %s (%s), not for this one, %s (%s), and "
            "does not import here (%s). Run it with %s, or install resquery for this "
            "interpreter: %s -m pip install ." % (_built_for.executable, _built_for.version,
                                                  sys.executable, here, cause,
                                                  _built_for.executable, sys.executable))


try:
    from ._resquery import File, __version__, index_dtype, record_dtype  # noqa: E402
except ImportError as _error:
    _message = _built_for_another(_error)
    if _message is None:
        raise
    raise ImportError(_message) from _error


def open(h5_file):
    """Opens a result file read-only.

    Parameters
    ----------
    h5_file : str or os.PathLike
        A local path, or a URL beginning with http://, https:// or s3://
        (credentials and settings from the environment, as for resquery).

    Returns
    -------
    File
        The open file: a context manager, or call .close().

    Raises
    ------
    OpenError
        The file cannot be opened.
    TypeError
        h5_file is neither a str nor a path.

    Examples
    --------
    >>> with resquery.open("run1.h5") as f:
    ...     f.query(2, "NODAL/DISPLACEMENT", "1")["ID"]
    array([1])
    """
    try:
        name = _os.fsdecode(h5_file)
    except TypeError:
        raise TypeError("h5_file must be a str or os.PathLike, not %s"
                        % type(h5_file).__name__) from None
    return File(name)


def frame(records):
    """The records as a pandas DataFrame.

    Parameters
    ----------
    records : numpy.ndarray
        Records as File.query, File.history or File.domains give them.

    Returns
    -------
    pandas.DataFrame
        One column per field; array fields spread over columns NAME_0,
        NAME_1, ... (VALUES_0 to VALUES_5), numbered from 0 as the arrays'
        elements are, and as resquery-batch's CSV numbers them; text
        fields (TERM) as str.

    Raises
    ------
    TypeError
        records is not a numpy structured array.

    Examples
    --------
    >>> with resquery.open("run1.h5") as f:
    ...     table = resquery.frame(f.query(2, "NODAL/DISPLACEMENT", "1:2"))
    >>> list(table.columns)[:3]
    ['ID', 'VALUES_0', 'VALUES_1']
    """
    import numpy
    import pandas

    if not isinstance(records, numpy.ndarray) or records.dtype.names is None:
        raise TypeError("records must be a numpy structured array, not %s"
                        % type(records).__name__)
    columns = {}
    for name in records.dtype.names:
        values = records[name]
        if values.ndim > 1:
            # An array of more than one dimension (F float64[2,3]) spreads
            # its elements in their order in the record, as CSV does.
            values = values.reshape(len(values), int(numpy.prod(values.shape[1:])))
            for j in range(values.shape[1]):
                columns["%s_%d" % (name, j)] = values[:, j]
        elif values.dtype.kind == "S":
            columns[name] = [v.rstrip(b"\0").decode("latin-1") for v in values.tolist()]
        else:
            columns[name] = values
    return pandas.DataFrame(columns)


class _LineProgress:
    """A progress line on standard error where tqdm is not installed:
    "NAME: DONE/TOTAL UNITs (P%)", overwritten in place, its last state left
    with a line feed when it is closed, as tqdm leaves its bar."""

    def __init__(self, total, desc, unit):
        import sys

        self._stream = sys.stderr
        self._total = total
        self._desc = desc
        self._unit = unit
        self.n = 0
        self._drawn = 0
        self._closed = False
        self._draw()

    def _draw(self):
        share = " (%d%%)" % (100 * self.n // self._total) if self._total else ""
        text = "%s: %d/%d %ss%s" % (self._desc, self.n, self._total, self._unit, share)
        self._stream.write("\r" + text + " " * max(0, self._drawn - len(text)))
        self._stream.flush()
        self._drawn = len(text)

    def update(self, n=1):
        self.n += n
        self._draw()

    def close(self):
        if not self._closed:
            self._closed = True
            self._stream.write("\n")
            self._stream.flush()


def _progress_bar(total, desc, unit):
    """The progress bar of a long call (File.history's progress=True):
    tqdm's where it is installed, else one line of standard error."""
    try:
        from tqdm import tqdm
    except ImportError:
        return _LineProgress(total, desc, unit)
    return tqdm(total=total, desc=desc, unit=unit)


__all__ = ["__version__", "open", "File", "frame", "record_dtype", "index_dtype", "Error", "OpenError",
           "DomainNotFound", "DatasetNotFound", "ReadError", "UnknownResultType",
           "ClosedFileError"]
