// The run driver of resquery: arguments, the file, the result kind, one
// query, and the messages of its failures.
#pragma once

#include <cstdio>

#include "messages/messages.h"

namespace resquery {

// Runs the tool on the argument vector, writing the report and the usage
// texts to `out` and every message to `err`, and flushes both; returns the
// exit status: 0, 1 when the file cannot be opened, write_failed_status
// when a write failed (the query stops at the first one, and "Cannot write
// the report: REASON" is written to `err`, once).
int run_driver(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace resquery
