// Every message the tool prints on standard error, in one place. Each is
// printed once, by the code that detects the failure.
#pragma once

#include <cinttypes>
#include <cstdio>

// Locator
#define MSG_UNRECOGNISED_RESULT_NAME                                                             \
    "Only one of NODAL/DISPLACEMENT, NODAL/DISPLACEMENT_CPLX, ELEMENTAL/STRESS/QUAD_CN and "    \
    "ELEMENTAL/STRESS/QUAD4 can be speficied as a result type\n"
#define MSG_DATASET_NOT_FOUND "No dataset with name %s was found\n"
#define MSG_DATASET_NOT_OPENABLE "Dataset %s was found but cannot be opened\n"

// Reader
#define MSG_RANK_REFUSED "Cannot read dataset %s: it has %d dimensions, expected 1\n"
#define MSG_RECORD_SIZE_REFUSED \
    "Cannot read dataset %s: its records are %zu bytes, expected %zu bytes of %s\n"
#define MSG_RECORD_TYPE_REFUSED \
    "Cannot read dataset %s: its record type does not have the layout of %s\n"
#define MSG_ROWS_TOO_LARGE \
    "Cannot read dataset %s: %" PRIu64 " rows of %zu bytes do not fit in memory\n"
#define MSG_COMPACT_TOO_SHORT \
    "Cannot read dataset %s: it stores %" PRIu64 " bytes, too few for %" PRIu64 " rows of %zu bytes\n"

// Domain index lookup
#define MSG_NO_DOMAIN "No domain %" PRId64 " found in the damain index dataset %s\n"

// Query
// "Cannot find record of id %ld from dataset \n", written without printf
// since a range can ask for billions of them.
#define MSG_NO_RECORD_BEFORE_ID "Cannot find record of id "
#define MSG_NO_RECORD_AFTER_ID " from dataset \n"

// Driver
#define MSG_CANNOT_OPEN_FILE "Cannot open hdf5 file %s\n"

#include <cstdarg>

namespace resquery {

// Writes one message to standard error.
__attribute__((format(printf, 1, 2))) inline void print_message(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

}  // namespace resquery
