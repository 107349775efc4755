// What resquery-info finds in a result file: the datasets of each kind, their
// storage, the index entries, the domains of IDs, and the checks of a kind.
#include "info/info.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <set>

#include "base/handle.h"
#include "file_access/file_kind.h"
#include "file_access/hdf5_compat.h"
#include "file_access/locate.h"
#include "file_access/tree_walk.h"
#include "messages/messages.h"
#include "file_access/select.h"
#include "base/memory.h"
#include "file_access/record_source.h"
#include "file_access/row_fetch.h"
#include "file_access/key_search.h"
#include "session/session.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

// The query's message for a failure, without its line feed; the library's
// own failures have no message of the tool's, so one is given here.
std::string reason_of(const status& s) {
    std::string text = failure_text(s);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    // Only these two codes get a text made here, and only when failure_text gave nothing. A
    // library failure without a path reads "could not read it", one with a path names it. With
    // another code an empty text is handed back empty.
    if (text.empty() && s.code == status_code::library_failed)
        text = "the HDF5 library could not read " + (s.path.empty() ? std::string("it") : s.path);
    if (text.empty() && s.code == status_code::start_past_end)
        text = "its rows start past the end of " + s.path;
    return text;
}

std::string number(std::int64_t v) { return std::to_string(v); }

// Rows [offset + 1, offset + count] as the row-range line counts them.
std::string row_span(std::int64_t first0, std::int64_t end0) {
    // Takes 0-based rows with the end left out and gives 1-based rows with the end included, so
    // only the first number is raised: row_span(4, 9) is "rows 5 to 9".
    return "rows " + number(first0 + 1) + " to " + number(end0);
}

// Every row of an index. A compact dataset holds its rows in its header, and
// a damaged one may claim far more rows than those bytes hold: it is refused
// on what it stores before room is taken for the rows it claims, as the
// query's reads refuse it.
status read_index(record_source& source, record_array<index_record>& entries) {
    entries.reset();
    status refused = compact_refusal(source);
    if (!refused.ok()) return refused;
    // The largest hsize_t as the count asks for all rows from row 0 on, so the caller needs no
    // extent beforehand.
    return read_rows(source, 0, std::numeric_limits<hsize_t>::max(), entries);
}

// The two datasets of a kind, located and opened through a session as the
// query opens them, and the entries of the index read whole.
struct kind_datasets {
    query_session session;  // does not move once the target is made
    // Null until open_target sets it. The helpers below dereference it without a test, so
    // open_target must come first.
    session_target* target = nullptr;
    record_array<index_record> entries;
};

// The target of the chosen dataset in a session of its own over `file`.
session_target& open_target(hid_t file, const result_selection& chosen, kind_datasets& d) {
    // Returns no status: whether the datasets exist and can be used shows only in the locate or
    // open calls that follow. The reference points at what `d.target` holds, so `d` must outlive
    // it.
    open_session(file, d.session);
    d.target = &target_of(d.session, *chosen.kind, chosen.path);
    return *d.target;
}

// The entries of the target's open index, read whole; a failure names the
// index.
status read_target_index(kind_datasets& d) {
    status s = read_index(d.target->index, d.entries);
    // A path the read already gave is kept, and only an empty one is filled in, so the message
    // names the most exact place known.
    if (!s.ok() && s.path.empty()) s.path = d.target->index_path;
    return s;
}

// The index first, its entries read, then the result dataset.
status open_kind(hid_t file, const result_selection& chosen, kind_datasets& d) {
    // The target is set before anything can fail. A caller may therefore read its paths even after
    // a failed open, as list_domains does for the index path.
    session_target& t = open_target(file, chosen, d);
    status s = open_target_index(d.session, t);
    if (!s.ok()) return s;
    s = read_target_index(d);
    if (!s.ok()) return s;
    return open_target_result(d.session, t);
}

// The rows of an entry that lie within the dataset: [first, first + n).
// False when it has none there.
bool rows_within(const index_record& e, std::uint64_t extent, std::uint64_t& first,
                 std::uint64_t& n) {
    // An empty, negative or wholly outside entry gives false and leaves `first` or `n` unset, so
    // callers use them only after true. The sign tests come before the casts, because a negative
    // offset cast to unsigned would look like a huge row number.
    if (e.ROW_COUNT <= 0 || e.ROW_OFFSET < 0) return false;
    first = static_cast<std::uint64_t>(e.ROW_OFFSET);
    if (first >= extent) return false;
    std::uint64_t count = static_cast<std::uint64_t>(e.ROW_COUNT);
    // Compares the count with the room left instead of adding it to `first`, a sum that could
    // wrap. With an extent of 10, offset 8 and count 5 give first 8 and n 2.
    n = extent - first < count ? extent - first : count;
    return true;
}

// The storage as the report gives it. The library's names for its own
// filters are fixed here, so that the report does not change with the
// library version; others as stored.
storage_info storage_info_of(const dataset_storage& stored) {
    storage_info info;
    switch (stored.kind) {
        case storage_kind::contiguous: info.layout = storage_layout::contiguous; break;
        case storage_kind::chunked: info.layout = storage_layout::chunked; break;
        case storage_kind::compact: info.layout = storage_layout::compact; break;
        case storage_kind::virtual_layout: info.layout = storage_layout::virtual_mapping; break;
        // An unknown kind leaves the layout at the initial value of storage_info.
        case storage_kind::unknown: break;
    }
    info.chunk_rows = stored.chunk_rows;
    // The filters stay in the order in which the dataset's storage lists them.
    for (const storage_filter& f : stored.filters) {
        switch (f.id) {
            case H5Z_FILTER_DEFLATE: info.filters.push_back("deflate"); break;
            case H5Z_FILTER_SHUFFLE: info.filters.push_back("shuffle"); break;
            case H5Z_FILTER_FLETCHER32: info.filters.push_back("fletcher32"); break;
            case H5Z_FILTER_SZIP: info.filters.push_back("szip"); break;
            case H5Z_FILTER_NBIT: info.filters.push_back("nbit"); break;
            case H5Z_FILTER_SCALEOFFSET: info.filters.push_back("scaleoffset"); break;
            default:
                // A filter outside the library's own set keeps its stored name, with its number
                // added to tell it apart: a nameless filter of id 300 becomes "filter (300)".
                info.filters.push_back((f.name.empty() ? std::string("filter") : f.name) + " (" +
                                       std::to_string(static_cast<long>(f.id)) + ")");
        }
    }
    return info;
}

