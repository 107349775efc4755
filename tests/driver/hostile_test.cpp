// Damaged, odd and adversarial result files: the tool run end to end on each
// (exact output, its own messages, exit status, no hang), the same run
// in-process to see that no HDF5 identifier is left open, and the reader's
// check of stored record types.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "messages/messages.h"
#include "file_access/locate.h"
#include "file_access/lookup.h"
#include "file_access/record_source.h"
#include "fixture_writer.h"
#include "open_ids.h"
#include "records/result_kinds.h"
#include "query/report.h"
#include "test_support.h"

// The library's own metadata checksum (exported, though not in its public
// headers), for writing damaged metadata that still passes its checksum.
extern "C" std::uint32_t H5_checksum_metadata(const void* data, std::size_t length,
                                              std::uint32_t initval);

using namespace resquery;
using fixture::byte_order;
using fixture::storage;
using testing_support::read_file;
using testing_support::run_program;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

// Put into index records to push the sums of ROW_OFFSET and ROW_COUNT to the edge of signed 64-bit
// arithmetic and past it.
const entity_id i64_max = std::numeric_limits<entity_id>::max();
const entity_id i64_min = std::numeric_limits<entity_id>::min();

const char* const nodal = "NODAL/DISPLACEMENT";
// The index of a kind lies at the path of its result dataset with /INDEX put in front. The
// expected messages name one or the other, which shows which of the two the tool stumbled over.
const std::string result_ds = "/KORVELD/RESULT/NODAL/DISPLACEMENT";
const std::string index_ds = "/INDEX/KORVELD/RESULT/NODAL/DISPLACEMENT";

// ---------------------------------------------------------------------------
// Expected text. Record lines come from the report's own formatter, which the
// end-to-end and report tests hold against printf; here the files are what
// is under test.

template <class R>
std::string lines(entity_id domain, const std::vector<entity_id>& keys) {
    std::string s;
    char buffer[max_line_length];
    for (entity_id k : keys) {
        // make_record gives the same record for the same key and domain, so expected lines can be
        // built from the numbers alone, without reading the file under test. Lines follow the
        // order of `keys`, and a repeated key gives a repeated line.
        R r = fixture::make_record<R>(k, domain);
        // format_record returns the length it wrote, and just that many bytes are appended; the
        // buffer is not treated as a terminated string.
        s.append(buffer, format_record(buffer, r));
    }
    return s;
}

// Rows are counted from 1 here, while ROW_OFFSET counts from 0: offset 10 with 10 rows prints as
// 11 and 20. The ends are passed as text because some cases expect numbers that a signed 64-bit
// integer cannot hold, such as 18446744073709551614.
std::string row_range(entity_id domain, const std::string& first, const std::string& last) {
    return "Row range of domain " + std::to_string(domain) + ",  " + first + " " + last + "\n";
}

template <class R>
std::string header() {
    return kind_of<R>().header;
}

// The report of a domain 1 of ten rows (keys 1 to 10) of a displacement file.
std::string disp_report(const std::vector<entity_id>& keys) {
    return row_range(1, "1", "10") + header<displacement_record>() +
           lines<displacement_record>(1, keys);
}

// The trailing blank belongs to the message. Lines are compared whole, so dropping it would fail
// each case that expects a key not to be found.
std::string miss(entity_id id) {
    return "Cannot find record of id " + std::to_string(id) + " from dataset ";
}

// Compared letter for letter with the tool's line, so this wording, spelling included, can change
// only together with the tool's message.
std::string no_domain(entity_id domain, const std::string& index = index_ds) {
    return "No domain " + std::to_string(domain) + " found in the damain index dataset " + index;
}

std::string refused_type(const std::string& path, const char* type) {
    return "Cannot read dataset " + path + ": its record type does not have the layout of " + type;
}

// ---------------------------------------------------------------------------
// File makers. Each writes a whole file at `path` and returns 0.

using maker = std::function<int(const std::string& path)>;

// Runs `body` on a new file; 0 when the body and the close succeed.
int with_file(const std::string& path, const std::function<int(hid_t)>& body) {
    // Takes a std::function, since many bodies below capture what they write. The file is closed
    // on return, and a failed close counts as failure; makers that go on to edit the bytes depend
    // on finding them complete on disk.
    file_handle file = fixture::create_file(path);
    if (!file.valid() || body(file.get()) != 0) return -1;
    return file.reset() < 0 ? -1 : 0;
}

// Domain 1 of ten displacement rows, keys 1 to 10, with its index.
int plain_displacement(hid_t f, storage s = storage::contiguous, byte_order o = byte_order::native) {
    return fixture::write_result(f, nodal, record_traits<displacement_record>::layout, {{1, 1, 10}}, s,
                                 true, o);
}

// Ten displacement rows (keys 1 to 10) without an index, and the index given.
int displacement_with_index(hid_t f, const std::vector<index_record>& index) {
    if (fixture::write_result(f, nodal, record_traits<displacement_record>::layout, {{1, 1, 10}},
                              storage::contiguous, false) != 0)
        return -1;
    return fixture::write_index(f, nodal, index.data(), index.size());
}

// Every kind, domains 1 to 3 of ten rows each.
int every_kind(hid_t f, storage s, byte_order o) {
    // The domains follow one another in each dataset: domain 1 has rows 1 to 10, domain 2 rows 11
    // to 20 and domain 3 rows 21 to 30, the ranges that the big-endian cases expect.
    for (const result_kind_info& kind : result_kinds)
        if (fixture::write_result(f, kind.canonical_name, *kind.layout, {{1, 1, 10}, {2, 1, 10}, {3, 1, 10}},
                                  s, true, o) != 0)
            return -1;
    return 0;
}

// A copy of the bytes of a plain displacement file, changed by `edit`.
maker edited_bytes(const std::function<void(std::string&)>& edit) {
    // `edit` is captured by value because the maker runs long after the function that built the
    // table has returned.
    return [edit](const std::string& path) {
        if (with_file(path, [](hid_t f) { return plain_displacement(f); }) != 0) return -1;
        std::string bytes = read_file(path);
        edit(bytes);
        // The stream is a temporary, so it is closed at the end of this statement and the file is
        // complete when the maker returns.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        return 0;
    };
}

maker truncated_at(double fraction, long shift) {
    return edited_bytes([fraction, shift](std::string& b) {
        // The new length is a fraction of the size plus a shift, held at 0 from below. Fraction 0
        // with shift 5 keeps five bytes, less than the 8-byte HDF5 signature; fraction 1 with
        // shift -1 drops just the last byte.
        long size = static_cast<long>(static_cast<double>(b.size()) * fraction) + shift;
        b.resize(static_cast<std::size_t>(size < 0 ? 0 : size));
    });
}

// Renames the link `from` to `to` (intermediate groups must exist).
int move_link(hid_t f, const std::string& from, const std::string& to) {
    // Only the name moves. The dataset keeps its header and data, so a case can change where
    // something is found without changing what is found.
    return H5Lmove(f, from.c_str(), f, to.c_str(), H5P_DEFAULT, H5P_DEFAULT) < 0 ? -1 : 0;
}

// A compound type of `size` bytes with the members given as (name, offset, type).
struct member {
    std::string name;
    std::size_t offset;
    // Not owned. H5Tinsert stores a copy, so the handle needs to live only until compound_of
    // returns; that is why a temporary from array_of can be used inside the call.
    hid_t type;
};

// Inserts the members in the order given, which may differ from the order of their offsets. Bytes
// covered by no member are allowed, and some cases want such gaps, but a member that overlaps
// another or reaches past `size` is refused by the library. A refusal yields an invalid handle,
// which the caller must check for.
type_handle compound_of(std::size_t size, const std::vector<member>& members) {
    type_handle t(H5Tcreate(H5T_COMPOUND, size));
    for (const member& m : members)
        if (!t.valid() || H5Tinsert(t.get(), m.name.c_str(), m.offset, m.type) < 0) return type_handle();
    return t;
}

