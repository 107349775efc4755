// What resquery-info finds out about a result file: for each result kind its
// datasets, their storage and whether their record types are accepted; the
// index entries of a kind; which domains hold an ID; and the problems of the
// index and of the rows that would make the query's answers wrong.
//
// These functions print nothing (the check's progress line aside, which goes
// to the stream it is given); the reports are in info/report.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <hdf5.h>

#include "base/status.h"
#include "file_access/discover.h"
#include "file_access/select.h"
#include "kinds/record_type.h"
#include "records/records.h"
#include "records/result_kinds.h"

namespace resquery {

// ---------------------------------------------------------------------------
// Summary

enum class storage_layout { contiguous, chunked, compact, virtual_mapping, unknown };

const char* storage_layout_name(storage_layout layout);

struct storage_info {
    storage_layout layout = storage_layout::unknown;
    std::uint64_t chunk_rows = 0;      // chunked: rows per chunk (first dimension)
    std::vector<std::string> filters;  // in pipeline order: "deflate", "shuffle", ...
};

// One dataset of a kind, the result dataset or its index.
struct dataset_summary {
    bool found = false;       // located by the query's locator and opened
    std::string path;         // where it is (or would be) in the file
    int rank = 0;             // found: number of dimensions
    std::uint64_t rows = 0;   // found with rank 1: number of records
    storage_info storage;     // found
    bool accepted = false;    // the query can read its records
    std::string reason;       // not found or not accepted: the query's message, no line feed
};

struct kind_summary {
    const result_kind_info* kind = nullptr;
    dataset_summary result;
    dataset_summary index;
    bool domains_known = false;  // the index was read
    std::uint64_t domain_count = 0;
    entity_id smallest_domain = 0;  // over every entry, whatever their order
    entity_id largest_domain = 0;
    // A result of none of the four kinds: its name (its path below
    // /KORVELD/RESULT/) and, when the file's record type can be read, its
    // fields. `kind` is then the kind read from the file, or nullptr when
    // the dataset cannot be read.
    bool other = false;
    std::string name;
    bool fields_known = false;
    std::vector<kind_field> fields;
    std::string fields_text;  // as describe_fields gives them
    std::shared_ptr<const file_kind> read_kind;  // keeps `kind` alive
};

// The datasets of a kind as this program reads them: the choice of
// select_result for its canonical name (the dataset at the kind's own path
// when one is there, else the kind's search).
result_selection kind_selection(hid_t file, const result_kind_info& kind);

// Summarises one kind, or the dataset chosen. Fails only with library_failed
// or out_of_memory when the index cannot be read although it was accepted; a
// missing or refused dataset is part of the summary.
[[nodiscard]] status summarize_kind(hid_t file, const result_kind_info& kind, kind_summary& summary);
[[nodiscard]] status summarize_kind(hid_t file, const result_selection& chosen,
                                    kind_summary& summary);

// ---------------------------------------------------------------------------
// Results of other kinds

// A result dataset below /KORVELD/RESULT/ that none of the four kinds'
// reports is about.
struct other_result {
    std::string name;          // its path below /KORVELD/RESULT/
    discovered_result found;   // as discover_results describes it
    result_selection chosen;   // readable: the dataset chosen by its path
    status refused;            // why it cannot be read, as a question of it says; else success
};

// Every result dataset of the file, in the order discover_results gives
// them, except the four kinds' own: the datasets their reports are about,
// and every dataset of a kind's name that stores its record layout (load
// cases in their subgroups), which a question by its path answers with that
// kind's lines. Each is read through the record type the file stores, or
// refused with its reason; none of its rows is read here.
std::vector<other_result> other_results(hid_t file);

// Summarises a result of another kind: as summarize_kind for a readable
// one; for one that cannot be read, what its dataset and its index store
// and why it cannot be read, without reading its rows.
[[nodiscard]] status summarize_other(hid_t file, const other_result& result,
                                     kind_summary& summary);

// ---------------------------------------------------------------------------
// Domains

struct domain_entry {
    index_record entry;         // as the index holds it
    bool keys_known = false;    // the domain has rows within the dataset
    entity_id first_key = 0;    // key of its first row
    entity_id last_key = 0;     // key of its last row within the dataset
};

// The index entries of the dataset chosen, in index order, with the keys of each
// domain's first and last rows (which are its smallest and largest when its
// keys ascend). Fails with the query's failure when the datasets cannot be
// found or read.
[[nodiscard]] status list_domains(hid_t file, const result_selection& chosen,
                                  std::vector<domain_entry>& domains, std::string& index_path);

// ---------------------------------------------------------------------------
// Find

struct find_hit {
    entity_id domain;
    std::uint64_t row;  // dataset row, counted from 1
};

struct find_result {
    entity_id id;
    std::vector<find_hit> hits;  // in index order
};

// For each ID, every domain whose rows hold it, found with the query's key
// search in each domain's rows (so the first of duplicate keys is given, and
// a domain whose keys do not ascend may hide an ID, as it does from the
// query). Fails with the query's failure when the datasets chosen cannot be
// found or read.
[[nodiscard]] status find_ids(hid_t file, const result_selection& chosen,
                              const std::vector<entity_id>& ids, std::vector<find_result>& results);

// ---------------------------------------------------------------------------
// Check

enum class problem_code {
    result_missing,      // the index is there, its result dataset is not
    index_missing,       // the result dataset is there, its index is not
    refused,             // a record type or shape the query refuses
    unreadable,          // the library failed to read the dataset
    index_order,         // entry's DOMAIN_ID is less than the one before it
    duplicate_domain,    // a DOMAIN_ID that an earlier entry has already
    negative_count,      // ROW_COUNT below 0
    negative_offset,     // ROW_OFFSET below 0 with rows to read
    past_end,            // rows beyond the dataset's end
    overlap,             // rows that an earlier domain's entry claims too
    gap,                 // rows that no entry claims
    keys_not_ascending,  // a key less than the one before it
    duplicate_keys,      // a key equal to the one before it
    domain_field,        // a DOMAIN_ID field that is not the entry's domain
    several_datasets,    // more than one dataset the locator's search can find
    no_kind,             // the file as a whole: none of the kinds can be found
};

// The stable name of a problem, as in the JSON report.
const char* problem_name(problem_code code);

struct problem {
    problem_code code;
    bool has_domain = false;
    entity_id domain = 0;
    std::string text;  // what is wrong, for people, without a line feed
};

struct kind_check {
    const result_kind_info* kind = nullptr;
    bool present = false;         // the result or the index dataset exists
    std::string absent_reason;    // not present: the query's message for the missing index
    bool checked = false;         // both were read
    std::uint64_t domains = 0;    // index entries
    std::uint64_t rows = 0;       // rows of the result dataset
    std::uint64_t rows_read = 0;  // rows read and checked
    std::vector<problem> problems;
    // A result of none of the four kinds: its name, as in kind_summary, and
    // why it cannot be read when it cannot (then neither checked nor a
    // problem of the file: the tool does not know what its rows should be).
    bool other = false;
    std::string name;
    std::string unreadable_reason;
    std::shared_ptr<const file_kind> read_kind;  // keeps `kind` alive
};

struct check_options {
    std::uint64_t window_bytes = 4u << 20;  // rows are read in windows of about this size
    std::FILE* progress = nullptr;          // a terminal for the progress line, or nullptr
    double progress_after = 1.0;            // seconds before the first progress line
};

// Checks one kind, or the dataset chosen: its index entries, then every row its entries claim, read
// once, window by window, in row order. Fails only with out_of_memory; the
// rest, missing datasets included, are problems of the report.
[[nodiscard]] status check_kind(hid_t file, const result_kind_info& kind, const check_options& options,
                                kind_check& report);
[[nodiscard]] status check_kind(hid_t file, const result_selection& chosen,
                                const check_options& options, kind_check& report);

// Checks a result of another kind, as check_kind checks the dataset chosen;
// one that cannot be read gets its reason, and no row of it is read.
[[nodiscard]] status check_other(hid_t file, const other_result& result,
                                 const check_options& options, kind_check& report);

// The file's problem when no kind can be found where the query looks: where
// datasets of the kinds' names are in the file, if anywhere.
problem no_kind_problem(hid_t file);

// Every dataset named `name` in the tree below the group `group_path`, with
// its full path, in the order in which the locator's depth-first search
// meets them (members in increasing name order, each group object once, soft
// and external links not followed): the first is the one the query reads.
// A dataset under two names counts once.
void datasets_named(hid_t file, const std::string& group_path, const std::vector<std::string>& names,
                    std::vector<std::string>& paths);

}  // namespace resquery
