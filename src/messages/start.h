// What every program does before anything else: the standard descriptors
// made safe to open files after, and core dumps turned off while secrets
// are held.
#pragma once

namespace resquery {

// Bits of the standard descriptors (1 << 0, 1 << 1, 1 << 2).
constexpr unsigned closed_stdin = 1u << 0, closed_stdout = 1u << 1, closed_stderr = 1u << 2;

// Opens /dev/null on each of descriptors 0, 1 and 2 that the program was
// started with closed, so that no file it opens lands on one of them (and
// is read as questions, or written over by the report). Returns the bits of
// those that were closed: the caller reports a closed 1 or 2 as a failed
// write, a closed 0 as input that cannot be read.
unsigned reopen_standard_descriptors();

// Turns core dumps off (RLIMIT_CORE 0) when the run holds credentials: an
// AWS secret key or session token in the environment, or an argument that
// is a URL with a user:password@ part. A core would hold them several times
// over. Only for the programs: the Python module leaves the interpreter's
// limits alone.
void no_core_dumps_with_credentials(int argc, char** argv);

}  // namespace resquery
