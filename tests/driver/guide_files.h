// The files of the situations a user meets, written once for the tests of the
// user's guide: good files, files of odd indexes, and the files the library
// fails on (missing, a directory, unreadable, truncated, locked, needing a
// filter it does not have).
#pragma once

#include <string>
#include <vector>

#include "fixture_writer.h"
#include "base/handle.h"
#include "records/result_kinds.h"
#include "query/report.h"
#include "test_support.h"

namespace guide_files {

// Every file of the set lies in one temporary directory. "@name" in a test's
// arguments and expected text stands for the path of file `name`:
//   @sample      every kind, domains 1 to 3 of 10 rows (keys 1 to 10)
//   @keys        displacements, domain 1 of keys -5 to 40
//   @values      displacements, domain 1 of one row with 0.5, 1e6, 1234567, -0, inf, nan
//   @odd         10 displacement rows (domain 1, keys 1 to 10); index: domain 1 rows 0+10,
//                2 rows 0+0, 3 rows 10+5, 4 rows 50+5, 5 rows -4+5, 6 rows 0+100, 7 rows 0-2
//   @sizes       every kind's result dataset and the displacement index of 8-byte
//                records, the other indexes right
//   @filter      displacements stored through a filter (number 300) the tool does not have
//   @huge        a displacement dataset of 2^60 rows (none written), and an index claiming them
//   @unopenable  displacements whose storage layout message is of an unknown class
//   @locked      a copy of @sample that this process keeps open for writing (locked)
//   @secret      a copy of @sample that only its owner may read (see run_as)
//   @truncated   @sample cut in half
//   @not         a text file
//   @adir.h5     a directory
//   @none.h5     no file
// and bin/ holds copies of the built resquery and of the scripts, for
// run_as::other_user.
struct file_set {
    testing_support::temp_dir dir;
    resquery::file_handle locked;  // the lock holder
};

// Writes the set (once per test program); null when a file could not be
// written.
const file_set* files();

// "@name" replaced by the path of file `name`, everywhere in `text`.
std::string substitute(const std::string& text);

// The report lines of the sample records of `keys` in `domain`, as the
// report's formatter writes them (the end-to-end tests hold it against
// printf).
template <class R>
std::string report_lines(resquery::entity_id domain, const std::vector<resquery::entity_id>& keys) {
    std::string s;
    char buffer[resquery::max_line_length];
    for (resquery::entity_id k : keys) {
        R r = fixture::make_record<R>(k, domain);
        s.append(buffer, resquery::format_record(buffer, r));
    }
    return s;
}

// How a case runs the program.
enum class run_as {
    plain,
    other_user,  // as a user that @secret does not belong to (nobody), running
                 // the copy of the program in bin/
    no_locking,  // with HDF5_USE_FILE_LOCKING=FALSE in the environment
};

// Runs `program` with the arguments (substituted) as `how` says.
testing_support::run_result run(const std::string& program, const std::vector<std::string>& args,
                                run_as how = run_as::plain, bool merged = false);

// Whether `line` has one of the shapes of the HDF5 library's diagnostics
// that docs/queries.md lists; `previous` is the line before it.
bool library_line(const std::string& previous, const std::string& line);

// The lines of `err` that are not library lines, in order.
std::vector<std::string> non_library_lines(const std::string& err);

}  // namespace guide_files
