// The command line of resquery-info.
#pragma once

#include <cstdio>

namespace resquery {

// Exit statuses.
const int info_ok = 0;
const int info_cannot_open = 1;    // as resquery: the file cannot be opened
const int info_usage = 2;          // a usage error, or (as for resquery) a failed write
const int info_problems = 3;       // --check found problems
const int info_kind_unreadable = 4;  // the kind asked for cannot be found or read

// Runs resquery-info on the argument vector; reports go to `out`, usage
// errors and failures to `err`, the check's progress line to `progress`
// (nullptr for none). Flushes `out` and `err`; returns the exit status, which
// is 2 with "Cannot write the report: REASON" on `err` when a write failed.
int run_info(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* progress);

}  // namespace resquery