// Fills one half of a kind's summary in two stages, locating and then opening. A dataset that is
// there but unusable thus ends as found and not accepted, with its path, shape and storage still
// reported beside the reason. Needs the target already set by open_target.
void summarize_dataset(kind_datasets& d, bool index_flag, dataset_summary& summary) {
    library_guard lock;
    query_session& session = d.session;
    session_target& t = *d.target;
    status s = index_flag ? locate_target_index(session, t) : locate_target_result(session, t);
    // Until the dataset is located this is the target's own path, so a failure still says where
    // the search was made. Once it is located, the name of the dataset itself replaces it.
    summary.path = index_flag ? t.index_path : t.result_path;
    if (!s.ok()) {
        summary.reason = reason_of(s);
        return;
    }
    hid_t dataset = index_flag ? t.index_dataset.get() : t.result_dataset.get();
    summary.found = true;
    summary.path = dataset_name(dataset);
    space_handle space(H5Dget_space(dataset));
    // Rows are given for one-dimensional datasets only. Another rank is reported as it is, with
    // the row count left at its initial value, and a failed dataspace call leaves both fields
    // alone.
    if (space.valid()) {
        summary.rank = H5Sget_simple_extent_ndims(space.get());
        hsize_t dims[H5S_MAX_RANK];
        if (summary.rank == 1 && H5Sget_simple_extent_dims(space.get(), dims, nullptr) == 1)
            summary.rows = dims[0];
    }
    summary.storage = storage_info_of(storage_of(dataset));
    // The acceptance test comes last, so that a refusal takes nothing away from what was gathered
    // above.
    s = index_flag ? open_target_index(session, t) : open_target_result(session, t);
    summary.accepted = s.ok();
    if (!s.ok()) summary.reason = reason_of(s);
}

}  // namespace

const char* storage_layout_name(storage_layout layout) {
    // The switch has no default, so a compiler that checks enum switches can point out a layout
    // added without a name. The strings are literals and are not to be freed.
    switch (layout) {
        case storage_layout::contiguous: return "contiguous";
        case storage_layout::chunked: return "chunked";
        case storage_layout::compact: return "compact";
        case storage_layout::virtual_mapping: return "virtual";
        case storage_layout::unknown: break;
    }
    return "unknown";
}

// Makes the selection that the overloads taking a kind pass on. It keeps a pointer to `kind`, not
// a copy, so the kind must outlive the selection.
result_selection kind_selection(hid_t file, const result_kind_info& kind) {
    result_selection chosen;
    if (!select_result(file, kind.canonical_name, selection_rules::exact, chosen).ok())
        chosen = result_selection();  // not reached: a canonical name is always chosen
    chosen.kind = &kind;
    return chosen;
}

status summarize_kind(hid_t file, const result_kind_info& kind, kind_summary& summary) {
    return summarize_kind(file, kind_selection(file, kind), summary);
}

status summarize_kind(hid_t file, const result_selection& chosen, kind_summary& summary) {
    // Starts from a fresh summary, so nothing of an earlier call remains. The result and the index
    // are then described independently: a missing result does not hide a good index, nor the other
    // way round.
    summary = kind_summary();
    summary.kind = chosen.kind;
    kind_datasets d;
    open_target(file, chosen, d);
    summarize_dataset(d, false, summary.result);
    summarize_dataset(d, true, summary.index);
    // Without a usable index the domains stay unknown. That is still a success, as the reason
    // stands in the summary.
    if (!summary.index.accepted) return status{};

    record_array<index_record>& entries = d.entries;
    status s = read_index(d.target->index, entries);
    if (!s.ok()) {
        // An index may open and yet fail when its rows are read, so the acceptance given by
        // summarize_dataset is taken back here. Only running out of memory is returned as a
        // failure, since it says nothing about the file.
        summary.index.accepted = false;
        if (s.path.empty()) s.path = summary.index.path;
        summary.index.reason = reason_of(s);
        return s.code == status_code::out_of_memory ? s : status{};
    }
    // An index with no entries also counts as known: its domain count is 0 and the smallest and
    // largest keep their initial values.
    summary.domains_known = true;
    summary.domain_count = entries.size;
    // Looks at every entry instead of taking the first and last, because the order of the index
    // has not been checked here: domains 7, 3, 9 give 3 and 9. The first entry seeds both bounds.
    // A repeated domain counts each time in domain_count.
    for (std::size_t i = 0; i < entries.size; ++i) {
        entity_id d = entries[i].DOMAIN_ID;
        if (i == 0 || d < summary.smallest_domain) summary.smallest_domain = d;
        if (i == 0 || d > summary.largest_domain) summary.largest_domain = d;
    }
    return status{};
}

namespace {

// The result datasets the four kinds' reports are about, each found as its
// report finds it (one that cannot be opened included).
std::vector<std::string> four_kind_paths(hid_t file) {
    std::vector<std::string> paths;
    for (const result_kind_info& k : result_kinds) {
        kind_datasets d;
        session_target& t = open_target(file, kind_selection(file, k), d);
        // A dataset that is there but cannot be opened is added too, under the path its failure
        // names or else the target's. Without that, other_results would list it a second time as a
        // dataset of no known kind. Other failures add nothing.
        status s = locate_target_result(d.session, t);
        if (s.ok())
            paths.push_back(dataset_name(t.result_dataset.get()));
        else if (s.code == status_code::dataset_not_openable)
            paths.push_back(s.path.empty() ? t.result_path : s.path);
    }
    return paths;
}

// One dataset as the summary gives it, from what discover_results found.
// `accepted`: whether what the tool reads of it can be read.
void describe_found(bool found, const std::string& path, int rank, hsize_t rows,
                    const dataset_storage& storage, bool accepted, const status& refused,
                    dataset_summary& summary) {
    // `refused` is used only when the dataset is missing or not accepted. A missing one gets no
    // rank, rows or storage, and one of another rank than 1 is given 0 rows.
    summary.found = found;
    summary.path = path;
    summary.accepted = found && accepted;
    if (!summary.accepted) summary.reason = reason_of(refused);
    if (!found) return;
    summary.rank = rank;
    summary.rows = rank == 1 ? rows : 0;
    summary.storage = storage_info_of(storage);
}

}  // namespace

