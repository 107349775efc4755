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
    """A failure of resquery: `message` is the tool's message (what resquery
    prints on standard error), `diagnostics` what the HDF5 library would have
    printed with it (often empty)."""

    def __init__(self, message, diagnostics=""):
        super().__init__(message, diagnostics)
        self.message = message
        self.diagnostics = diagnostics

    def __str__(self):
        return self.message


class OpenError(Error):
    """The file cannot be opened: "Cannot open hdf5 file NAME", and for a URL
    a second line that says why."""


class DomainNotFound(Error, LookupError):
    """The domain is not in the index."""


class DatasetNotFound(Error, LookupError):
    """The file has no result dataset (or no index) of the kind."""


class ReadError(Error):
    """A dataset cannot be read: damaged, of another layout, or a failed read."""


class UnknownResultType(Error, ValueError):
    """`result_type` names none of the four kinds."""


class ClosedFileError(Error, ValueError):
    """The file has been closed."""


from ._resquery import File, index_dtype, record_dtype  # noqa: E402


def open(h5_file):
    """Opens a result file read-only: a local path (str or os.PathLike), or a
    URL beginning with http://, https:// or s3:// (credentials and settings
    from the environment, as for resquery). Use it as a context manager, or
    call .close()."""
    return File(_os.fsdecode(h5_file))


def frame(records):
    """The records as a pandas DataFrame: one column per field, array fields
    spread over columns NAME_0, NAME_1, ... (VALUES_0 to VALUES_5), text
    fields (TERM) as str."""
    import pandas

    columns = {}
    for name in records.dtype.names:
        values = records[name]
        if values.ndim > 1:
            for j in range(values.shape[1]):
                columns["%s_%d" % (name, j)] = values[:, j]
        elif values.dtype.kind == "S":
            columns[name] = [v.rstrip(b"\0").decode("latin-1") for v in values.tolist()]
        else:
            columns[name] = values
    return pandas.DataFrame(columns)


__all__ = ["open", "File", "frame", "record_dtype", "index_dtype", "Error", "OpenError",
           "DomainNotFound", "DatasetNotFound", "ReadError", "UnknownResultType",
           "ClosedFileError"]
