// Discovery over a file of invented kinds, and their records read through
// the memory type: exactly the values written, bit for bit, whatever the
// stored byte order, gaps and compression.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "file_access/discover.h"
#include "messages/messages.h"
#include "test_support.h"

using namespace resquery;

namespace {

// One row of the table that discovery is compared with, by position. For a readable result the
// message is empty, since failure_text is expected to give no text for an ok status.
struct expected_result {
    const char* path;
    status_code code;
    const char* message;  // failure_text, for those that cannot be read
};

// Checks discovery twice over the same file: first in order, against a table of paths and failure
// texts, then by name, against the descriptions the fixture wrote the kinds from.
TEST(Discover, NamesEveryResultDatasetWithWhatItStoresOrWhyItCannotBeRead) {
    testing_support::temp_dir dir;
    const std::string path = dir.file("kinds.h5");
    ASSERT_EQ(fixture::write_invented_kinds_file(path), 0);
    file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(file.valid());
    std::vector<discovered_result> found = discover_results(file.get());

    // Depth first, names in increasing order.
    const expected_result expected[] = {
        {"/KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY", status_code::type_unreadable,
         "Cannot read dataset /KORVELD/RESULT/ELEMENTAL/ENERGY/HISTORY: field \"E\" is "
         "variable-length\n"},
        {"/KORVELD/RESULT/ELEMENTAL/FORCE/BAR", status_code::ok, ""},
        {"/KORVELD/RESULT/ELEMENTAL/STRAIN/BEAM", status_code::ok, ""},
        {"/KORVELD/RESULT/ELEMENTAL/STRAIN/HEXA", status_code::ok, ""},
        {"/KORVELD/RESULT/ELEMENTAL/STRAIN/QUAD4", status_code::ok, ""},
        {"/KORVELD/RESULT/ELEMENTAL/STRAIN/SUBCASE_2/QUAD4", status_code::ok, ""},
        {"/KORVELD/RESULT/ELEMENTAL/STRESS/TAGGED", status_code::ok, ""},
        {"/KORVELD/RESULT/NODAL/ACCELERATION", status_code::ok, ""},
        {"/KORVELD/RESULT/NODAL/PRESSURE", status_code::record_type_refused,
         "Cannot read dataset /INDEX/KORVELD/RESULT/NODAL/PRESSURE: its record type does not "
         "have the layout of index_record\n"},
        {"/KORVELD/RESULT/NODAL/TEMPERATURE", status_code::dataset_not_found,
         "No dataset with name /INDEX/KORVELD/RESULT/NODAL/TEMPERATURE was found\n"},
        {"/KORVELD/RESULT/NODAL/VELOCITY", status_code::ok, ""},
    };
    // Must stop the test on a mismatch: the loop below indexes the table of 11 rows by positions
    // in found, so a longer list would read past its end.
    ASSERT_EQ(found.size(), sizeof expected / sizeof expected[0]);
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(found[i].path, expected[i].path);
        // The index path is the whole dataset path behind "/INDEX". It is expected for
        // NODAL/TEMPERATURE too, whose index is not found, so a filled index_path does not mean
        // that the index exists.
        EXPECT_EQ(found[i].index_path, std::string("/INDEX") + expected[i].path);
        EXPECT_EQ(found[i].readable.code, expected[i].code);
        EXPECT_EQ(failure_text(found[i].readable), expected[i].message);
        EXPECT_EQ(found[i].rank, 1);
    }

    // Keys lose the common prefix to match kind.name, as in "NODAL/VELOCITY". The values point
    // into found, which must therefore stay unchanged while the map is used.
    std::map<std::string, const discovered_result*> by_name;
    for (const discovered_result& r : found)
        by_name[r.path.substr(std::strlen("/KORVELD/RESULT/"))] = &r;
    for (const fixture::invented_kind& kind : fixture::invented_kinds()) {
        SCOPED_TRACE(kind.name);
        // at() throws for a kind that discovery missed, where operator[] would add a null pointer
        // and dereference it.
        const discovered_result& r = *by_name.at(kind.name);
        hsize_t rows = 0;
        for (const fixture::domain_rows& d : kind.domains) rows += static_cast<hsize_t>(d.count);
        EXPECT_EQ(r.rows, rows);
        // Rows are expected even for a result that cannot be read, but its domains count as 0.
        EXPECT_EQ(r.domains, r.readable.ok() ? kind.domains.size() : 0u);
        fixture::described_type described;
        ASSERT_TRUE(fixture::parse_description(kind.description, described));
        // Depends on the record type alone: a result refused because of its index can still have
        // its type read, and its sizes are then compared below.
        EXPECT_EQ(r.type_read, described.readable);
        if (kind.s == fixture::storage::chunked_deflate) {
            EXPECT_EQ(r.storage.kind, storage_kind::chunked);
            EXPECT_EQ(r.storage.chunk_rows, kind.chunk_rows);
            ASSERT_EQ(r.storage.filters.size(), 1u);
            EXPECT_EQ(r.storage.filters[0].id, H5Z_FILTER_DEFLATE);
        } else {
            EXPECT_EQ(r.storage.kind, storage_kind::contiguous);
            EXPECT_TRUE(r.storage.filters.empty());
        }
        if (r.type_read) {
            EXPECT_EQ(r.type.size, described.native_size);
            EXPECT_EQ(r.type.stored_size, described.stored_size);
        }
    }
}