// Takes everything discover_results finds, leaves out what the reports on the four kinds cover,
// and tries to choose a way to read each of the rest. A dataset that cannot be chosen stays in the
// list with its refusal, so that it can still be reported.
std::vector<other_result> other_results(hid_t file) {
    std::vector<other_result> others;
    const std::vector<std::string> theirs = four_kind_paths(file);
    static const char root[] = "/KORVELD/RESULT/";
    for (discovered_result& found : discover_results(file)) {
        if (std::find(theirs.begin(), theirs.end(), found.path) != theirs.end()) continue;
        other_result r;
        // The choice a question of its path makes: a dataset of a kind's
        // name and record layout is that kind's.
        r.refused = select_result(file, found.path, selection_rules::exact, r.chosen, true);
        // From here on `refused` decides which half of the entry counts: `chosen` is used only
        // when it is ok, and is emptied otherwise so that no half-made choice remains.
        if (!r.refused.ok()) {
            if (r.refused.path.empty()) r.refused.path = found.path;
            r.chosen = result_selection();
        }
        // `sizeof root` counts the closing null, hence the minus 1. "/KORVELD/RESULT/A/B" is shown
        // as "A/B", and a path outside that group is shown whole.
        r.name = found.path.compare(0, sizeof root - 1, root) == 0 ? found.path.substr(sizeof root - 1)
                                                                   : found.path;
        // Moved last, as the lines above still read the path of `found`.
        r.found = std::move(found);
        others.push_back(std::move(r));
    }
    return others;
}

status summarize_other(hid_t file, const other_result& r, kind_summary& summary) {
    library_guard lock;
    summary = kind_summary();
    // A dataset with a usable choice is summarized like any kind. A refused one is described from
    // what discovery found and from separate checks on its index, so that the report can say which
    // of the two is at fault.
    if (r.refused.ok()) {
        status s = summarize_kind(file, r.chosen, summary);
        summary.read_kind = r.chosen.read_kind;
        if (!s.ok()) return s;
    } else {
        // Its own dataset and its index, each as discover_results and the
        // index's own checks find it: no row of either is read.
        const discovered_result& found = r.found;
        // The result counts as not openable only when the refusal has that code and names the
        // result's own path. The same code with the index's path leaves the result openable.
        const bool openable = r.refused.code != status_code::dataset_not_openable ||
                              r.refused.path != found.path;
        // A refusal that names the index means that the result itself was not what failed, so this
        // value is passed on as the result's acceptance. With any other path the result is shown
        // as not accepted, with the refusal as its reason.
        const bool index_refused = r.refused.path == found.index_path;
        describe_found(openable, found.path, found.rank, found.rows, found.storage, index_refused,
                       r.refused, summary.result);
        dataset_handle index;
        status opened = open_dataset_at(file, found.index_path, index);
        if (!opened.ok()) {
            describe_found(false, found.index_path, 0, 0, dataset_storage(), false, opened,
                           summary.index);
        } else {
            // The shape is read before the index's own check, so a refused index still shows its
            // rank and rows. Rows stay 0 for another rank or when the size cannot be read.
            space_handle space(H5Dget_space(index.get()));
            int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : 0;
            hsize_t rows = 0;
            if (rank == 1 && H5Sget_simple_extent_dims(space.get(), &rows, nullptr) != 1) rows = 0;
            hsize_t entries = 0;
            // The entry count is an output the call needs. Only the status is used, as the index's
            // acceptance and reason.
            status checked = check_result_index(file, found.index_path, entries);
            describe_found(true, found.index_path, rank, rows, storage_of(index.get()), checked.ok(),
                           checked, summary.index);
        }
    }
    // Set after both branches, because summarize_kind assigns a whole new summary and would wipe
    // them. The field list is given only when the record type could be read.
    summary.other = true;
    summary.name = r.name;
    summary.fields_known = r.found.type_read;
    if (r.found.type_read) {
        summary.fields = r.found.type.fields;
        summary.fields_text = describe_fields(r.found.type);
    }
    return status{};
}

namespace {

// For a kind read from the file whose keys need it: the key of a domain's
// last row (its largest, as its keys ascend) read and checked, as the query
// checks it before it answers.
status check_last_key(session_target& target, std::uint64_t last_row) {
    // A kind without a file type, or whose type needs no key check, passes without a read.
    const record_type* type = target.kind->file_type;
    if (type == nullptr || !type->key_needs_check()) return status{};
    heap_array<unsigned char> row;
    // Room for one record, as its key is tested within the whole row.
    if (!row.allocate(type->size)) return failure(status_code::out_of_memory);
    status s = read_source_rows(target.result, last_row, 1, row.data);
    if (s.ok()) s = check_keys(*type, row.data, 1);
    // A key out of range names the result dataset whatever path the status carried, while other
    // failures keep a path they already have.
    if (!s.ok() && (s.path.empty() || s.code == status_code::key_out_of_range))
        s.path = target.result_path;
    return s;
}

}  // namespace

// Gives one entry per index entry, in index order, with the keys of its first and last row.
// Reading just those two rows keeps the cost tied to the number of domains, not of rows. On
// failure the list may be partly filled, so the status is to be looked at first.
status list_domains(hid_t file, const result_selection& chosen, std::vector<domain_entry>& domains,
                    std::string& index_path) {
    domains.clear();
    kind_datasets d;
    status s = open_kind(file, chosen, d);
    // Set before the status is tested, so the caller can name the index even when opening failed.
    index_path = d.target->index_path;
    if (!s.ok()) return s;

    // Two rows of each domain, mostly far apart: small blocks.
    fetched_rows rows;
    s = open_fetched_rows(d.target->result, 8, rows);
    if (!s.ok()) return s;
    domains.resize(d.entries.size);
    for (std::size_t i = 0; i < d.entries.size; ++i) {
        domain_entry& out = domains[i];
        out.entry = d.entries[i];
        std::uint64_t first = 0, n = 0;
        // An entry without rows in the dataset stays in the list with keys_known unset, so the
        // list still matches the index.
        if (!rows_within(out.entry, d.target->result.extent, first, n)) continue;
        // The last row is taken after cutting at the dataset's end: with an extent of 100, offset
        // 90 and count 20 give keys from the 0-based rows 90 and 99. The reason for a failed fetch
        // is in `rows.failure`.
        if (!rows.key(first, out.first_key) || !rows.key(first + n - 1, out.last_key)) {
            status failed = rows.failure;
            if (failed.path.empty()) failed.path = d.target->result_path;
            return failed;
        }
        s = check_last_key(*d.target, first + n - 1);
        if (!s.ok()) return s;
        out.keys_known = true;
    }
    return status{};
}

