// resquery's questions of the invented kinds, asked by their paths: each
// readable one answered with its own header and record lines, read whole and
// on demand, whatever its key's width, byte order, gaps and compression; each
// unreadable one refused with its reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "file_access/select.h"
#include "fixture_writer.h"
#include "file_access/discover.h"
#include "file_access/file_kind.h"
#include "kinds/record_text.h"
#include "messages/messages.h"
#include "query/ask.h"
#include "test_support.h"

using namespace resquery;

namespace {

struct answer {
    std::string out, err;
    status s;
};

answer ask_path(hid_t file, const std::string& path, entity_id domain, const std::string& ids,
                const query_options& options) {
    answer a;
    result_selection chosen;
    a.s = select_result(file, path, selection_rules::resquery, chosen, true);
    if (!a.s.ok()) return a;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    a.s = run_query(chosen, file, domain, ids.c_str(), out, err, options);
    a.out = testing_support::stream_contents(out);
    a.err = testing_support::stream_contents(err);
    std::fclose(out);
    std::fclose(err);
    return a;
}

// The report of `kind`'s domain `d` for IDs first_key - 1 to its last key
// + 1, from the rows the fixture wrote, each line made from the file's
// record type as it is stored (the key not widened).
void expected_report(const fixture::invented_kind& kind, const record_type& type,
                     std::size_t d, std::string& out, std::string& err) {
    const std::vector<unsigned char> rows = fixture::invented_rows(kind);
    std::size_t first_row = 0;
    for (std::size_t i = 0; i < d; ++i) first_row += static_cast<std::size_t>(kind.domains[i].count);
    const fixture::domain_rows& dom = kind.domains[d];
    out = "Row range of domain " + std::to_string(dom.domain) + ",  " +
          std::to_string(first_row + 1) + " " + std::to_string(first_row + dom.count) + "\n";
    out += kind_header(type, false);
    err.clear();
    std::vector<char> line(type.text_line_bound);
    const entity_id last = dom.first_key + (dom.count - 1) * dom.key_step;
    for (entity_id id = dom.first_key - 1; id <= last + 1; ++id) {
        const entity_id step = id - dom.first_key;
        if (id < dom.first_key || id > last || step % dom.key_step != 0) {
            err += "Cannot find record of id " + std::to_string(id) + " from dataset \n";
            continue;
        }
        const unsigned char* r =
            rows.data() + (first_row + static_cast<std::size_t>(step / dom.key_step)) * type.size;
        char* end = format_kind_line(line.data(), type, r, false);
        out.append(line.data(), end);
    }
}

TEST(FileKinds, ResqueryAnswersEachReadableKindByItsPathAndRefusesTheOthers) {
    testing_support::temp_dir dir;
    const std::string path = dir.file("kinds.h5");
    ASSERT_EQ(fixture::write_invented_kinds_file(path), 0);
    file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(file.valid());
    query_options whole, on_demand, pieces;
    whole.strategy = read_strategy::whole;
    on_demand.strategy = read_strategy::on_demand;
    pieces.strategy = read_strategy::on_demand;
    pieces.piece_rows = 2;
    pieces.session.block_rows = 2;

    std::size_t read = 0;
    for (const fixture::invented_kind& kind : fixture::invented_kinds()) {
        SCOPED_TRACE(kind.name);
        const std::string full = std::string("/KORVELD/RESULT/") + kind.name;
        dataset_handle dataset(H5Dopen2(file.get(), full.c_str(), H5P_DEFAULT));
        ASSERT_TRUE(dataset.valid());
        const discovered_result found = describe_result(file.get(), dataset.get(), full);
        if (!found.readable.ok()) {
            // Asked with or without the prefix: the reason, and no rows.
            for (const std::string& asked : {full, std::string(kind.name)}) {
                answer a = ask_path(file.get(), asked, kind.domains[0].domain, "1", whole);
                EXPECT_EQ(failure_text(a.s), failure_text(found.readable));
                EXPECT_EQ(a.out, "");
            }
            continue;
        }
        ++read;
        // Its table entry: a kind of its own, whose records are the read
        // path's (the key widened), none of the four kinds' types.
        result_selection chosen;
        ASSERT_TRUE(select_result(file.get(), kind.name, selection_rules::exact, chosen, true).ok());
        ASSERT_NE(chosen.read_kind, nullptr);
        EXPECT_EQ(chosen.kind, &chosen.read_kind->info);
        EXPECT_EQ(chosen.kind->kind, result_kind::from_file);
        EXPECT_EQ(chosen.kind->file_type, &chosen.read_kind->read);
        EXPECT_EQ(chosen.kind->layout->size, chosen.read_kind->read.size);
        EXPECT_EQ(chosen.read_kind->read.size, found.type.size + 8 - found.type.key().size);
        for (std::size_t d = 0; d < kind.domains.size(); ++d) {
            std::string out, err;
            expected_report(kind, found.type, d, out, err);
            const entity_id last =
                kind.domains[d].first_key + (kind.domains[d].count - 1) * kind.domains[d].key_step;
            const std::string ids =
                std::to_string(kind.domains[d].first_key - 1) + ":" + std::to_string(last + 1);
            for (const query_options& options : {whole, on_demand, pieces}) {
                answer a = ask_path(file.get(), kind.name, kind.domains[d].domain, ids, options);
                EXPECT_TRUE(a.s.ok()) << failure_text(a.s);
                EXPECT_EQ(a.out, out);
                EXPECT_EQ(a.err, err);
            }
        }
    }
    EXPECT_GE(read, 7u);
}

// An unsigned 64-bit key above the signed range of IDs refuses the domain
// that holds it, with the key's value; a domain of keys in range is answered.
TEST(FileKinds, AnUnsignedKeyAboveTheSignedRangeIsRefused) {
    testing_support::temp_dir dir;
    const std::string path = dir.file("u8.h5");
    const char description[] = "EID:u8 E:f8";
    fixture::described_type type;
    ASSERT_TRUE(fixture::parse_description(description, type));
    std::vector<unsigned char> rows(4 * type.native_size);
    for (std::size_t i = 0; i < 4; ++i)
        fixture::fill_described_record(type, rows.data() + i * type.native_size,
                                       static_cast<entity_id>(i + 1), 1, i);
    const std::uint64_t huge = 18446744073709551615u;
    std::memcpy(rows.data() + 3 * type.native_size, &huge, 8);
    {
        file_handle out = fixture::create_file(path);
        ASSERT_EQ(fixture::write_described_dataset(out.get(), "/KORVELD/RESULT/NODAL/U8",
                                                   description, rows.data(), 4),
                  0);
        const index_record index[] = {{1, 0, 2}, {2, 2, 2}};
        ASSERT_EQ(fixture::write_index(out.get(), "NODAL/U8", index, 2), 0);
    }
    file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    query_options options;
    answer in_range = ask_path(file.get(), "NODAL/U8", 1, "1:2", options);
    EXPECT_TRUE(in_range.s.ok());
    EXPECT_EQ(in_range.err, "");
    answer above = ask_path(file.get(), "NODAL/U8", 2, "3", options);
    EXPECT_EQ(failure_text(above.s),
              "Cannot read dataset /KORVELD/RESULT/NODAL/U8: its key \"EID\" holds "
              "18446744073709551615, above the signed 64-bit range of IDs\n");
    EXPECT_EQ(above.out, "Row range of domain 2,  3 4\nEID, E\n");
}

}  // namespace