type_handle array_of(hid_t base, std::vector<hsize_t> dims) {
    return type_handle(H5Tarray_create2(base, static_cast<unsigned>(dims.size()), dims.data()));
}

// Ten rows of domain 1 (keys 1 to 10), native bytes, stored under `type`,
// which must describe those bytes; with the plain index.
int displacement_as(hid_t f, hid_t type) {
    std::vector<displacement_record> rows;
    for (entity_id k = 1; k <= 10; ++k) rows.push_back(fixture::make_record<displacement_record>(k, 1));
    hsize_t n = rows.size();
    // The rows are handed over under `type` itself and not under the native type, so the stored
    // bytes are those of the native records. A layout that places the members elsewhere would give
    // a file whose rows mean something different.
    if (fixture::write_raw_dataset(f, result_ds, type, 1, &n, rows.data()) != 0) return -1;
    const index_record one = {1, 0, 10};
    return fixture::write_index(f, nodal, &one, 1);
}

// Ten displacement rows of domain 1 and the index of domains 1 to 3 (rows 0,
// 10 and 20), both with compact storage; then the size that the compact
// layout message of `which` ("result" or "index") gives its data is set to
// `stored_bytes` (0 leaves it).
int compact_file(const std::string& path, const std::string& which, unsigned stored_bytes) {
    std::vector<displacement_record> rows;
    for (entity_id k = 1; k <= 10; ++k) rows.push_back(fixture::make_record<displacement_record>(k, 1));
    // The index names three domains although the result holds rows for the first alone. That makes
    // it 3 * 24 = 72 bytes, enough for a claim of 30 bytes to fall short of the rows while still
    // holding one whole record.
    const std::vector<index_record> index = {{1, 0, 10}, {2, 10, 10}, {3, 20, 10}};
    auto write_compact = [](hid_t f, const std::string& ds, const record_layout& layout, const void* data,
                            hsize_t n) {
        type_handle type = fixture::make_compound_type(layout);
        space_handle space(H5Screate_simple(1, &n, nullptr));
        plist_handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
        plist_handle lcpl(H5Pcreate(H5P_LINK_CREATE));
        // Compact storage puts the data inside the dataset's object header, next to its size,
        // which is what makes the size field findable and editable below.
        if (H5Pset_layout(dcpl.get(), H5D_COMPACT) < 0 || H5Pset_create_intermediate_group(lcpl.get(), 1) < 0)
            return -1;
        dataset_handle d(H5Dcreate2(f, ds.c_str(), type.get(), space.get(), lcpl.get(), dcpl.get(), H5P_DEFAULT));
        return d.valid() && H5Dwrite(d.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0 ? 0 : -1;
    };
    if (with_file(path, [&](hid_t f) {
            return write_compact(f, result_ds, record_traits<displacement_record>::layout, rows.data(),
                                 rows.size()) |
                   write_compact(f, index_ds, record_traits<index_record>::layout, index.data(), index.size());
        }) != 0)
        return -1;
    // With 0 the file stays well formed. This serves the case showing that compact storage as such
    // is read normally, so the failures of its neighbours come from the shortened size.
    if (stored_bytes == 0) return 0;
    // Version 3 layout message of class 0 (compact): version, class, the
    // data's size in 2 bytes, then the data, which starts with the first row.
    const bool result = which == "result";
    const std::size_t record = result ? sizeof(displacement_record) : sizeof(index_record);
    const std::size_t size = record * (result ? rows.size() : index.size());
    // The size goes in low byte first. The ten result rows take 640 bytes, 0x280, stored as 80 02;
    // the three index records take 72 bytes, stored as 48 00. The field has two bytes, so the data
    // must stay below 65536 bytes.
    std::string needle = {3, 0, static_cast<char>(size & 0xff), static_cast<char>(size >> 8)};
    // Four bytes alone could turn up anywhere in the file. With the whole first record behind them
    // the pattern identifies the layout message.
    needle.append(result ? reinterpret_cast<const char*>(rows.data()) : reinterpret_cast<const char*>(index.data()),
                  record);
    std::string bytes = read_file(path);
    std::size_t at = bytes.find(needle);
    // The pattern must occur exactly once. With no match or a second one the maker fails, since
    // changing some other place would test something else under this case's name.
    if (at == std::string::npos || bytes.find(needle, at + 1) != std::string::npos) return -1;
    // Skips the version and class bytes. A value of 600 becomes 58 02 and 30 becomes 1E 00. The
    // data stays in the file at its full length; just the size claimed for it shrinks.
    bytes[at + 2] = static_cast<char>(stored_bytes & 0xff);
    bytes[at + 3] = static_cast<char>(stored_bytes >> 8);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return 0;
}

// ---------------------------------------------------------------------------
// Leftover identifiers: every file, dataset, group and attribute still open,
// and the transient identifiers made during the run and still valid.

long left_open(const testing_support::id_marks& before, const testing_support::id_marks& after) {
    return testing_support::left_open(
        before, after, H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP | H5F_OBJ_ATTR);
}

struct in_process_run {
    std::string out;
    std::string err;
    // Stays -1 when the temporary streams could not be made and nothing ran, so the comparison
    // with 0 fails instead of passing for a run without leftovers.
    long left_open = -1;
};

// run_driver in this process, its two streams into temporary files; the
// library's own diagnostics still go to this process's standard error.
in_process_run drive(const std::vector<std::string>& args) {
    in_process_run r;
    std::vector<std::string> storage_args = {RESQUERY_BINARY};
    storage_args.insert(storage_args.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers are taken once storage_args is complete, because adding to it could move the
    // strings and leave argv pointing at freed memory.
    for (std::string& a : storage_args) argv.push_back(&a[0]);
    // argv ends in a null pointer as for main, and the argument count passed below leaves that
    // entry out.
    argv.push_back(nullptr);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    if (out != nullptr && err != nullptr) {
        // The two marks enclose nothing but the driver call, so identifiers this process already
        // holds, such as the types kept by the table's makers, are not counted.
        testing_support::id_marks before = testing_support::mark_ids();
        // The returned status is not looked at here; the run of the built tool on the same file
        // checks it.
        run_driver(static_cast<int>(argv.size()) - 1, argv.data(), out, err);
        r.left_open = left_open(before, testing_support::mark_ids());
        // Read before the streams are closed, since a file from tmpfile vanishes when it is
        // closed.
        r.out = testing_support::stream_contents(out);
        r.err = testing_support::stream_contents(err);
    }
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return r;
}

// ---------------------------------------------------------------------------
// The table

struct hostile_case {
    std::string name;
    maker make;
    std::vector<std::string> args;  // after the file name: domain, result type, IDs
    std::string out;
    // "@file" stands for the path of the case's file, which is not known until the test has made
    // it.
    std::vector<std::string> err;   // the tool's own lines
    // 1 where the file itself cannot be opened. The rest of the table expects 0, even where a
    // dataset is refused or a key is not found: those are reported on standard error and leave the
    // status alone.
    int status;
};

const std::string disp_header = header<displacement_record>();

// Builds descriptions only; no case file is written until the test calls `make`. Whatever a maker
// needs must therefore be captured by value or held by a shared pointer, because the locals of
// this function are gone by then.
std::vector<hostile_case> hostile_cases() {
    std::vector<hostile_case> cases;
    const std::vector<std::string> cannot_open = {"Cannot open hdf5 file @file"};

    // The file itself.
    const struct {
        const char* what;
        double fraction;
        long shift;
    } cuts[] = {{"to nothing", 0, 0},         {"inside the signature", 0, 5},
                {"after the superblock", 0, 100}, {"to a tenth", 0.1, 0},
                {"in half", 0.5, 0},          {"by one byte", 1, -1}};
    for (const auto& cut : cuts)
        cases.push_back({std::string("truncated ") + cut.what, truncated_at(cut.fraction, cut.shift),
                         {"1", nodal, "1"}, "", cannot_open, 1});
    // Clears the first 96 bytes, signature included, so nothing marks the file as HDF5 at its
    // start any more.
    cases.push_back({"zeroed superblock",
                     edited_bytes([](std::string& b) { std::memset(&b[0], 0, 96); }),
                     {"1", nodal, "1"}, "", cannot_open, 1});
    // Clears bytes 8 to 95 and leaves the 8-byte signature. The file is still recognised as HDF5,
    // and the failure comes later, when the superblock is decoded.
    cases.push_back({"superblock zeroed after its signature",
                     edited_bytes([](std::string& b) { std::memset(&b[8], 0, 88); }),
                     {"1", nodal, "1"}, "", cannot_open, 1});

    // The index.
    const std::vector<index_record> unordered = {{3, 20, 10}, {1, 0, 10}, {2, 10, 10}};
    // Three good domains of ten rows with the index stored as 3, 1, 2. A binary search for the
    // first entry not below the wanted domain then stops at entry 3 when looking for 1, runs off
    // the end for 3, and happens to land on 2.
    auto unordered_file = [unordered](const std::string& p) {
        return with_file(p, [&](hid_t f) {
            if (fixture::write_result(f, nodal, record_traits<displacement_record>::layout,
                                      {{1, 1, 10}, {2, 1, 10}, {3, 1, 10}}, storage::contiguous,
                                      false) != 0)
                return -1;
            return fixture::write_index(f, nodal, unordered.data(), unordered.size());
        });
    };
    // The search assumes ascending domains: it misses 1 and 3 but ends.
    cases.push_back({"index out of order, domain 1", unordered_file, {"1", nodal, "1"}, "",
                     {no_domain(1)}, 0});
    // The rows are 11 to 20 although the entry stands last, because they come from its ROW_OFFSET
    // of 10 and not from its place in the index.
    cases.push_back({"index out of order, domain 2", unordered_file, {"2", nodal, "1:2"},
                     row_range(2, "11", "20") + disp_header + lines<displacement_record>(2, {1, 2}),
                     {}, 0});
    cases.push_back({"index out of order, domain 3", unordered_file, {"3", nodal, "1"}, "",
                     {no_domain(3)}, 0});
    cases.push_back({"keys out of order within the domain",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             std::vector<displacement_record> rows;
                             // Same pattern as the unordered index, now for the keys: 2 is found,
                             // 1 and 3 are not. The request "1:3 2" asks for 1, 2, 3 and then 2
                             // again, hence two lines for key 2.
                             for (entity_id k : {3, 1, 2})
                                 rows.push_back(fixture::make_record<displacement_record>(k, 1));
                             const index_record one = {1, 0, 3};
                             if (fixture::write_records(f, result_ds, rows.data(), rows.size()) != 0)
                                 return -1;
                             return fixture::write_index(f, nodal, &one, 1);
                         });
                     },
                     {"1", nodal, "1:3 2"},
                     row_range(1, "1", "3") + disp_header + lines<displacement_record>(1, {2, 2}),
                     {miss(1), miss(3)}, 0});
    // The list is moved into one closure and copied into the inner one, so each case carries its
    // own index.
    auto index_of = [](std::vector<index_record> index) -> maker {
        return [index](const std::string& p) {
            return with_file(p, [&](hid_t f) { return displacement_with_index(f, index); });
        };
    };
    // The first row prints as offset + 1 and the last as offset + count: -9223372036854775808 + 5
    // gives the -9223372036854775803 expected here. The range starts before the dataset, and the
    // case expects the range line and the header with no line for key 1 on either stream.
    cases.push_back({"most negative ROW_OFFSET", index_of({{1, i64_min, 5}}), {"1", nodal, "1"},
                     row_range(1, "-9223372036854775807", "-9223372036854775803") + disp_header, {}, 0});
    // The claimed count is far above the ten stored rows. Keys 1 and 10 must still be found and 11
    // reported, so the search has to end at the dataset's last row whatever the index claims.
    cases.push_back({"ROW_COUNT of the 64-bit maximum", index_of({{1, 0, i64_max}}),
                     {"1", nodal, "1 10 11"},
                     row_range(1, "1", "9223372036854775807") + disp_header +
                         lines<displacement_record>(1, {1, 10}),
                     {miss(11)}, 0});
    // The last row is 5 + 9223372036854775807 = 9223372036854775812, more than a signed 64-bit
    // integer holds. Key 1 exists in the dataset but lies before row 6, where this domain starts,
    // so it is not found.
    cases.push_back({"ROW_COUNT of the maximum from row 5", index_of({{1, 5, i64_max}}),
                     {"1", nodal, "1 6 10"},
                     row_range(1, "6", "9223372036854775812") + disp_header +
                         lines<displacement_record>(1, {6, 10}),
                     {miss(1)}, 0});
    // The largest sum two such fields can give: 2 * (2^63 - 1) = 18446744073709551614, which still
    // fits an unsigned 64-bit integer. The first row prints as 2^63.
    cases.push_back({"ROW_OFFSET and ROW_COUNT both the maximum", index_of({{1, i64_max, i64_max}}),
                     {"1", nodal, "1"},
                     row_range(1, "9223372036854775808", "18446744073709551614") + disp_header, {}, 0});
    // The range line repeats the claim of 100 rows, while the search stops at the ten that exist:
    // 9 and 10 are printed, 11 and 12 reported.
    cases.push_back({"index claims more rows than the dataset", index_of({{1, 0, 100}}),
                     {"1", nodal, "9:12"},
                     row_range(1, "1", "100") + disp_header + lines<displacement_record>(1, {9, 10}),
                     {miss(11), miss(12)}, 0});
    cases.push_back({"empty index", index_of({}), {"1", nodal, "1"}, "", {no_domain(1)}, 0});
    for (storage s : {storage::contiguous, storage::chunked_deflate})
        cases.push_back({std::string("result dataset of zero rows, ") +
                             (s == storage::contiguous ? "contiguous" : "chunked"),
                         [s](const std::string& p) {
                             return with_file(p, [s](hid_t f) {
                                 // The index promises five rows of a dataset that has none. The
                                 // range line and the header are expected all the same, and both
                                 // keys are reported as not found.
                                 const index_record one = {1, 0, 5};
                                 if (fixture::write_dataset(f, result_ds,
                                                            record_traits<displacement_record>::layout,
                                                            nullptr, 0, s) != 0)
                                     return -1;
                                 return fixture::write_index(f, nodal, &one, 1);
                             });
                         },
                         {"1", nodal, "1 2"}, row_range(1, "1", "5") + disp_header,
                         {miss(1), miss(2)}, 0});

    // Shapes and record types.
    auto raw_result = [](hid_t type, std::vector<hsize_t> dims) -> maker {
        // Copies the type, because the caller's handle may be closed before the maker runs. The
        // shared pointer is there since std::function copies its target, and the copies must share
        // one identifier that is closed once, with the last of them.
        type_handle held(H5Tcopy(type));
        auto shared = std::make_shared<type_handle>(std::move(held));
        return [shared, dims](const std::string& p) {
            return with_file(p, [&](hid_t f) {
                // Must cover the largest dataset written through here, ten records of 72 bytes or
                // 720 bytes in all. The values do not matter, since the cases are refused before a
                // row is used.
                std::vector<unsigned char> zeros(4096, 0);
                const index_record one = {1, 0, 10};
                if (fixture::write_raw_dataset(f, result_ds, shared->get(), static_cast<int>(dims.size()),
                                               dims.data(), zeros.data()) != 0)
                    return -1;
                return fixture::write_index(f, nodal, &one, 1);
            });
        };
    };
    type_handle disp_type = fixture::make_compound_type(record_traits<displacement_record>::layout);
    // The first 64 bytes are laid out exactly like a displacement record, and the extra member
    // follows them. The member types alone look right, so the record size has to give it away.
    type_handle wide = compound_of(72, {{"ID", 0, H5T_NATIVE_INT64},
                                        {"VALUES", 8, array_of(H5T_NATIVE_DOUBLE, {6}).get()},
                                        {"DOMAIN_ID", 56, H5T_NATIVE_INT64},
                                        {"EXTRA", 64, H5T_NATIVE_INT64}});
    cases.push_back({"records of 72 bytes", raw_result(wide.get(), {10}), {"1", nodal, "1"},
                     row_range(1, "1", "10") + disp_header,
                     {"Cannot read dataset " + result_ds +
                      ": its records are 72 bytes, expected 64 bytes of displacement_record"},
                     0});
    // Five by two makes ten records, as many as the index claims, with the right record type. The
    // rank is the one thing that is wrong.
    cases.push_back({"result dataset of rank 2", raw_result(disp_type.get(), {5, 2}), {"1", nodal, "1"},
                     row_range(1, "1", "10") + disp_header,
                     {"Cannot read dataset " + result_ds + ": it has 2 dimensions, expected 1"}, 0});
    // An empty list of dimensions gives rank 0, which stands for a scalar dataset of one record.
    cases.push_back({"scalar result dataset", raw_result(disp_type.get(), {}), {"1", nodal, "1"},
                     row_range(1, "1", "10") + disp_header,
                     {"Cannot read dataset " + result_ds + ": it has 0 dimensions, expected 1"}, 0});
    // Takes a function that makes the type and calls it inside the maker, so no identifier has to
    // be kept alive between building the table and running the case.
    auto raw_index = [](std::function<type_handle()> make_type, std::vector<hsize_t> dims) -> maker {
        return [make_type, dims](const std::string& p) {
            return with_file(p, [&](hid_t f) {
                type_handle type = make_type();
                std::vector<unsigned char> zeros(4096, 0);
                if (fixture::write_result(f, nodal, record_traits<displacement_record>::layout,
                                          {{1, 1, 10}}, storage::contiguous, false) != 0 ||
                    !type.valid())
                    return -1;
                return fixture::write_raw_dataset(f, index_ds, type.get(), static_cast<int>(dims.size()),
                                                  dims.data(), zeros.data());
            });
        };
    };
    // The first two members are right and ROW_COUNT is absent. When the index is refused no row
    // range is known, so nothing is expected on standard output, unlike the refusals of a result
    // dataset above.
    cases.push_back({"index records of 16 bytes",
                     raw_index([] { return compound_of(16, {{"DOMAIN_ID", 0, H5T_NATIVE_INT64},
                                                            {"ROW_OFFSET", 8, H5T_NATIVE_INT64}}); },
                               {3}),
                     {"1", nodal, "1"}, "",
                     {"Cannot read dataset " + index_ds +
                      ": its records are 16 bytes, expected 24 bytes of index_record"},
                     0});
    cases.push_back({"index of rank 2",
                     raw_index([] { return fixture::make_compound_type(record_traits<index_record>::layout); },
                               {1, 1}),
                     {"1", nodal, "1"}, "",
                     {"Cannot read dataset " + index_ds + ": it has 2 dimensions, expected 1"}, 0});
    // The record has the expected 24 bytes and the members sit at the expected offsets, so the
    // rank and size checks pass and the refusal has to come from the class of the first member.
    cases.push_back({"index whose DOMAIN_ID is a real",
                     raw_index([] { return compound_of(24, {{"DOMAIN_ID", 0, H5T_NATIVE_DOUBLE},
                                                            {"ROW_OFFSET", 8, H5T_NATIVE_INT64},
                                                            {"ROW_COUNT", 16, H5T_NATIVE_INT64}}); },
                               {1}),
                     {"1", nodal, "1"}, "", {refused_type(index_ds, "index_record")}, 0});
    // The expected report is the same as for native bytes, so a value printed without swapping
    // shows up at once. Chunked data is tested as well because it also goes through the deflate
    // filter.
    for (storage s : {storage::contiguous, storage::chunked_deflate})
        cases.push_back({std::string("big-endian displacement, ") +
                             (s == storage::contiguous ? "contiguous" : "chunked"),
                         [s](const std::string& p) {
                             return with_file(p, [s](hid_t f) { return plain_displacement(f, s, byte_order::big); });
                         },
                         {"1", nodal, "1:3 10"}, disp_report({1, 2, 3, 10}), {}, 0});
    auto big_every_kind = [](const std::string& p) {
        return with_file(p, [](hid_t f) { return every_kind(f, storage::chunked_deflate, byte_order::big); });
    };
    // The keys are asked for as "10 4" and expected in that order: the report follows the request,
    // not the order of the rows.
    cases.push_back({"big-endian complex displacement", big_every_kind,
                     {"2", "NODAL/DISPLACEMENT_CPLX", "10 4"},
                     row_range(2, "11", "20") + header<displacement_cplx_record>() +
                         lines<displacement_cplx_record>(2, {10, 4}),
                     {}, 0});
    cases.push_back({"big-endian QUAD4", big_every_kind, {"3", "ELEMENTAL/STRESS/QUAD4", "1 9:10"},
                     row_range(3, "21", "30") + header<quad4_stress_record>() +
                         lines<quad4_stress_record>(3, {1, 9, 10}),
                     {}, 0});
    cases.push_back({"big-endian QUAD_CN", big_every_kind, {"1", "ELEMENTAL/STRESS/QUAD_CN", "7"},
                     row_range(1, "1", "10") + header<quad_cn_stress_record>() +
                         lines<quad_cn_stress_record>(1, {7}),
                     {}, 0});
    // Members inserted last to first, at the native offsets.
    type_handle reversed = compound_of(64, {{"DOMAIN_ID", 56, H5T_NATIVE_INT64},
                                            {"VALUES", 8, array_of(H5T_NATIVE_DOUBLE, {6}).get()},
                                            {"ID", 0, H5T_NATIVE_INT64}});
    auto shared_reversed = std::make_shared<type_handle>(std::move(reversed));
    cases.push_back({"members declared in reverse order",
                     [shared_reversed](const std::string& p) {
                         return with_file(p, [&](hid_t f) { return displacement_as(f, shared_reversed->get()); });
                     },
                     {"1", nodal, "2 9"}, disp_report({2, 9}), {}, 0});
    // The record has 64 bytes and the usual three members, merely placed differently. Each offset
    // has to be checked against the type stored there; otherwise the bits of a real would be taken
    // for the key.
    type_handle values_first = compound_of(64, {{"VALUES", 0, array_of(H5T_NATIVE_DOUBLE, {6}).get()},
                                                {"ID", 48, H5T_NATIVE_INT64},
                                                {"DOMAIN_ID", 56, H5T_NATIVE_INT64}});
    cases.push_back({"a real where the key should be", raw_result(values_first.get(), {10}),
                     {"1", nodal, "1"}, row_range(1, "1", "10") + disp_header,
                     {refused_type(result_ds, "displacement_record")}, 0});

    // Compact data shorter than the extent: the library would copy rows from
    // past the end of its buffer.
    cases.push_back({"compact storage", [](const std::string& p) { return compact_file(p, "", 0); },
                     {"1", nodal, "1 10"}, disp_report({1, 10}), {}, 0});
    // From HDF5 1.14.1 on the library itself refuses to open such a dataset.