// Searches every domain that has rows for every ID and gathers the hits per ID. An ID found
// nowhere keeps an empty list of hits and is no failure.
status find_ids(hid_t file, const result_selection& chosen, const std::vector<entity_id>& ids,
                std::vector<find_result>& results) {
    results.clear();
    kind_datasets d;
    status s = open_kind(file, chosen, d);
    if (!s.ok()) return s;

    results.resize(ids.size());
    // One result per ID asked for, in the order given. An ID asked for twice gets two results.
    for (std::size_t j = 0; j < ids.size(); ++j) results[j].id = ids[j];

    // The searches of several IDs in one domain share their first probes,
    // so the blocks of those stay in the cache.
    fetched_rows rows;
    s = open_fetched_rows(d.target->result, 16, rows);
    if (!s.ok()) return s;
    for (std::size_t i = 0; i < d.entries.size; ++i) {
        const index_record& e = d.entries[i];
        std::uint64_t first = 0, n = 0;
        if (!rows_within(e, d.target->result.extent, first, n)) continue;
        // Done once per domain, before its keys are used for a search.
        s = check_last_key(*d.target, first + n - 1);
        if (!s.ok()) return s;
        // A binary search of the domain's rows, which relies on ascending keys. With keys 2, 5, 9
        // in 0-based rows 10 to 12, ID 5 gives row 11 and a match, ID 6 gives row 12 with key 9
        // and no match, and ID 10 gives 13, one past the domain, where no key may be read.
        for (find_result& r : results) {
            std::uint64_t found = 0;
            entity_id key = 0;
            if (!lower_bound_in(rows, first, n, r.id, found) ||
                (found < first + n && !rows.key(found, key))) {
                status failed = rows.failure;
                if (failed.path.empty()) failed.path = d.target->result_path;
                return failed;
            }
            // Rows are reported from 1, hence the plus 1. Each index entry adds at most one hit
            // for an ID, the row the search stopped at.
            if (found < first + n && key == r.id) r.hits.push_back(find_hit{e.DOMAIN_ID, found + 1});
        }
    }
    return status{};
}

// ---------------------------------------------------------------------------
// Check

const char* problem_name(problem_code code) {
    // Each name is spelled as its enumerator. There is no default, so that a compiler checking
    // enum switches can point out a code that has no name.
    switch (code) {
        case problem_code::result_missing: return "result_missing";
        case problem_code::index_missing: return "index_missing";
        case problem_code::refused: return "refused";
        case problem_code::unreadable: return "unreadable";
        case problem_code::index_order: return "index_order";
        case problem_code::duplicate_domain: return "duplicate_domain";
        case problem_code::negative_count: return "negative_count";
        case problem_code::negative_offset: return "negative_offset";
        case problem_code::past_end: return "past_end";
        case problem_code::overlap: return "overlap";
        case problem_code::gap: return "gap";
        case problem_code::keys_not_ascending: return "keys_not_ascending";
        case problem_code::duplicate_keys: return "duplicate_keys";
        case problem_code::domain_field: return "domain_field";
        case problem_code::several_datasets: return "several_datasets";
        case problem_code::no_kind: return "no_kind";
    }
    return "unknown";
}

namespace {

// For a problem of the whole file or dataset: has_domain keeps its initial value. Problems stay in
// the order in which they are added.
void add_problem(kind_check& report, problem_code code, std::string text) {
    problem p;
    p.code = code;
    p.text = std::move(text);
    report.problems.push_back(std::move(p));
}

// For a problem tied to one domain. The flag is needed because the domain's number alone cannot
// say whether one was given.
void add_problem(kind_check& report, problem_code code, entity_id domain, std::string text) {
    problem p;
    p.code = code;
    p.has_domain = true;
    p.domain = domain;
    p.text = std::move(text);
    report.problems.push_back(std::move(p));
}

// Ends a message that shows only the first case: nothing for a single one, ", 3 times in all" for
// three.
std::string times(std::uint64_t n) {
    return n == 1 ? std::string() : ", " + std::to_string(n) + " times in all";
}

// The index entries on their own: order, duplicates, counts and offsets.
void check_entries(const record_array<index_record>& entries, std::uint64_t extent,
                   kind_check& report) {
    const std::size_t n = entries.size;
    for (std::size_t i = 0; i < n; ++i) {
        const index_record& e = entries[i];
        // Compares neighbours only, so each drop gives one problem: for domains 1, 5, 3, 4 only
        // the third entry is reported. Equal neighbours are left to the search for duplicates
        // below.
        if (i > 0 && e.DOMAIN_ID < entries[i - 1].DOMAIN_ID)
            add_problem(report, problem_code::index_order, e.DOMAIN_ID,
                        "index entry " + std::to_string(i + 1) + " follows domain " +
                            number(entries[i - 1].DOMAIN_ID) +
                            ": the index is not in ascending DOMAIN_ID order, so the query's "
                            "lookup may not find domains that are there");
        // A count or offset that is negative ends the tests of this entry, since the later ones
        // cast both to unsigned.
        if (e.ROW_COUNT < 0) {
            add_problem(report, problem_code::negative_count, e.DOMAIN_ID,
                        "negative row count " + number(e.ROW_COUNT));
            continue;
        }
        // An entry without rows claims nothing, so its offset does not matter.
        if (e.ROW_COUNT == 0) continue;
        if (e.ROW_OFFSET < 0) {
            add_problem(report, problem_code::negative_offset, e.DOMAIN_ID,
                        "negative first row " + number(e.ROW_OFFSET));
            continue;
        }
        std::uint64_t first = static_cast<std::uint64_t>(e.ROW_OFFSET);
        std::uint64_t count = static_cast<std::uint64_t>(e.ROW_COUNT);
        // The first test keeps the subtraction in the second from wrapping, and no sum is formed.
        // With an extent of 100, offset 95 and count 10 leave room for 5 and are reported as "rows
        // 96 to 105".
        if (first > extent || count > extent - first) {
            // Offset and count may each be near the 64-bit limit, so their sum is formed in 128
            // bits. A last row too large for a signed 64-bit number is given as "beyond" that
            // limit.
            __int128 last = static_cast<__int128>(e.ROW_OFFSET) + e.ROW_COUNT;
            std::string last_text = last > std::numeric_limits<std::int64_t>::max()
                                        ? "beyond " + number(std::numeric_limits<std::int64_t>::max())
                                        : number(static_cast<std::int64_t>(last));
            // The first row counted from 1: one more than the largest offset
            // is still a row number.
            std::string first_text = e.ROW_OFFSET == std::numeric_limits<std::int64_t>::max()
                                         ? "9223372036854775808"
                                         : number(e.ROW_OFFSET + 1);
            add_problem(report, problem_code::past_end, e.DOMAIN_ID,
                        "rows " + first_text + " to " + last_text +
                            " reach past the end of the dataset's " + std::to_string(extent) +
                            " rows");
        }
    }

    // Duplicates, wherever they stand: the entries sorted by domain, stably.
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    // Positions are sorted, not the entries, so the messages can give entry numbers. Stability
    // keeps equal domains in file order, so a run begins with its earliest entry: domains 4, 2, 4,
    // 4 report entries 3 and 4 as repeating entry 1.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return entries[a].DOMAIN_ID < entries[b].DOMAIN_ID;
    });
    std::size_t run = 0;  // where the run of equal domains began
    for (std::size_t k = 1; k < n; ++k) {
        const index_record& e = entries[order[k]];
        if (e.DOMAIN_ID != entries[order[k - 1]].DOMAIN_ID) {
            run = k;
            continue;
        }
        add_problem(report, problem_code::duplicate_domain, e.DOMAIN_ID,
                    "index entry " + std::to_string(order[k] + 1) +
                        " repeats the domain of entry " + std::to_string(order[run] + 1));
    }
}

