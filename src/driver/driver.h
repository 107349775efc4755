// The run driver of resquery: arguments, the file, the result kind, one
// query, and the messages of its failures.
#pragma once

#include <cstdio>

namespace resquery {

// Runs the tool on the argument vector, writing the report and the usage
// texts to `out` and every message to `err`; returns the exit status.
int run_driver(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace resquery