#if H5_VERSION_GE(1, 14, 1)
    cases.push_back({"compact index shorter than its rows",
                     [](const std::string& p) { return compact_file(p, "index", 30); }, {"1", nodal, "1"}, "",
                     {"Dataset " + index_ds + " was found but cannot be opened"}, 0});
    // Here the result dataset cannot even be opened, and neither the range line nor the header is
    // expected. In the other branch it opens and is refused when read, with both already due on
    // standard output.
    cases.push_back({"compact result shorter than its rows",
                     [](const std::string& p) { return compact_file(p, "result", 600); }, {"1", nodal, "1"}, "",
                     {"Dataset " + result_ds + " was found but cannot be opened"}, 0});
#else
    // The three index records need 72 bytes. The 30 bytes claimed hold the first record, the one
    // for domain 1, yet the whole dataset is refused.
    cases.push_back({"compact index shorter than its rows",
                     [](const std::string& p) { return compact_file(p, "index", 30); }, {"1", nodal, "1"}, "",
                     {"Cannot read dataset " + index_ds + ": it stores 30 bytes, too few for 3 rows of 24 bytes"},
                     0});
    // Ten rows need 640 bytes. The index is intact, so the range line and the header are expected
    // before the refusal, and key 1 is not printed although its row lies within the 600 bytes.
    cases.push_back({"compact result shorter than its rows",
                     [](const std::string& p) { return compact_file(p, "result", 600); }, {"1", nodal, "1"},
                     row_range(1, "1", "10") + disp_header,
                     {"Cannot read dataset " + result_ds + ": it stores 600 bytes, too few for 10 rows of 64 bytes"},
                     0});
