// The result types that choose among the datasets of
// fixture::write_selection_file, and what each program answers for them:
// resquery by its rules, resquery-batch, resquery-info and Python by theirs
// (file_access/select.h; docs/queries.md has the same table).
#pragma once

#include <map>
#include <string>

#include "fixture_writer.h"
#include "test_support.h"

namespace selection_cases {

enum class outcome {
    rows,     // the rows of `of`, as resquery prints them for that dataset alone
    message,  // the one line `of`, and no rows
    no_kind,  // the text names no kind: resquery's usage form B, the others' own refusal
    // resquery's report `of` of a dataset of none of the four kinds, read
    // through its own record type, and the misses of IDs 4 to 7
    own_rows,
};

struct answer {
    outcome what;
    // rows: a dataset of fixture::selection_displacements(), answered as
    // its write_selection_reference file answers NODAL/DISPLACEMENT; or,
    // with `same_file`, a result type answered in the selection file itself.
    const char* of;
    bool same_file = false;
};

struct selection_case {
    const char* result_type;
    answer resquery;
    answer others;  // resquery-info, Python and resquery-batch (but see batch_answer)
};

const char not_a_kind[] =
    "cannot read /KORVELD/RESULT/ELEMENTAL/STRAIN/QUAD4: the record type is not one of the four "
    "kinds";

// resquery's report of the strain dataset, domain 2, IDs 1 to 7.
const char strain_report[] =
    "Row range of domain 2,  4 6\n"
    "EID, EXX, EYY, EXY, DOMAIN_ID\n"
    "1, 1.0625, -1.1875, 1.3125, 2\n"
    "2, 2.0625, -2.1875, 2.3125, 2\n"
    "3, 3.0625, -3.1875, 3.3125, 2\n";

// The misses of IDs 4 to 7 that go with it.
const char strain_misses[] =
    "Cannot find record of id 4 from dataset \n"
    "Cannot find record of id 5 from dataset \n"
    "Cannot find record of id 6 from dataset \n"
    "Cannot find record of id 7 from dataset \n";

inline answer rows(const char* dataset) { return {outcome::rows, dataset}; }
inline answer same_as(const char* result_type) { return {outcome::rows, result_type, true}; }
inline answer message(const char* text) { return {outcome::message, text}; }
inline answer no_kind() { return {outcome::no_kind, ""}; }
inline answer own_rows(const char* report) { return {outcome::own_rows, report}; }

// Domain 2, IDs 1 to 7, for every case.
const selection_case cases[] = {
    // Canonical names: the search finds the subgroup A, which sorts first;
    // the others take the dataset at the name's own path.
    {"NODAL/DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"), rows("NODAL/DISPLACEMENT")},
    {"/KORVELD/RESULT/NODAL/DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"),
     rows("NODAL/DISPLACEMENT")},
    {"ELEMENTAL/STRESS/QUAD4", same_as("ELEMENTAL/STRESS/QUAD4"),
     same_as("ELEMENTAL/STRESS/QUAD4")},
    // The path of a dataset, with or without the prefix: exactly it.
    {"/KORVELD/RESULT/NODAL/LC1/DISPLACEMENT", rows("NODAL/LC1/DISPLACEMENT"),
     rows("NODAL/LC1/DISPLACEMENT")},
    {"/KORVELD/RESULT/NODAL/LC2/DISPLACEMENT", rows("NODAL/LC2/DISPLACEMENT"),
     rows("NODAL/LC2/DISPLACEMENT")},
    {"NODAL/LC2/DISPLACEMENT", rows("NODAL/LC2/DISPLACEMENT"), rows("NODAL/LC2/DISPLACEMENT")},
    {"/KORVELD/RESULT/NODAL/A/DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"),
     rows("NODAL/A/DISPLACEMENT")},
    // A dataset of a record type that is none of the four kinds': resquery
    // reads it through its own record type.
    {"/KORVELD/RESULT/ELEMENTAL/STRAIN/QUAD4", own_rows(strain_report), message(not_a_kind)},
    {"ELEMENTAL/STRAIN/QUAD4", own_rows(strain_report), message(not_a_kind)},
    // Paths that name no dataset reached by hard links: resquery takes the
    // kind whose substring they contain, the others name the path.
    {"/KORVELD/RESULT/NODAL/SOFT/DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"),
     message("No dataset with name /KORVELD/RESULT/NODAL/SOFT/DISPLACEMENT was found")},
    {"/KORVELD/RESULT/NODAL/EXT/DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"),
     message("No dataset with name /KORVELD/RESULT/NODAL/EXT/DISPLACEMENT was found")},
    {"/KORVELD/RESULT/NOPE/DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"),
     message("No dataset with name /KORVELD/RESULT/NOPE/DISPLACEMENT was found")},
    {"/KORVELD/RESULT/NODAL/DISPLACEMENT/", rows("NODAL/A/DISPLACEMENT"),
     message("No dataset with name /KORVELD/RESULT/NODAL/DISPLACEMENT/ was found")},
    {"/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4_CN", same_as("ELEMENTAL/STRESS/QUAD4"),
     message("No dataset with name /KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4_CN was found")},
    {"/KORVELD/RESULT/NODAL/LC1", no_kind(),
     message("No dataset with name /KORVELD/RESULT/NODAL/LC1 was found")},
    {"/KORVELD/RESULT/NODAL/VELOCITY", no_kind(),
     message("No dataset with name /KORVELD/RESULT/NODAL/VELOCITY was found")},
    // Anything else: by substring, as it always was.
    {"NODAL/SOFT/DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"), rows("NODAL/DISPLACEMENT")},
    {"NODAL_DISPLACEMENT", rows("NODAL/A/DISPLACEMENT"), rows("NODAL/DISPLACEMENT")},
    {"NODAL/VELOCITY", no_kind(), no_kind()},
};

// resquery-batch chooses as the others do, and reads a dataset of none of
// the four kinds through its own record type, as resquery does.
inline const answer& batch_answer(const selection_case& c) {
    return c.resquery.what == outcome::own_rows ? c.resquery : c.others;
}

// The selection file in `dir` (selection.h5, with other.h5 for its external
// link) and a reference file per dataset of selection_displacements(), by
// dataset name: 0, or the fixture writer's failure.
struct files {
    std::string h5;
    std::map<std::string, std::string> references;
};

inline int write_files(const testing_support::temp_dir& dir, files& made) {
    made.h5 = dir.file("selection.h5");
    if (fixture::write_selection_file(made.h5, dir.file("other.h5")) != 0) return -1;
    for (const fixture::selection_dataset& d : fixture::selection_displacements()) {
        std::string& path = made.references[d.name];
        path = dir.file(std::to_string(made.references.size()) + ".h5");
        if (fixture::write_selection_reference(path, d.name) != 0) return -1;
    }
    return 0;
}

}  // namespace selection_cases
