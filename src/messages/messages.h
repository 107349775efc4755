// The texts of the tools' messages on standard error, in one place: every
// program on the library (resquery, resquery-info, resquery-batch, the
// Python package) says a failure in the same words.
#pragma once

#include <cstdio>
#include <string>

#include "base/status.h"

namespace resquery {

// The message line of a failure, with its line feed; empty for the failures
// that have no message of the tool's own (the library has printed its
// diagnostics, or nothing is said, as for rows that start past the end).
std::string failure_text(const status& s);

// "Cannot open hdf5 file %s\n".
std::string cannot_open_text(const char* h5_file);

// resquery-batch and resquery-info say each failure in one line of their
// own; the HDF5 library's automatic print-out of its error stack (which
// resquery keeps) is off, unless `verbose` (--verbose) or the environment's
// RESQUERY_DIAGNOSTICS=1 asks for it.
void keep_library_diagnostics_if_asked(bool verbose);

// "Remote read failed: REASON\n": a request to a remote file that failed
// for good during the query (the reason names the URL, masked).
std::string remote_failure_text(const std::string& reason);

// Writes `text`, if any, to `err`, after handing everything pending on `out`
// to its file, so that with both streams in one file the lines keep their
// order. Succeeds, or output_failed with the errno of the write that failed.
[[nodiscard]] status print_message(std::FILE* out, std::FILE* err, const std::string& text);

// Hands everything pending on `stream` to its file; output_failed when that
// fails or when an earlier write to the stream has failed.
[[nodiscard]] status flush_checked(std::FILE* stream);

// The errno of a write that has just failed, as an output_failed status.
status write_failure();

// The exit status of a run in which a write to either stream failed.
const int write_failed_status = 2;

// The message of a failed write, attempted on `err` (when `err` itself has
// failed there is nowhere else to say it); returns write_failed_status.
int report_write_failure(std::FILE* err, const status& s);

// Closes `out` at the end of a run, where a network file system reports a
// write error it had delayed, and checks `err` once more; returns the exit
// status of the run so far, or write_failed_status (with its message, unless
// the run already ended with it).
int close_output(std::FILE* out, std::FILE* err, int exit_status);

}  // namespace resquery