#endif

    // The library refuses to build a compound type with overlapping members,
    // so the overlap is made in the file: the stored offset of the last member
    // is changed from 56 to 48, onto the last real. The library then refuses
    // to open the dataset, and (HDF5 1.10.8, with its error printing on, as
    // in the tool) cannot shut down cleanly at exit, which it says on stderr.
    cases.push_back({"overlapping members",
                     [](const std::string& p) {
                         std::vector<member> m = {{"ID", 0, H5T_NATIVE_INT64}};
                         // V0 to V5 lie at offsets 8, 16 and so on up to 48, which makes 48 the
                         // offset of the last real. The type is still a legal one at this point,
                         // as the library would not build it otherwise.
                         for (int k = 0; k < 6; ++k)
                             m.push_back({"V" + std::to_string(k), 8 + 8u * k, H5T_NATIVE_DOUBLE});
                         m.push_back({"OVERLAPS", 56, H5T_NATIVE_INT64});
                         type_handle type = compound_of(64, m);
                         if (with_file(p, [&](hid_t f) { return displacement_as(f, type.get()); }) != 0)
                             return -1;
                         // A version 1 compound member: the name NUL-padded to 16
                         // bytes, then the offset in 4 little-endian bytes.
                         std::string bytes = read_file(p);
                         // The length 9 takes in the terminating NUL, so a longer name that merely
                         // begins with OVERLAPS does not match.
                         const std::string name("OVERLAPS\0", 9);
                         std::size_t at = bytes.find(name);
                         // Goes on only if the name occurs once and the four bytes behind its
                         // padded field hold 56 (0x38). A library that encodes members in another
                         // way makes the case fail here instead of having an unrelated byte
                         // changed.
                         if (at == std::string::npos || bytes.find(name, at + 1) != std::string::npos ||
                             bytes.compare(at + 16, 4, std::string("\x38\0\0\0", 4)) != 0)
                             return -1;
                         // Both offsets fit in the low byte and the upper three bytes are 0, so a
                         // single byte turns 56 into 48.
                         bytes[at + 16] = 48;
                         std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
                         return 0;
                     },
                     {"1", nodal, "1"}, "",
                     {"Dataset " + result_ds + " was found but cannot be opened",
                      "HDF5: infinite loop closing library"},
                     0});

    // The group tree.
    cases.push_back({"group cycle, no dataset",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             // The index is written so that the lookup gets past it and the search
                             // for the result dataset has to walk the cycle.
                             const index_record one = {1, 0, 10};
                             if (fixture::write_index(f, nodal, &one, 1) != 0 ||
                                 fixture::make_groups(f, "/KORVELD/RESULT/NODAL") != 0)
                                 return -1;
                             // Hard links make the group its own descendant: RESULT/NODAL/loop is
                             // RESULT again. There is no dataset to stop at, so a walk that does
                             // not remember the groups it has visited would never end.
                             return fixture::make_hard_link(f, "/KORVELD/RESULT", "/KORVELD/RESULT/NODAL/loop");
                         });
                     },
                     {"1", nodal, "1"}, "",
                     {"No dataset with name " + result_ds + " was found"}, 0});
    cases.push_back({"group cycles before the dataset",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             if (plain_displacement(f) != 0) return -1;
                             // A_self, B_up and A sort before DISPLACEMENT, so a walk in name
                             // order enters each cycle before it meets the dataset it wants, in
                             // the result tree as well as in the index tree.
                             return fixture::make_hard_link(f, "/KORVELD/RESULT/NODAL",
                                                            "/KORVELD/RESULT/NODAL/A_self") |
                                    fixture::make_hard_link(f, "/KORVELD", "/KORVELD/RESULT/NODAL/B_up") |
                                    fixture::make_hard_link(f, "/INDEX", "/INDEX/KORVELD/RESULT/NODAL/A");
                         });
                     },
                     {"1", nodal, "5"}, disp_report({5}), {}, 0});
    // The search follows the link out to the root, where /INDEX comes before
    // /KORVELD: the index dataset is the first DISPLACEMENT met, and is refused.
    cases.push_back({"link from the result group to the root",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             if (plain_displacement(f) != 0) return -1;
                             return fixture::make_hard_link(f, "/", "/KORVELD/RESULT/NODAL/A_root");
                         });
                     },
                     {"1", nodal, "5"}, row_range(1, "1", "10") + disp_header,
                     {"Cannot read dataset " + index_ds +
                      ": its records are 24 bytes, expected 64 bytes of displacement_record"},
                     0});
    // A group in the newest format whose 21 links are held in a B-tree, whose
    // header is made to claim 2^62 of them (checksum recomputed): the library
    // fails on every member, and the search must give up on the group.
    cases.push_back({"group whose link index claims 2^62 links",
                     [](const std::string& p) {
                         {
                             plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
                             // The newest format is required: the groups of the old one keep their
                             // links in a different structure, and the header changed below would
                             // not exist.
                             if (H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST) < 0)
                                 return -1;
                             file_handle f(H5Fcreate(p.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()));
                             if (!f.valid() || plain_displacement(f.get()) != 0) return -1;
                             // Twenty groups and the dataset make 21 links. By default a group of
                             // the new format keeps up to 8 links in its own header and moves them
                             // to a B-tree beyond that.
                             for (int k = 0; k < 20; ++k)
                                 if (fixture::make_groups(f.get(), "/KORVELD/RESULT/NODAL/X" + std::to_string(k)) != 0)
                                     return -1;
                         }
                         // Version 0 B-tree header: "BTHD", version, type (5: link
                         // names), node size (4), record size (2), depth (2), split and
                         // merge percentages, root address (8), root records (2), all
                         // records (8), checksum (4).
                         std::string bytes = read_file(p);
                         // The file can hold several of these headers. The type byte follows the
                         // 4-byte signature and the version, hence offset 5, and the loop goes on
                         // until it meets one for link names.
                         std::size_t at = bytes.find("BTHD");
                         while (at != std::string::npos && bytes[at + 5] != 5) at = bytes.find("BTHD", at + 1);
                         if (at == std::string::npos) return -1;
                         // The fields before the total add up to 4 + 1 + 1 + 4 + 2 + 2 + 1 + 1 + 8
                         // + 2 = 26 bytes, and the 8-byte total puts the checksum at 34.
                         const std::size_t all_records = at + 26, checksum = at + 34;
                         std::uint64_t claimed = std::uint64_t{1} << 62;
                         std::memcpy(&bytes[all_records], &claimed, 8);
                         // Computed after the new count is in place, over the 34 bytes from the
                         // signature up to the checksum itself. A stale checksum would make the
                         // library reject the header before it looks at the claimed count.
                         std::uint32_t sum = H5_checksum_metadata(&bytes[at], checksum - at, 0);
                         std::memcpy(&bytes[checksum], &sum, 4);
                         std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
                         return 0;
                     },
                     {"1", nodal, "1"}, "", {"No dataset with name " + result_ds + " was found"}, 0});
    cases.push_back({"soft link named like the dataset",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             if (plain_displacement(f) != 0) return -1;
                             // The dataset remains intact under another name, so the link leads to
                             // good data. The case expects it to be reported as not found all the
                             // same: a soft link does not count as the dataset.
                             if (move_link(f, result_ds, "/elsewhere") != 0) return -1;
                             return fixture::make_soft_link(f, "/elsewhere", result_ds);
                         });
                     },
                     {"1", nodal, "1"}, "", {"No dataset with name " + result_ds + " was found"}, 0});
    cases.push_back({"external link named like the dataset",
                     [](const std::string& p) {
                         std::string other = p + ".other";
                         // The second file is complete and closed before the link to it is made,
                         // so the target is good. As with the soft link, the expected result is
                         // that the link is not followed.
                         if (with_file(other, [](hid_t f) { return plain_displacement(f); }) != 0) return -1;
                         return with_file(p, [&](hid_t f) {
                             const index_record one = {1, 0, 10};
                             return fixture::write_index(f, nodal, &one, 1) |
                                    fixture::make_external_link(f, other, result_ds, result_ds);
                         });
                     },
                     {"1", nodal, "1"}, "", {"No dataset with name " + result_ds + " was found"}, 0});
    cases.push_back({"named datatype and group named like the dataset",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             if (plain_displacement(f) != 0) return -1;
                             // NODAL/DISPLACEMENT: a named datatype; NODAL/EXTRA/DISPLACEMENT: a
                             // group holding the real dataset.
                             if (move_link(f, result_ds, "/moved") != 0) return -1;
                             // This object has the right name but is no dataset, so the search
                             // must pass it by. The group of the same name under EXTRA has to be
                             // entered and not taken for the dataset, which lies one level further
                             // down.
                             type_handle t(H5Tcopy(H5T_NATIVE_INT64));
                             if (H5Tcommit2(f, result_ds.c_str(), t.get(), H5P_DEFAULT, H5P_DEFAULT,
                                            H5P_DEFAULT) < 0 ||
                                 fixture::make_groups(f, "/KORVELD/RESULT/NODAL/EXTRA/DISPLACEMENT") != 0)
                                 return -1;
                             // Comes after make_groups because H5Lmove is given no property list
                             // that would create the groups on the way.
                             return move_link(f, "/moved",
                                              "/KORVELD/RESULT/NODAL/EXTRA/DISPLACEMENT/DISPLACEMENT");
                         });
                     },
                     {"1", nodal, "4"}, disp_report({4}), {}, 0});
    cases.push_back({"extra groups, datasets and attributes",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             if (every_kind(f, storage::contiguous, byte_order::native) != 0) return -1;
                             const char* groups[] = {"/", "/KORVELD", "/KORVELD/RESULT/NODAL", result_ds.c_str(),
                                                     index_ds.c_str()};
                             space_handle scalar(H5Screate(H5S_SCALAR));
                             // Attributes called DISPLACEMENT are attached to the root, to two
                             // groups and to both datasets. They have to stay invisible to a
                             // search for links of that name.
                             for (const char* g : groups) {
                                 hid_t a = H5Acreate_by_name(f, g, "DISPLACEMENT", H5T_NATIVE_INT64,
                                                             scalar.get(), H5P_DEFAULT, H5P_DEFAULT,
                                                             H5P_DEFAULT);
                                 if (a < 0) return -1;
                                 // Closed by hand because this is a bare identifier. Left open, it
                                 // would keep the file open after with_file has closed its own
                                 // handle.
                                 H5Aclose(a);
                             }
                             // AAA sorts before DISPLACEMENT and so is walked first. The remaining
                             // additions lie off the path to the dataset, in both trees, and must
                             // not change the report.
                             return fixture::make_groups(f, "/KORVELD/RESULT/NODAL/AAA/BBB") |
                                    fixture::make_groups(f, "/KORVELD/OTHER/NODAL") |
                                    fixture::make_groups(f, "/INDEX/KORVELD/UNRELATED") |
                                    fixture::write_result(f, "ELEMENTAL/STRESS/QUAD8",
                                                          record_traits<quad4_stress_record>::layout,
                                                          {{1, 1, 3}});
                         });
                     },
                     {"1", nodal, "1 10"}, disp_report({1, 10}), {}, 0});
    cases.push_back({"member names of 300 bytes next to the wanted ones",
                     [](const std::string& p) {
                         return with_file(p, [](hid_t f) {
                             if (plain_displacement(f) != 0) return -1;
                             // A long dataset name that sorts first and whose first 255
                             // bytes end in the wanted name; the index found through a
                             // group with a long name.
                             std::string long_dataset = std::string(243, 'A') + "DISPLACEMENT" +
                                                        std::string(45, 'Z');
                             // The dataset name above has 243 + 12 + 45 = 300 bytes. A buffer of
                             // 255 characters would cut it right after DISPLACEMENT and make its
                             // end look like the wanted name. The group name is just as long, so
                             // the index must be found through a name that such a buffer cannot
                             // hold.
                             std::string long_group = "/INDEX/KORVELD/RESULT/NODAL/" + std::string(300, 'B');
                             std::vector<unsigned char> zeros(24, 0);
                             hsize_t one = 1;
                             // A record of 8 bytes: if the long-named dataset were taken for the
                             // wanted one, it would be refused for its size and the expected line
                             // for key 3 would not appear.
                             type_handle small(H5Tcopy(H5T_NATIVE_INT64));
                             if (fixture::write_raw_dataset(f, "/KORVELD/RESULT/NODAL/" + long_dataset,
                                                            small.get(), 1, &one, zeros.data()) != 0 ||
                                 fixture::make_groups(f, long_group) != 0)
                                 return -1;
                             return move_link(f, index_ds, long_group + "/DISPLACEMENT");
                         });
                     },
                     {"1", nodal, "3"}, disp_report({3}), {}, 0});
    return cases;
}

