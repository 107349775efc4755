/*
 * Builds, once per process, a temporary directory of good, odd and unopenable HDF5 files, and runs
 * programs on them with "@name" in the arguments turned into real paths. files() keeps the set in
 * a static; substitute() asks files() for it, so the first substitution builds everything. run()
 * substitutes its arguments, may swap the program for a copy in bin/, and changes environment
 * variables of this process around the child, so two runs must not overlap in threads.
 * library_line() and non_library_lines() work on captured text alone and need no files.
 */
#include "guide_files.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture_writer.h"
#include "records/result_kinds.h"

using namespace resquery;

namespace guide_files {

namespace {

const char* const nodal = "NODAL/DISPLACEMENT";

// A filter number of the range kept for testing; the tool never has it.
const H5Z_filter_t absent_filter = 300;

// Returning the byte count unchanged tells HDF5 that the filter succeeded and left the buffer as
// it was; 0 would mean failure. The chunks therefore hold the plain rows, and what stops a reader
// is the filter number recorded with the dataset.
size_t pass_through(unsigned, size_t, const unsigned[], size_t nbytes, size_t*, void**) {
    return nbytes;
}

// The two ones announce an encoder and a decoder. The two nulls leave out the can-apply and
// set-local callbacks, so nothing is asked about the type or the chunk size before the filter
// runs.
const H5Z_class2_t absent_filter_class = {
    H5Z_CLASS_T_VERS, absent_filter, 1, 1, "resquery test filter", nullptr, nullptr, pass_through};

// Closes the file itself instead of leaving that to the handle's destructor, so a failed close
// also gives -1. Callers rely on the file being closed on return, since some of them read or
// change its bytes next.
int with_file(const std::string& path, int (*body)(hid_t)) {
    file_handle file = fixture::create_file(path);
    if (!file.valid() || body(file.get()) != 0) return -1;
    return file.reset() < 0 ? -1 : 0;
}

int write_bytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return out.good() ? 0 : -1;
}

// A triple such as {2, 1, 10} is domain, first key, number of rows. Each kind gets 30 rows, and
// domain 2 starts at row 10 counted from 0.
int sample_file(hid_t f) {
    for (const resquery::result_kind_info& kind : resquery::result_kinds)
        if (fixture::write_result(f, kind.canonical_name, *kind.layout, {{1, 1, 10}, {2, 1, 10}, {3, 1, 10}}) != 0)
            return -1;
    return 0;
}

// 46 rows from key -5 end at key -5 + 45 = 40, so the keys run through negative numbers and zero.
int keys_file(hid_t f) {
    return fixture::write_result(f, nodal, record_traits<displacement_record>::layout, {{1, -5, 46}});
}

int values_file(hid_t f) {
    displacement_record r = fixture::make_record<displacement_record>(1, 1);
    const double values[6] = {0.5, 1e6, 1234567, -0.0, std::numeric_limits<double>::infinity(),
                              std::numeric_limits<double>::quiet_NaN()};
    // Copies 48 bytes over the values made by make_record, so VALUES must be six doubles side by
    // side. The key and the domain stay 1.
    std::memcpy(r.VALUES, values, sizeof values);
    const index_record one = {1, 0, 1};
    return fixture::write_records(f, fixture::result_path(nodal), &r, 1) |
           fixture::write_index(f, nodal, &one, 1);
}

// The last argument, false, keeps write_result from writing its own index, so that the one made
// here can take its place. Its domains ascend from 1 to 7, as the tool's search expects, so each
// odd entry can be found: domain 3 starts just past the ten rows, domain 4 far past them, domain 5
// before row 0.
int odd_file(hid_t f) {
    const std::vector<index_record> index = {{1, 0, 10}, {2, 0, 0}, {3, 10, 5},  {4, 50, 5},
                                             {5, -4, 5}, {6, 0, 100}, {7, 0, -2}};
    if (fixture::write_result(f, nodal, record_traits<displacement_record>::layout, {{1, 1, 10}},
                              fixture::storage::contiguous, false) != 0)
        return -1;
    return fixture::write_index(f, nodal, index.data(), index.size());
}

// Ten 8-byte integers stand where records of each kind belong. The other kinds have a good index
// claiming ten rows, so their lookup gets as far as the result dataset; for displacements the
// index has the wrong record size too and is the first to be refused.
int sizes_file(hid_t f) {
    std::vector<std::int64_t> zeros(10, 0);
    hsize_t n = zeros.size();
    const index_record one = {1, 0, 10};
    for (const resquery::result_kind_info& kind : resquery::result_kinds) {
        const char* name = kind.canonical_name;
        if (fixture::write_raw_dataset(f, fixture::result_path(name), H5T_NATIVE_INT64, 1, &n, zeros.data()) != 0)
            return -1;
        if (std::strcmp(name, nodal) == 0) {
            if (fixture::write_raw_dataset(f, fixture::index_path(name), H5T_NATIVE_INT64, 1, &n, zeros.data()) != 0)
                return -1;
        } else if (fixture::write_index(f, name, &one, 1) != 0) {
            return -1;
        }
    }
    return 0;
}

// Rows written through the test filter, registered in this process only.
int filter_file(hid_t f) {
    // Must come before the dataset is created and written, since the library looks the filter up
    // by number at both points.
    if (H5Zregister(&absent_filter_class) < 0) return -1;
    std::vector<displacement_record> rows;
    for (entity_id k = 1; k <= 10; ++k) rows.push_back(fixture::make_record<displacement_record>(k, 1));
    type_handle type = fixture::make_compound_type(record_traits<displacement_record>::layout);
    hsize_t n = rows.size(), chunk = 5;
    space_handle space(H5Screate_simple(1, &n, nullptr));
    plist_handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    plist_handle lcpl(H5Pcreate(H5P_LINK_CREATE));
    // Filters work on chunks, so the chunk size is needed as well: ten rows in chunks of five pass
    // through twice. The mandatory flag makes a failing filter fail the write, where an optional
    // one would be skipped for that chunk.
    if (H5Pset_chunk(dcpl.get(), 1, &chunk) < 0 ||
        H5Pset_filter(dcpl.get(), absent_filter, H5Z_FLAG_MANDATORY, 0, nullptr) < 0 ||
        H5Pset_create_intermediate_group(lcpl.get(), 1) < 0)
        return -1;
    {
        // The library may keep chunks in its cache until the dataset closes, so the filter can run
        // as late as the end of this block.
        dataset_handle d(H5Dcreate2(f, fixture::result_path(nodal).c_str(), type.get(), space.get(), lcpl.get(),
                                    dcpl.get(), H5P_DEFAULT));
        if (!d.valid() || H5Dwrite(d.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, rows.data()) < 0)
            return -1;
    }
    const index_record one = {1, 0, 10};
    return fixture::write_index(f, nodal, &one, 1);
}

// 2^60 rows of 64 bytes: more than a 64-bit address space holds.
int huge_file(hid_t f) {
    // 2^60 rows times 64 bytes is 2^66, which wraps to 0 in 64 bits: a reader that multiplies
    // without a check would ask for no memory at all.
    return fixture::write_unwritten_result(f, nodal, record_traits<displacement_record>::layout,
                                           hsize_t{1} << 60, 1024);
}

// A displacement result the library finds but cannot open.
int make_unopenable(const std::string& path) {
    if (with_file(path, [](hid_t f) {
            return fixture::write_result(f, nodal, record_traits<displacement_record>::layout, {{1, 1, 10}});
        }) != 0)
        return -1;
    return testing_support::make_dataset_unopenable(path, fixture::result_path(nodal));
}

// The caller owns the result. Statuses are joined with |, so one failure does not keep the other
// files from being tried, but in the end it discards the whole set and gives null.
file_set* make_set() {
    file_set* set = new file_set;
    auto path = [&](const char* name) { return set->dir.file(name); };
    int status = with_file(path("sample"), sample_file) | with_file(path("keys"), keys_file) |
                 with_file(path("values"), values_file) | with_file(path("odd"), odd_file) |
                 with_file(path("sizes"), sizes_file) | with_file(path("filter"), filter_file) |
                 with_file(path("huge"), huge_file) | make_unopenable(path("unopenable"));
    // Read only after with_file has closed @sample, so the copies and the half are cut from a
    // complete file.
    const std::string sample = testing_support::read_file(path("sample"));
    status |= write_bytes(path("locked"), sample) | write_bytes(path("secret"), sample) |
              write_bytes(path("truncated"), sample.substr(0, sample.size() / 2)) |
              write_bytes(path("not"), "this is not an HDF5 file\n") | mkdir(path("adir.h5").c_str(), 0755);
    // The directory must let another user reach @secret; the file itself
    // only its owner may read (root reads anything, hence run_as).
    status |= chmod(set->dir.path.c_str(), 0711) | chmod(path("secret").c_str(), geteuid() == 0 ? 0600 : 0);
    // Copies of the programs that another user can reach whatever the
    // permissions on the way to the build.
    status |= mkdir(path("bin").c_str(), 0755);
    const std::string sources = std::string(RESQUERY_SOURCE_DIR) + "/scripts/";
    for (const std::string& program :
         {std::string(RESQUERY_BINARY), std::string(RESQUERY_BATCH_BINARY), sources + "resquery-strict",
          sources + "resquery-messages"}) {
        // The slash stays with the name: "/build/resquery" becomes "bin" plus "/resquery". Each
        // program path must hold a slash, since substr throws when rfind finds none.
        std::string copy = path("bin") + program.substr(program.rfind('/'));
        // A file made by a stream has no execute permission, so the copies need the chmod before
        // they can be run.
        status |= write_bytes(copy, testing_support::read_file(program)) | chmod(copy.c_str(), 0755);
    }
    // Opened after its bytes are written and kept in the set, so the lock lasts as long as the
    // set. `locked` is declared after `dir` and is therefore destroyed first, which closes the
    // file before the directory goes.
    set->locked = file_handle(H5Fopen(path("locked").c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
    if (status != 0 || !set->locked.valid()) {
        delete set;
        return nullptr;
    }
    return set;
}

}  // namespace

// A failed build is remembered: the static then holds null, and later calls return null without
// trying again.
const file_set* files() {
    // Removed at exit, before the library shuts down (which it arranges
    // when it starts, inside make_set).
    static std::unique_ptr<file_set> set(make_set());
    return set.get();
}

// Longer names come first, an order that matters as soon as one name is the start of another.
// "@none.h5" is replaced like the rest although make_set creates no such file. Without a set the
// text comes back unchanged.
std::string substitute(const std::string& text) {
    static const char* const names[] = {"unopenable", "truncated", "adir.h5", "none.h5", "sample", "values",
                                        "secret", "locked", "filter", "sizes", "keys", "huge", "odd", "not"};
    std::string s = text;
    const file_set* set = files();
    if (set == nullptr) return s;
    for (const char* name : names) {
        const std::string key = std::string("@") + name;
        for (std::size_t at = s.find(key); at != std::string::npos; at = s.find(key, at))
            s.replace(at, key.size(), set->dir.file(name));
    }
    return s;
}

testing_support::run_result run(const std::string& program, const std::vector<std::string>& args,
                                run_as how, bool merged) {
    std::vector<std::string> full;
    for (const std::string& a : args) full.push_back(substitute(a));
    // Changing the user needs root. Without it the program runs as it is, and @secret is still
    // unreadable because make_set then gave it mode 0, which shuts out its owner too.
    if (how == run_as::other_user && geteuid() == 0) {
        // The copies of the programs, the wrapper's tool among them.
        const std::string bin = files()->dir.file("bin");
        const std::string tool = std::string(RESQUERY_BINARY);
        const char* wrapped = std::getenv("RESQUERY");
        // Copied into a string first, because the pointer from getenv may no longer hold once
        // setenv changes the variable.
        const std::string saved = wrapped ? wrapped : "";
        if (wrapped) setenv("RESQUERY", (bin + tool.substr(tool.rfind('/'))).c_str(), 1);
        // resquery-strict checks the arguments with the resquery-batch beside it.
        const char* batch = std::getenv("RESQUERY_BATCH");
        const std::string saved_batch = batch ? batch : "";
        // With the variable gone, the script falls back on the copy in bin/, which the other user
        // can reach.
        unsetenv("RESQUERY_BATCH");
        // `program` is reduced to its last path component and looked up in bin/, so it must be one
        // of the programs copied by make_set.
        full.insert(full.begin(), {"--reuid=65534", "--regid=65534", "--clear-groups",
                                   bin + program.substr(program.rfind('/'))});
        testing_support::run_result r = testing_support::run_program("/usr/bin/setpriv", full, merged);
        if (wrapped) setenv("RESQUERY", saved.c_str(), 1);
        if (batch) setenv("RESQUERY_BATCH", saved_batch.c_str(), 1);
        return r;
    }
    // The child inherits this process's environment, so the variable is set around this one run
    // and removed after it.
    if (how == run_as::no_locking) setenv("HDF5_USE_FILE_LOCKING", "FALSE", 1);
    testing_support::run_result r = testing_support::run_program(program, full, merged);
    if (how == run_as::no_locking) unsetenv("HDF5_USE_FILE_LOCKING");
    return r;
}

bool library_line(const std::string& previous, const std::string& line) {
    auto starts = [&](const char* prefix) { return line.rfind(prefix, 0) == 0; };
    // A time stamp as C's ctime writes it ends in its own line feed, which
    // cuts the library's line there: the rest starts with ", ".
    auto ends_in_year = [&] {
        // The length test comes first because the next two look at the fifth byte from the end and
        // the four after it; a shorter line must not reach them.
        const std::size_t n = previous.size();
        return n > 5 && previous[n - 5] == ' ' &&
               std::all_of(previous.end() - 4, previous.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // When it cannot shut down cleanly at exit, the library says so and
    // lists, on an indented line, what it could not close.
    const char loop[] = "HDF5: infinite loop closing library";
    // The indented line counts only directly after the loop message. A second one would have the
    // first as its `previous` and be kept as the tool's own.
    return starts("HDF5-DIAG: Error detected in HDF5 (") || starts("  #") || starts("    major: ") ||
           starts("    minor: ") || (starts(", ") && previous.find(" time = ") != std::string::npos && ends_in_year()) ||
           line == loop || (previous == loop && starts("      "));
}

std::vector<std::string> non_library_lines(const std::string& err) {
    std::vector<std::string> kept;
    std::string previous;
    for (const std::string& line : testing_support::split_lines(err)) {
        if (!library_line(previous, line)) kept.push_back(line);
        // Updated for dropped lines too, since a continuation is recognised by the library line
        // before it. The first line is judged against an empty one.
        previous = line;
    }
    return kept;
}

}  // namespace guide_files
