// The run driver of resquery: arguments, the file, the result kind, one
// query, and the messages of its failures.
#pragma once

#include <cstdio>

namespace resquery {

// The exit status of a run in which a write to either stream failed.
const int write_failed_status = 2;

// Runs the tool on the argument vector, writing the report and the usage
// texts to `out` and every message to `err`, and flushes both; returns the
// exit status: 0, 1 when the file cannot be opened, write_failed_status
// when a write failed (the query stops at the first one, and "Cannot write
// the report: REASON" is written to `err`, once).
int run_driver(int argc, char** argv, std::FILE* out, std::FILE* err);

// Closes `out` at the end of the run, where a network file system reports a
// write error it had delayed, and checks `err` once more; returns the exit
// status of the run so far, or write_failed_status (with its message, unless
// the run already ended with it).
int close_output(std::FILE* out, std::FILE* err, int exit_status);

}  // namespace resquery