// Runs each case twice, first as the built tool and then through run_driver in this process. The
// first run gives the exit status and protects the test from a crash or a hang; the second can see
// which identifiers were left open.
TEST(HostileFiles, ExactOutputNoCrashNoHangNothingLeftOpen) {
    temp_dir dir;
    std::vector<hostile_case> cases = hostile_cases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const hostile_case& c = cases[i];
        std::string path = dir.file("case" + std::to_string(i) + ".h5");
        // An assertion, so the test stops here: without the file the case was meant to have, the
        // comparisons below would say nothing.
        ASSERT_EQ(c.make(path), 0) << c.name;
        std::vector<std::string> args = {path};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::vector<std::string> err;
        for (std::string e : c.err) {
            std::size_t at = e.find("@file");
            // 5 is the length of "@file". `e` is a copy, so the table keeps its placeholder.
            if (at != std::string::npos) e.replace(at, 5, path);
            err.push_back(e);
        }

        // The built tool, under a time limit: a hang shows as status 124.
        // Every case takes well under a second, sanitizers and all; the limit
        // is far above that, for a loaded machine.
        std::vector<std::string> timed = {"-k", "5", "120", RESQUERY_BINARY};
        timed.insert(timed.end(), args.begin(), args.end());
        // The limit runs out after 120 seconds, and "-k 5" has timeout kill the tool five seconds
        // later if the first signal did not end it.
        testing_support::run_result r = run_program("/usr/bin/timeout", timed);
        EXPECT_EQ(r.out, c.out) << c.name;
        // tool_lines leaves out the library's diagnostics, whose text depends on the library, and
        // the rest must match in order and number.
        EXPECT_EQ(tool_lines(r.err), err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        if (r.status == 124) continue;  // it hung: the run in this process would too

        // The same run in this process: same output, no identifier left over.
        // Every message of the tool goes to the stream it was given (the
        // library's own line at exit is not printed in this process).
        in_process_run p = drive(args);
        EXPECT_EQ(p.out, c.out) << c.name;
        std::vector<std::string> own;
        for (const std::string& line : err)
            if (line.rfind("HDF5: ", 0) != 0) own.push_back(line);
        // Compared without tool_lines: the library's diagnostics go to this process's standard
        // error and not to the stream given to the driver, so each line found there must be one of
        // the expected ones.
        EXPECT_EQ(testing_support::split_lines(p.err), own) << c.name;
        EXPECT_EQ(p.left_open, 0) << c.name;
    }
}