// A domain's claim on rows of the dataset, cut at its end.
struct claim {
    // 0-based rows from `first` up to but not including `end`. As claims are made from
    // rows_within, `end` is greater than `first` and at most the dataset's extent. `entry` is the
    // position in the index, which leads back to the domain.
    std::uint64_t first;
    std::uint64_t end;
    std::size_t entry;
};

// Overlaps and gaps between the entries' rows.
void check_coverage(const record_array<index_record>& entries, const std::vector<claim>& claims,
                    std::uint64_t extent, kind_check& report) {
    // One pass that needs the claims sorted by first row. With an extent of 20 and claims 0-5, 3-8
    // and 10-20 (ends left out), the second overlaps in rows 4 to 5, and the third leaves rows 9
    // to 10 unclaimed.
    std::uint64_t covered = 0;  // rows [0, covered) are claimed
    std::size_t owner = 0;      // the claim that reaches furthest so far
    bool any = false;
    for (const claim& c : claims) {
        entity_id domain = entries[c.entry].DOMAIN_ID;
        if (c.first > covered) {
            add_problem(report, problem_code::gap, domain,
                        row_span(static_cast<std::int64_t>(covered),
                                 static_cast<std::int64_t>(c.first)) +
                            ", before this domain's rows, belong to no domain");
        } else if (c.first < covered) {
            // The overlap ends where the shorter of the two ends: after a claim on 0-10, one on
            // 2-4 reports rows 3 to 4.
            std::uint64_t end = c.end < covered ? c.end : covered;
            add_problem(report, problem_code::overlap, domain,
                        row_span(static_cast<std::int64_t>(c.first), static_cast<std::int64_t>(end)) +
                            " are also claimed by domain " + number(entries[owner].DOMAIN_ID));
        }
        // A claim lying inside an earlier one changes neither value, so later overlaps are still
        // laid to the domain that reaches furthest. `owner` holds a position in the index, not in
        // the claims.
        if (!any || c.end > covered) {
            covered = c.end > covered ? c.end : covered;
            owner = c.entry;
        }
        any = true;
    }
    // Rows left over at the end are tied to the domain that reaches furthest. Without claims there
    // is none to name, and an empty dataset has nothing left over.
    if (covered < extent) {
        std::string span = row_span(static_cast<std::int64_t>(covered), static_cast<std::int64_t>(extent));
        if (any)
            add_problem(report, problem_code::gap, entries[owner].DOMAIN_ID,
                        span + ", after this domain's rows, belong to no domain");
        else
            add_problem(report, problem_code::gap, span + " belong to no domain");
    }
}

// What one domain's rows showed, gathered while they are read.
struct row_findings {
    // One set per domain, kept over all the windows its rows are read in. The previous key is
    // carried along, so a descent or repeat across a window's edge is seen too.
    bool have_previous = false;
    entity_id previous = 0;
    // For each kind of finding the number of cases and the details of the first are kept, so
    // memory does not grow with the damage. Row numbers are from 0 and are raised by one when
    // reported.
    std::uint64_t descents = 0, first_descent = 0;
    entity_id descent_key = 0, descent_after = 0;
    std::uint64_t repeats = 0, first_repeat = 0;
    entity_id repeat_key = 0;
    std::uint64_t strangers = 0, first_stranger = 0;
    entity_id stranger_domain = 0;
};