TEST(Discover, RecordsReadIntoTheMemoryTypeAreTheValuesWrittenBitForBit) {
    testing_support::temp_dir dir;
    const std::string path = dir.file("kinds.h5");
    ASSERT_EQ(fixture::write_invented_kinds_file(path), 0);
    file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(file.valid());
    int checked = 0;
    for (const fixture::invented_kind& kind : fixture::invented_kinds()) {
        std::vector<unsigned char> written = fixture::invented_rows(kind);
        // No rows to compare for this kind. The count after the loop keeps this skip from hiding
        // others.
        if (written.empty()) continue;
        SCOPED_TRACE(kind.name);
        dataset_handle dataset(
            H5Dopen2(file.get(), fixture::result_path(kind.name).c_str(), H5P_DEFAULT));
        type_handle stored(H5Dget_type(dataset.get()));
        record_type type;
        ASSERT_TRUE(read_record_type(stored.get(), type).ok());
        // Filled with 0xa5 so that a byte the read leaves untouched differs from the written one,
        // unless that happens to be 0xa5 too.
        std::vector<unsigned char> read(written.size(), 0xa5);
        // H5S_ALL twice reads the whole dataset, so the buffer must hold all rows in the memory
        // type's layout. The library undoes compression and converts byte order on the way; a
        // negative return means failure.
        ASSERT_GE(H5Dread(dataset.get(), type.memory_type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT,
                          read.data()),
                  0);
        EXPECT_EQ(std::memcmp(read.data(), written.data(), written.size()), 0);
        EXPECT_TRUE(check_keys(type, read.data(), read.size() / type.size).ok());
        ++checked;
    }
    EXPECT_EQ(checked, 10);  // every invented kind but the variable-length one
}

// A root group with nothing below it gives an empty list, not a failure.
TEST(Discover, AFileWithoutResultsHasNone) {
    testing_support::temp_dir dir;
    const std::string path = dir.file("empty.h5");
    {
        file_handle file = fixture::create_file(path);
        ASSERT_EQ(fixture::make_groups(file.get(), "/KORVELD"), 0);
    }
    file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    EXPECT_TRUE(discover_results(file.get()).empty());
}

TEST(Discover, FollowsHardLinksOnly) {
    testing_support::temp_dir dir;
    const std::string path = dir.file("links.h5");
    {
        file_handle file = fixture::create_file(path);
        // Three records of 16 bytes, 8 for ID and 8 for T.
        const std::vector<unsigned char> rows(3 * 16, 0);
        ASSERT_EQ(fixture::write_described_dataset(file.get(), "/KORVELD/RESULT/NODAL/T",
                                                   "ID:i8 T:f8", rows.data(), 3),
                  0);
        ASSERT_EQ(fixture::make_soft_link(file.get(), "/KORVELD/RESULT/NODAL/T",
                                          "/KORVELD/RESULT/NODAL/SOFT"),
                  0);
        // Makes the group its own child: a descent that did not remember visited groups would go
        // on through LOOP/LOOP without end.
        ASSERT_EQ(fixture::make_hard_link(file.get(), "/KORVELD/RESULT/NODAL",
                                          "/KORVELD/RESULT/NODAL/LOOP"),
                  0);
    }
    file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    std::vector<discovered_result> found = discover_results(file.get());
    // One entry means that neither SOFT nor a second path through LOOP was listed.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].path, "/KORVELD/RESULT/NODAL/T");
    // No index was written for this dataset, so it is listed but reported as not readable.
    EXPECT_EQ(found[0].readable.code, status_code::dataset_not_found);
}

}  // namespace