// ---------------------------------------------------------------------------
// The reader's check of stored record types, in-process.


template <class R>
void expect_same_after_byte_order(hid_t file, byte_order order, storage s) {
    // The seed comes from the record size and the byte order, which makes the data repeatable from
    // run to run and different between the two orders.
    std::vector<R> rows = testing_support::random_records<R>(257, sizeof(R) + static_cast<int>(order));
    // The datasets share one file, so type, byte order and storage all go into the name to keep
    // them apart.
    std::string path = std::string("/") + record_traits<R>::layout.type_name +
                       (order == byte_order::big ? "_be" : "_le") +
                       (s == storage::contiguous ? "_contiguous" : "_chunked");
    ASSERT_EQ(fixture::write_records(file, path, rows.data(), rows.size(), s, order), 0);
    dataset_handle dataset(H5Dopen2(file, path.c_str(), H5P_DEFAULT));
    record_array<R> back;
    ASSERT_TRUE(read_rows(dataset.get(), 0, rows.size(), back).ok()) << path;
    ASSERT_EQ(back.size, rows.size());
    // Every bit: NaN payloads, -0 and subnormals survive the byte swap.
    EXPECT_EQ(std::memcmp(back.data, rows.data(), rows.size() * sizeof(R)), 0) << path;
    // Reads from the middle into the array that still holds all the rows. Row numbers count from
    // 0, so the three records must equal those at index 100 to 102, which shows that the offset is
    // applied and the old contents are replaced.
    ASSERT_TRUE(read_rows(dataset.get(), 100, 3, back).ok());
    EXPECT_EQ(std::memcmp(back.data, rows.data() + 100, 3 * sizeof(R)), 0) << path;
}

