// resquery-batch: many questions of one result file in one run. The file is
// opened once, and every question (domains, result kind, ID list) is answered
// in order through one query session, so that its datasets, readers and
// caches serve them all. The questions are read one line at a time and the
// answers streamed, so memory stays bounded whatever their number.
//
// Three forms of output: the text report of resquery, byte for byte what a
// loop of resquery over the same questions prints; CSV; and JSON lines, both
// with every real in the shortest form that reads back as the same double.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include <hdf5.h>

#include <memory>

#include "base/status.h"
#include "file_access/file_kind.h"
#include "query/id_list.h"
#include "records/result_kinds.h"

namespace resquery {

// The exit statuses of resquery-batch.
enum : int {
    batch_all_asked = 0,        // every question was asked (each may have failed)
    batch_cannot_open = 1,      // the result file or the questions cannot be opened or read
    batch_write_failed = 2,     // the report cannot be written (resquery's status for it)
    batch_usage = 3,            // bad options or operands
    batch_malformed_line = 4,   // one or more question lines were malformed; the others were asked
};

enum class batch_format { text, csv, jsonl };

// The domains of a question: every domain of the index in its order, or the
// inclusive runs written, in order.
struct domain_choice {
    bool all = false;
    std::vector<id_span> runs;
};

struct question {
    domain_choice domains;
    std::string result_type;  // as written
    // Set by choose_dataset: the kind and the result dataset chosen by its
    // full path (or empty), the name of the answers in CSV and JSON lines,
    // and the failure of the choice, given for every domain asked.
    const result_kind_info* kind = nullptr;
    // A dataset of none of the four kinds: `kind` points into it.
    std::shared_ptr<const file_kind> read_kind;
    std::string path;
    std::string label;
    status refused;
    id_list ids;
};

enum class line_reading { question, skipped, malformed };

// Reads one line of a questions file, `DOMAINS RESULT_TYPE IDS`, without its
// line feed. Blank lines and lines whose first non-blank character is '#'
// are skipped. A malformed line gets `problem`, the message's text after
// "line N: ".
line_reading read_question(const char* line, std::size_t length, question& q,
                           std::string& problem);

// Chooses the dataset of a question that read_question has read, in the
// open `file`, by the rules of select_result for all but resquery
// (file_access/select.h). A result type that names no kind makes the line
// malformed, with `problem` as for read_question.
line_reading choose_dataset(hid_t file, question& q, std::string& problem);

// Runs resquery-batch: arguments, the file, the questions from `in` (when no
// questions file is named, or it is "-"; null for a standard input that was
// closed, which holds none), the report on `out` and the messages on `err`;
// returns the exit status. `out` is flushed but not closed.
int run_batch(int argc, char** argv, std::FILE* in, std::FILE* out, std::FILE* err);

// For a standard output or error closed at start: the message of a failed
// write, on `err` (wherever it goes), and batch_write_failed.
int report_closed_output(std::FILE* err);

// The cores this process may use: those of its CPU affinity
// (usable_cores, query/pieces.h), or fewer when the CPU quota of its control
// group (cgroup v2 cpu.max, v1 cpu.cfs_quota_us / cpu.cfs_period_us) is
// lower; at least 1. The default of --jobs.
unsigned cores_for_jobs();

// The cores of a cgroup v2 cpu.max line ("QUOTA PERIOD", rounded up), 0 for
// "max" or a line that says neither.
unsigned cpu_max_cores(const std::string& cpu_max);

// Closes `out` at the end of the run, where a delayed write error shows;
// returns the run's status, or batch_write_failed with its message.
int close_batch_output(std::FILE* out, std::FILE* err, int exit_status);

}  // namespace resquery