// The keys of `n` rows in order, and each row's DOMAIN_ID where its records
// have one: `key_at(i)` and `domain_at(i, value)`, false for none.
template <class KeyAt, class DomainAt>
void scan_rows(std::size_t n, std::uint64_t first_row, entity_id domain, KeyAt key_at,
               DomainAt domain_at, row_findings& f) {
    // Called for consecutive pieces of a domain with the same findings. For keys 3, 5, 5, 4 from
    // 0-based row 10 it records a repeat at row 12 and a descent at row 13, key 4 after 5.
    for (std::size_t i = 0; i < n; ++i) {
        entity_id key = key_at(i);
        if (f.have_previous) {
            if (key < f.previous) {
                if (f.descents++ == 0) {
                    f.first_descent = first_row + i;
                    f.descent_key = key;
                    f.descent_after = f.previous;
                }
            } else if (key == f.previous) {
                if (f.repeats++ == 0) {
                    f.first_repeat = first_row + i;
                    f.repeat_key = key;
                }
            }
        }
        f.have_previous = true;
        // Updated after a descent as well, so neighbours are compared and not the largest key so
        // far: 1, 9, 2, 3 counts one descent.
        f.previous = key;
        entity_id field = 0;
        // The order of the tests matters: the counter goes up only when the row has the field and
        // it differs from the index's domain, and the details are stored only for the first such
        // row.
        if (domain_at(i, field) && field != domain && f.strangers++ == 0) {
            f.first_stranger = first_row + i;
            f.stranger_domain = field;
        }
    }
}

// The rows of one of the four kinds, in its compiled record type.
template <class R>
struct compiled_rows {
    // Offers the same size, check and scan as file_rows, so check_rows works with either. Its keys
    // need no check of their own, so check always succeeds.
    std::size_t size() const { return sizeof(R); }
    status check(const unsigned char*, std::size_t) const { return status{}; }
    void scan(const unsigned char* bytes, std::size_t n, std::uint64_t first_row, entity_id domain,
              row_findings& f) const {
        // The bytes are viewed in place as records, so they must lie in R's own layout, one every
        // size() bytes.
        const R* rows = reinterpret_cast<const R*>(bytes);
        scan_rows(
            n, first_row, domain, [&](std::size_t i) { return record_traits<R>::key(rows[i]); },
            [&](std::size_t i, entity_id& v) {
                v = rows[i].DOMAIN_ID;
                return true;
            },
            f);
    }
};

// The rows of a kind read from the file, as the read path holds them; its
// DOMAIN_ID is checked when it has an integer field of that name.
struct file_rows {
    // Both pointers borrow from the kind's record type, which must outlive this object. `type`
    // must be set before a method is called; rows_of does so. A null `domain_field` means that
    // rows are not compared with their domain.
    const record_type* type = nullptr;
    const kind_field* domain_field = nullptr;

    std::size_t size() const { return type->size; }
    status check(const unsigned char* bytes, std::size_t n) const {
        return type->key_needs_check() ? check_keys(*type, bytes, n) : status{};
    }
    void scan(const unsigned char* bytes, std::size_t n, std::uint64_t first_row, entity_id domain,
              row_findings& f) const {
        const std::size_t size = type->size;
        scan_rows(
            n, first_row, domain,
            [&](std::size_t i) { return record_key(*type, bytes + i * size); },
            [&](std::size_t i, entity_id& v) {
                if (domain_field == nullptr) return false;
                // The field's place within record i: with records of 24 bytes and the field at
                // offset 8, row 2 is read at byte 56.
                v = integer_value(*domain_field, bytes + i * size + domain_field->offset);
                return true;
            },
            f);
    }
};

// Only a single integer counts as the field, as one value is compared per row. An array, or a
// DOMAIN_ID of another type, leaves the pointer null and the comparison out.
file_rows rows_of(const record_type& type) {
    file_rows rows;
    rows.type = &type;
    for (const kind_field& field : type.fields)
        if (field.name == "DOMAIN_ID" && field.count == 1 && field.dims.empty() &&
            (field.kind == value_kind::signed_integer || field.kind == value_kind::unsigned_integer))
            rows.domain_field = &field;
    return rows;
}

// Adds at most three problems per domain, however many rows are affected, each showing the first
// case and the total. Nothing is added for a domain without findings.
void report_findings(const row_findings& f, entity_id domain, kind_check& report) {
    if (f.descents > 0)
        add_problem(report, problem_code::keys_not_ascending, domain,
                    "key " + number(f.descent_key) + " at row " + std::to_string(f.first_descent + 1) +
                        " follows key " + number(f.descent_after) + times(f.descents) +
                        ": the query may miss IDs that are there");
    if (f.repeats > 0)
        add_problem(report, problem_code::duplicate_keys, domain,
                    "key " + number(f.repeat_key) + " repeated at row " +
                        std::to_string(f.first_repeat + 1) + times(f.repeats));
    if (f.strangers > 0)
        add_problem(report, problem_code::domain_field, domain,
                    "row " + std::to_string(f.first_stranger + 1) + " has DOMAIN_ID " +
                        number(f.stranger_domain) + times(f.strangers));
}

// A progress line on a terminal, once the check has taken a moment.
struct progress_line {
    // Without a stream nothing is ever written. `after` is in seconds and is counted from the
    // construction of the object, so create it just before the work starts.
    std::FILE* stream = nullptr;
    const char* name = "";
    double after = 1.0;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point last_shown;
    bool shown = false;

    void update(std::uint64_t done, std::uint64_t total) {
        // The test for a total of 0 also guards the division below.
        if (stream == nullptr || total == 0) return;
        auto now = std::chrono::steady_clock::now();
        if (std::chrono::duration<double>(now - started).count() < after) return;
        // The first line appears as soon as the delay is over; after that at most one is written
        // each 200 milliseconds, so a fast check does not spend its time on output.
        if (shown && now - last_shown < std::chrono::milliseconds(200)) return;
        // The carriage return without a line feed makes each line overwrite the last. The flush is
        // needed because no line end comes to push the text out.
        std::fprintf(stream, "\rchecking %s: %3d%%", name,
                     static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total)));
        std::fflush(stream);
        shown = true;
        last_shown = now;
    }
    void finish() {
        if (!shown) return;
        // Blanks the line and returns to its start. The fixed text and a percentage of up to three
        // digits take 15 characters beside the name, and 16 covers them.
        std::fprintf(stream, "\r%*s\r", static_cast<int>(std::strlen(name)) + 16, "");
        std::fflush(stream);
    }
};