TEST(StoredRecordType, EitherByteOrderReadsBackTheNativeValues) {
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("orders.h5"));
    // One of the two orders is the machine's own and the other needs swapping, so both paths are
    // covered whatever machine this runs on.
    for (byte_order order : {byte_order::big, byte_order::little})
        for (storage s : {storage::contiguous, storage::chunked_deflate}) {
            expect_same_after_byte_order<index_record>(file.get(), order, s);
            expect_same_after_byte_order<displacement_record>(file.get(), order, s);
            expect_same_after_byte_order<displacement_cplx_record>(file.get(), order, s);
            expect_same_after_byte_order<quad4_stress_record>(file.get(), order, s);
            expect_same_after_byte_order<quad_cn_stress_record>(file.get(), order, s);
        }
    // The datasets opened by the helper are closed when it returns, so an object still open at
    // this point was left by the reader or by the fixtures.
    EXPECT_EQ(testing_support::open_objects(file.get()), 0);
}

// A type built for the test, stored over the bytes of native records.
struct type_case {
    const char* name;
    // A function, so that the type is made inside the loop, where a failure to build it is
    // reported under the case's name.
    std::function<type_handle()> make;
    bool accepted;
};

TEST(StoredRecordType, AcceptsEquivalentLayoutsAndRefusesOthers) {
    const hid_t i64 = H5T_NATIVE_INT64;
    const hid_t f64 = H5T_NATIVE_DOUBLE;
    // The flattened displacement record: the key at 0, six reals at 8 to 48 and the domain at 56.
    // The cases change it by position: front() is the key, back() the domain, and m[k + 1] the
    // real number k.
    auto six_scalars = [&](const char* prefix, hid_t real) {
        std::vector<member> m = {{"ID", 0, i64}};
        for (int k = 0; k < 6; ++k) m.push_back({prefix + std::to_string(k), 8 + 8u * k, real});
        m.push_back({"DOMAIN_ID", 56, i64});
        return m;
    };
    // Each type here has 64 bytes, the last one too with eight integers of 8 bytes. The size check
    // therefore never decides, and the outcome rests on the comparison of members.
    const type_case cases[] = {
        {"array member as six scalar members", [&] { return compound_of(64, six_scalars("V", f64)); }, true},
        {"member names not compared",
         [&] {
             std::vector<member> m = six_scalars("whatever", f64);
             // Changes the names at both ends and in the middle, while types and offsets stay.
             // Acceptance shows that fields are matched by where they lie and not by what they are
             // called.
             m.front().name = "KEY";
             m.back().name = "D";
             return compound_of(64, m);
         },
         true},
        {"array of 2 by 3",
         [&] {
             return compound_of(64, {{"ID", 0, i64}, {"VALUES", 8, array_of(f64, {2, 3}).get()},
                                     {"DOMAIN_ID", 56, i64}});
         },
         true},
        {"nested compound",
         [&] {
             // Flattened, the inner compound is two groups of three reals at 8 to 24 and 32 to 48,
             // the same bytes as the array of six. The check has to go down through both compounds
             // and arrays to see that.
             type_handle inner = compound_of(48, {{"A", 0, array_of(f64, {3}).get()},
                                                  {"B", 24, array_of(f64, {3}).get()}});
             return compound_of(64, {{"ID", 0, i64}, {"VALUES", 8, inner.get()}, {"DOMAIN_ID", 56, i64}});
         },
         true},
        {"unsigned key",
         [&] {
             std::vector<member> m = six_scalars("V", f64);
             // Size, class and offset all match; just the sign differs. Large stored keys would
             // read back as negative numbers.
             m.front().type = H5T_NATIVE_UINT64;
             return compound_of(64, m);
         },
         false},
        {"4-byte key and a gap",
         [&] {
             std::vector<member> m = six_scalars("V", f64);
             // The next member stays at offset 8, so bytes 4 to 7 belong to no member.
             m.front().type = H5T_NATIVE_INT32;
             return compound_of(64, m);
         },
         false},
        {"4-byte reals",
         [&] {
             std::vector<member> m = six_scalars("V", H5T_NATIVE_FLOAT);
             return compound_of(64, m);
         },
         false},
        {"integer of 32 bits of precision in 8 bytes",
         [&] {
             type_handle narrow(H5Tcopy(H5T_NATIVE_INT64));
             // The integer still takes 8 bytes and is still signed, so neither size nor class
             // tells it from the native one; the check must look at the precision.
             H5Tset_precision(narrow.get(), 32);
             std::vector<member> m = six_scalars("V", f64);
             m.back().type = narrow.get();
             return compound_of(64, m);
         },
         false},
        {"a missing member leaves a gap",
         [&] {
             std::vector<member> m = six_scalars("V", f64);
             // Position 3 is the third real, at offset 24. The record keeps its 64 bytes and the
             // members after the gap keep their places, so only bytes 24 to 31 are left without a
             // member.
             m.erase(m.begin() + 3);
             return compound_of(64, m);
         },
         false},
        {"an 8-byte string where a real should be",
         [&] {
             type_handle text(H5Tcopy(H5T_C_S1));
             H5Tset_size(text.get(), 8);
             std::vector<member> m = six_scalars("V", f64);
             // Replaces the second real, at offset 16, by something of the same 8 bytes but of
             // another class.
             m[2].type = text.get();
             return compound_of(64, m);
         },
         false},
        {"an enumeration as the key",
         [&] {
             type_handle e(H5Tenum_create(H5T_NATIVE_INT64));
             long long zero = 0;
             // The library does not store an enumeration without members, so one is needed even
             // though its name and value play no part.
             H5Tenum_insert(e.get(), "ZERO", &zero);
             std::vector<member> m = six_scalars("V", f64);
             m.front().type = e.get();
             return compound_of(64, m);
         },
         false},
        {"not a compound", [&] { return array_of(i64, {8}); }, false},
    };
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("types.h5"));
    std::vector<displacement_record> rows = testing_support::random_records<displacement_record>(5, 3);
    hsize_t n = rows.size();
    int k = 0;
    for (const type_case& c : cases) {
        type_handle type = c.make();
        ASSERT_TRUE(type.valid()) << c.name;
        std::string path = "/t" + std::to_string(k++);
        // Each type is written as the bytes of native records, so an accepted
        // one must read back those bytes.
        ASSERT_EQ(fixture::write_raw_dataset(file.get(), path, type.get(), 1, &n, rows.data()), 0) << c.name;
        dataset_handle dataset(H5Dopen2(file.get(), path.c_str(), H5P_DEFAULT));
        record_array<displacement_record> back;
        status st = read_rows(dataset.get(), 0, n, back);
        std::string err = failure_text(st);
        if (c.accepted) {
            EXPECT_EQ(st.code, status_code::ok) << c.name;
            EXPECT_EQ(err, "") << c.name;
            ASSERT_EQ(back.size, rows.size()) << c.name;
            EXPECT_EQ(std::memcmp(back.data, rows.data(), sizeof(displacement_record) * rows.size()), 0)
                << c.name;
        } else {
            EXPECT_EQ(st.code, status_code::record_type_refused) << c.name;
            // A refused read must leave the array empty, so that a caller who overlooks the status
            // finds no rows made from misread bytes.
            EXPECT_EQ(back.size, 0u) << c.name;
            EXPECT_EQ(tool_lines(err), std::vector<std::string>{refused_type(path, "displacement_record")})
                << c.name;
        }
        // Closed before counting, since the test's own dataset handle would otherwise be counted
        // as left open.
        dataset.reset();
        EXPECT_EQ(testing_support::open_objects(file.get()), 0) << c.name;
    }
}

