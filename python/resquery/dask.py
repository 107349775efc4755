"""The same question asked of many result files on a dask.distributed cluster.

One task per file: each worker opens its file itself (a path it can see, or a
URL, with the credentials of the worker's environment), asks the question
and sends back the records found, which are small.
"""

import resquery


def _query_one(h5_file, domain, result_type, ids):
    try:
        with resquery.open(h5_file) as f:
            return f.query(domain, result_type, ids)
    except resquery.Error as error:
        return error


def _show_progress(futures):
    """Dask's own progress bar of the tasks: in a console it is drawn until
    they are all done (finished or failed); in a notebook it is a widget,
    and this returns at once."""
    from dask.distributed import progress

    progress(futures)


def query_files(client, files, domain, result_type, ids, progress=False):
    """The same question asked of many files, one task per file.

    Parameters
    ----------
    client : dask.distributed.Client
        The workers that open the files, each in its own environment.
    files : iterable of str
        Paths the workers can see, or URLs.
    domain, result_type, ids
        The question, as for resquery.File.query.
    progress : bool
        True: dask.distributed.progress shows the tasks done as they go,
        before the answers are gathered. The answers are the same either way.

    Returns
    -------
    list
        For each file, in the order of `files`, what
        ``resquery.open(file).query(domain, result_type, ids)`` gives; a file
        whose query fails (it cannot be opened, has not got the domain...)
        has its resquery.Error in its place, and the others are answered.

    Raises
    ------
    Exception
        Failures that are not the file's (a worker lost, the package missing
        on a worker), as client.gather raises them.

    Examples
    --------
    >>> answers = query_files(client, ["run1.h5", "run2.h5"], 2, "NODAL/DISPLACEMENT", "1:5")
    >>> [a["ID"].tolist() for a in answers]
    [[1, 2, 3, 4, 5], [3, 4, 5]]
    """
    files = list(files)
    futures = client.map(_query_one, files, domain=domain, result_type=result_type, ids=ids,
                         pure=False)
    try:
        if progress:
            _show_progress(futures)
        return client.gather(futures)
    finally:
        for future in futures:
            future.release()


def _frame_of(h5_file, records):
    import pandas

    table = resquery.frame(records)
    table.insert(0, "file", pandas.Series([h5_file] * len(table), index=table.index,
                                          dtype=object))
    return table


def _frame_one(h5_file, domain, result_type, ids, errors):
    import numpy

    records = _query_one(h5_file, domain, result_type, ids)
    if isinstance(records, resquery.Error):
        if errors == "raise":
            raise records
        records = numpy.empty(0, resquery.record_dtype(result_type))
    return _frame_of(h5_file, records)


def query_frame(client, files, domain, result_type, ids, errors="raise", progress=False):
    """The records of `query_files` as one dask DataFrame.

    Parameters
    ----------
    client : dask.distributed.Client
        The workers, as for query_files.
    files : iterable of str
        Paths the workers can see, or URLs.
    domain, result_type, ids
        The question, as for resquery.File.query.
    errors : {"raise", "skip"}
        With "raise" a failed file raises its resquery.Error when the frame
        is computed; with "skip" it gives no rows.
    progress : bool
        True: dask.distributed.progress shows the files' tasks as they go; in
        a console the call returns once they are all done, in a notebook at
        once, with the widget. The frame is the same either way.

    Returns
    -------
    dask.dataframe.DataFrame
        One partition per file in the order of `files`, with a first column
        `file` and the columns of resquery.frame.

    Raises
    ------
    ValueError
        errors is neither "raise" nor "skip".

    Examples
    --------
    >>> frame = query_frame(client, ["run1.h5", "run2.h5"], 2, "NODAL/DISPLACEMENT", "1:5")
    >>> frame.compute()["ID"].tolist()
    [1, 2, 3, 4, 5, 3, 4, 5]
    """
    import dask.dataframe
    import numpy

    if errors not in ("raise", "skip"):
        raise ValueError('errors is "raise" or "skip"')
    meta = _frame_of("", numpy.empty(0, resquery.record_dtype(result_type)))
    files = list(files)
    futures = client.map(_frame_one, files, domain=domain, result_type=result_type, ids=ids,
                         errors=errors, pure=False)
    if progress:
        _show_progress(futures)
    return dask.dataframe.from_delayed(futures, meta=meta, verify_meta=False)