// Reads the claimed rows window by window and scans each domain's share. Problems of the file go
// into the report with an ok status; only a lack of memory is returned as a failure. The claims
// must be sorted by first row, so that the reads move forward.
template <class Rows>
status check_rows(kind_datasets& d, const std::vector<claim>& claims, const check_options& options,
                  const Rows& records, kind_check& report) {
    const std::size_t size = records.size();
    // As many whole records as fit, but at least one, so that a record larger than the window can
    // still be read: 1000 bytes hold 41 records of 24.
    const std::size_t window_rows = options.window_bytes / size > 0 ? options.window_bytes / size : 1;
    heap_array<unsigned char> window;
    // The product is tested by division before it is formed, so it cannot overflow.
    if (window_rows > SIZE_MAX / size || !window.allocate(window_rows * size))
        return failure(status_code::out_of_memory);
    // The window is outside the loop over the claims, so small neighbouring domains share one
    // read. Its length of 0 makes the first row load it.
    std::uint64_t window_first = 0, window_n = 0;

    std::uint64_t total = 0;
    for (const claim& c : claims) total += c.end - c.first;
    progress_line progress;
    progress.stream = options.progress;
    progress.name = d.target->result_path.c_str();
    progress.after = options.progress_after;

    for (const claim& c : claims) {
        const entity_id domain = d.entries[c.entry].DOMAIN_ID;
        row_findings findings;
        std::uint64_t row = c.first;
        while (row < c.end) {
            // With a window of 41 rows and claims on 0-10 and 10-60, the first read brings rows 0
            // to 40. The second claim starts in that window and reads again only at row 41.
            if (row < window_first || row >= window_first + window_n) {
                std::uint64_t n = d.target->result.extent - row;
                window_n = 0;
                // Cut at the end of the dataset, not of the claim, so that the window may already
                // hold rows of the next domains.
                if (n > window_rows) n = window_rows;
                status s = read_source_rows(d.target->result, row, n, window.data);
                if (!s.ok()) {
                    // A failed read ends the scan of the whole dataset. What earlier domains
                    // showed is already in the report, while the findings of this unfinished
                    // domain are dropped.
                    add_problem(report, problem_code::unreadable, domain,
                                "rows from " + std::to_string(row + 1) +
                                    " cannot be read: " + reason_of(s));
                    progress.finish();
                    return status{};
                }
                window_first = row;
                window_n = n;
                report.rows_read += n;
                progress.update(report.rows_read, total);
            }
            // The part of this claim that the window holds. `rows` points at its first record,
            // which need not be the window's first.
            std::uint64_t end = window_first + window_n < c.end ? window_first + window_n : c.end;
            const unsigned char* rows = window.data + (row - window_first) * size;
            // Comes before the scan, so keys that fail the check are never compared or reported as
            // out of order.
            status keys = records.check(rows, static_cast<std::size_t>(end - row));
            if (!keys.ok()) {
                // Keys that are no IDs: the query refuses the dataset.
                keys.path = d.target->result_path;
                add_problem(report, problem_code::refused, domain, reason_of(keys));
                progress.finish();
                return status{};
            }
            records.scan(rows, static_cast<std::size_t>(end - row), row, domain, findings);
            row = end;
        }
        // Reported once all the domain's rows are scanned, as the totals are not known earlier.
        report_findings(findings, domain, report);
    }
    progress.finish();
    return status{};
}

// More than one dataset that the search for `path` (a locator's path: the
// group searched, then the dataset's name) can find: the query reads the
// first, whatever the user meant. When a subgroup that sorts first holds
// one and a dataset is at `path` itself, the programs differ: resquery reads
// the first, the others the one at `path` (file_access/select.h).
void check_several(hid_t file, const std::string& path, kind_check& report) {
    std::size_t slash = path.rfind('/');
    // A path without a group, or with the dataset directly under the root, is not searched.
    if (slash == std::string::npos || slash == 0) return;
    std::string group = path.substr(0, slash), name = path.substr(slash + 1);
    std::vector<std::string> found;
    datasets_named(file, group, {name}, found);
    if (found.size() < 2) return;
    // At most ten paths are written out: of 12 the last two become "and 2 more".
    const std::size_t shown = 10;
    std::string list;
    for (std::size_t i = 0; i < found.size() && i < shown; ++i) list += (i ? ", " : "") + found[i];
    if (found.size() > shown) list += " and " + std::to_string(found.size() - shown) + " more";
    std::string reads = "; the query reads " + found[0];
    // The longer text needs both conditions: the search finds another dataset first, and one of
    // those found is at the path itself. Otherwise the first one found is named alone.
    if (found[0] != path && std::find(found.begin(), found.end(), path) != found.end())
        reads = "; resquery reads " + found[0] +
                ", the first its search finds, while resquery-batch, resquery-info and Python "
                "read " + path + ", the dataset at that path";
    add_problem(report, problem_code::several_datasets,
                std::to_string(found.size()) + " datasets named " + name + " under " + group + ": " +
                    list + reads);
}

}  // namespace

void datasets_named(hid_t file, const std::string& group_path, const std::vector<std::string>& names,
                    std::vector<std::string>& paths) {
    library_guard lock;
    paths.clear();
    // As the locator searches; a frame keeps only its group's own name, so
    // that deep trees cost no more than their depth.
    group_handle root(H5Gopen2(file, group_path.c_str(), H5P_DEFAULT));
    // A group that cannot be opened gives an empty list, not a failure.
    if (!root.valid()) return;
    // Keeps the objects already listed, so a dataset reachable by several links appears once,
    // under the first wanted name met.
    std::set<object_key> datasets;
    // The root is passed as an empty name, because a slash is added after each frame's name: "/"
    // itself would give paths with a double slash.
    walk_datasets(root.get(), true, group_path == "/" ? std::string() : group_path,
                  [&](hid_t parent, hsize_t index, const object_key& key,
                      const std::vector<walk_frame>& stack) {
                      char member[member_name_size];
                      // A member whose name cannot be read is passed over, and the walk goes on.
                      if (member_name(parent, index, member, sizeof member) < 0) return true;
                      bool wanted = false;
                      for (const std::string& n : names) wanted = wanted || n == member;
                      // The name is tested before the object is noted. In the other order, a
                      // dataset first met under an unwanted name would be noted and then missed
                      // under a wanted one.
                      if (!wanted || !datasets.insert(key).second) return true;
                      std::string path;
                      for (const walk_frame& f : stack) path += f.name + "/";
                      paths.push_back(path + member);
                      return true;
                  });
}