TEST(StoredRecordType, MixedByteOrdersAndVariableStringsInQuadCn) {
    // QUAD_CN with a variable-length string where TERM is: refused. With the
    // reals big-endian and the integers little-endian: read as native.
    auto quad_cn = [](hid_t integer, hid_t real, hid_t text) {
        type_handle grid = array_of(integer, {5});
        type_handle five = array_of(real, {5});
        std::vector<member> m = {{"EID", 0, integer}, {"TERM", 8, text}, {"GRID", 16, grid.get()}};
        const char* names[] = {"FID1", "X1", "Y1", "TXY1", "FID2", "X2", "Y2", "TXY2"};
        // Eight arrays of five reals, 40 bytes each, start where GRID ends at 16 + 40 = 56. The
        // last begins at 56 + 40 * 7 = 336 and ends at 376, where DOMAIN_ID completes the 384
        // bytes.
        for (int k = 0; k < 8; ++k) m.push_back({names[k], 56 + 40u * k, five.get()});
        m.push_back({"DOMAIN_ID", 376, integer});
        return compound_of(384, m);
    };
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("quad_cn.h5"));
    std::vector<quad_cn_stress_record> rows;
    for (entity_id k = 1; k <= 4; ++k) rows.push_back(fixture::make_record<quad_cn_stress_record>(k, 2));

    type_handle fixed(H5Tcopy(H5T_C_S1));
    H5Tset_size(fixed.get(), 8);
    // Whatever the machine's own order, one of the two kinds of number needs swapping and the
    // other does not. A reader that decides once for the whole record would get one of them wrong.
    type_handle mixed = quad_cn(H5T_STD_I64LE, H5T_IEEE_F64BE, fixed.get());
    ASSERT_TRUE(mixed.valid());
    // Stored through a conversion from the native layout, like any writer would.
    {
        type_handle native = fixture::make_compound_type(record_traits<quad_cn_stress_record>::layout);
        hsize_t n = rows.size();
        space_handle space(H5Screate_simple(1, &n, nullptr));
        dataset_handle d(H5Dcreate2(file.get(), "/mixed", mixed.get(), space.get(), H5P_DEFAULT,
                                    H5P_DEFAULT, H5P_DEFAULT));
        // The memory type is native and the stored type is mixed, so the library swaps the reals
        // on the way out. Writing the raw bytes under the mixed type would store other values.
        ASSERT_GE(H5Dwrite(d.get(), native.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()), 0);
    }
    {
        dataset_handle d(H5Dopen2(file.get(), "/mixed", H5P_DEFAULT));
        record_array<quad_cn_stress_record> back;
        ASSERT_TRUE(read_rows(d.get(), 0, rows.size(), back).ok());
        ASSERT_EQ(back.size, rows.size());
        EXPECT_EQ(std::memcmp(back.data, rows.data(), sizeof(quad_cn_stress_record) * rows.size()), 0);
    }

    type_handle variable(H5Tcopy(H5T_C_S1));
    H5Tset_size(variable.get(), H5T_VARIABLE);
    // A variable-length string is held as a pointer, so it must have 8 bytes for the offsets in
    // quad_cn to stay right. The member then fills the place of TERM exactly, and only its being
    // variable is left to refuse.
    ASSERT_EQ(H5Tget_size(variable.get()), 8u);
    type_handle with_variable = quad_cn(H5T_NATIVE_INT64, H5T_NATIVE_DOUBLE, variable.get());
    ASSERT_TRUE(with_variable.valid());
    hsize_t n = 1;
    // No rows are passed, because the refusal has to come from the stored type before a row is
    // looked at. Read as plain text, such a member would yield the bytes of a reference and not
    // the string.
    ASSERT_EQ(fixture::write_raw_dataset(file.get(), "/variable", with_variable.get(), 1, &n, nullptr), 0);
    dataset_handle d(H5Dopen2(file.get(), "/variable", H5P_DEFAULT));
    record_array<quad_cn_stress_record> back;
    status st = read_rows(d.get(), 0, 1, back);
    std::string err = failure_text(st);
    EXPECT_EQ(st.code, status_code::record_type_refused);
    EXPECT_EQ(tool_lines(err), std::vector<std::string>{refused_type("/variable", "quad_cn_stress_record")});
    d.reset();
    EXPECT_EQ(testing_support::open_objects(file.get()), 0);
}

}  // namespace