problem no_kind_problem(hid_t file) {
    std::vector<std::string> names;
    for (const result_kind_info& k : result_kinds) {
        std::string name = k.canonical_name;
        // Keeps the part after the last slash, so "/A/B/X" gives "X". Only this name is searched
        // for, whatever group the dataset lies in.
        names.push_back(name.substr(name.rfind('/') + 1));
    }
    std::vector<std::string> elsewhere;
    // Searches from the root, so the message can tell a file without such datasets from one that
    // keeps them in other groups.
    datasets_named(file, "/", names, elsewhere);
    problem p;
    p.code = problem_code::no_kind;
    p.text = "no result kind can be found where the query looks for it, under /KORVELD/RESULT/NODAL, "
             "/KORVELD/RESULT/ELEMENTAL/STRESS and the same groups under /INDEX";
    if (elsewhere.empty()) {
        p.text += "; the file has no dataset of the kinds' names";
    } else {
        p.text += "; datasets of the kinds' names elsewhere: ";
        const std::size_t shown = 10;
        for (std::size_t i = 0; i < elsewhere.size() && i < shown; ++i)
            p.text += (i ? ", " : "") + elsewhere[i];
        if (elsewhere.size() > shown) p.text += " and " + std::to_string(elsewhere.size() - shown) + " more";
    }
    return p;
}

status check_kind(hid_t file, const result_kind_info& kind, const check_options& options,
                  kind_check& report) {
    return check_kind(file, kind_selection(file, kind), options, report);
}

// Goes in stages, each of which can end the check: presence, several datasets of one name,
// opening, the index entries, coverage, and last the rows. What is wrong with the file becomes a
// problem in the report, so an ok status does not mean that none was found.
status check_kind(hid_t file, const result_selection& chosen, const check_options& options,
                  kind_check& report) {
    const result_kind_info& kind = *chosen.kind;
    report = kind_check();
    report.kind = &kind;

    kind_datasets d;
    session_target& t = open_target(file, chosen, d);
    // Both are located before either is judged, so that one missing dataset is told from a kind
    // the file does not hold.
    status located_index = locate_target_index(d.session, t);
    status located_result = locate_target_result(d.session, t);
    bool index_found = located_index.ok(), result_found = located_result.ok();
    // A dataset of the kind's name that cannot be opened is there, and
    // unreadable: a problem of the file, not a kind it does not hold.
    const bool index_there =
        index_found || located_index.code == status_code::dataset_not_openable;
    const bool result_there =
        result_found || located_result.code == status_code::dataset_not_openable;
    // One of the two is enough for the kind to be present; the other is then a problem. When
    // neither is there, the reason given is the index's, and no problem is added.
    report.present = index_there || result_there;
    if (!report.present) {
        report.absent_reason = reason_of(located_index);
        return status{};
    }
    // A dataset chosen by its own path is the one every program reads.
    if (!chosen.by_path) {
        check_several(file, t.index_path, report);
        check_several(file, t.result_path, report);
    }
    if (!index_found || !result_found) {
        if (!index_found)
            add_problem(report, index_there ? problem_code::unreadable : problem_code::index_missing,
                        reason_of(located_index));
        if (!result_found)
            add_problem(report,
                        result_there ? problem_code::unreadable : problem_code::result_missing,
                        reason_of(located_result));
        return status{};
    }
    status s = open_target_index(d.session, t);
    if (s.ok()) {
        s = read_index(t.index, d.entries);
        // A lack of memory says nothing about the file, so it is returned and not reported as a
        // problem.
        if (s.code == status_code::out_of_memory) return s;
        if (!s.ok() && s.path.empty()) s.path = t.index_path;
    }
    // Opened even when the index failed, so that one run reports the problems of both.
    status opened = open_target_result(d.session, t);
    for (const status* failed : {&s, &opened}) {
        if (failed->ok()) continue;
        // A failed library read or a dataset that is too short counts as unreadable; any other
        // failure counts as a refusal.
        problem_code code = failed->code == status_code::library_failed ||
                                    failed->code == status_code::too_short
                                ? problem_code::unreadable
                                : problem_code::refused;
        add_problem(report, code, reason_of(*failed));
    }
    if (!s.ok() || !opened.ok()) return status{};

    // Set only once both datasets are open and the index is read, so a report that ended earlier
    // can be told from one whose rows were looked at.
    report.checked = true;
    report.domains = d.entries.size;
    report.rows = d.target->result.extent;
    check_entries(d.entries, d.target->result.extent, report);

    std::vector<claim> claims;
    // Entries without rows in the dataset make no claim. One that runs past the end still claims
    // the rows that exist, so these are not reported as a gap as well.
    for (std::size_t i = 0; i < d.entries.size; ++i) {
        std::uint64_t first = 0, n = 0;
        if (rows_within(d.entries[i], d.target->result.extent, first, n))
            claims.push_back(claim{first, first + n, i});
    }
    // check_coverage depends on this order, and it lets check_rows read forward. Of claims with
    // the same first row the shorter comes first, and equal ones stay in index order.
    std::stable_sort(claims.begin(), claims.end(), [](const claim& a, const claim& b) {
        return a.first < b.first || (a.first == b.first && a.end < b.end);
    });
    check_coverage(d.entries, claims, d.target->result.extent, report);

    // A kind with a file type is scanned through that description of its fields, the others
    // through their compiled record. Both use the same check_rows.
    if (kind.file_type != nullptr)
        return check_rows(d, claims, options, rows_of(*kind.file_type), report);
    // The argument serves only to carry the record's type; its value is not used.
    return with_record_type(kind.kind, [&](auto record) {
        using R = decltype(record);
        return check_rows(d, claims, options, compiled_rows<R>(), report);
    });
}

status check_other(hid_t file, const other_result& r, const check_options& options,
                   kind_check& report) {
    status s = status{};
    if (r.refused.ok()) {
        s = check_kind(file, r.chosen, options, report);
        report.read_kind = r.chosen.read_kind;
    } else {
        // A refused dataset is present but not checked: the reason stands on its own in the
        // report, and no problem is added.
        report = kind_check();
        report.present = true;
        report.unreadable_reason = reason_of(r.refused);
    }
    // Set after the branches, as check_kind assigns a whole new report and would wipe them.
    report.other = true;
    report.name = r.name;
    return s;
}

}  // namespace resquery
