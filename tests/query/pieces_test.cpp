// Whole domains and long spans read and formatted over several threads
// (query/pieces.h): the same bytes, in the same order, as on one thread, for
// the four kinds and kinds read from the file, contiguous and chunked; and
// a read that fails still prints no record line. The thread count, the
// threshold and the pieces are forced small, so that the small fixtures
// cross many piece boundaries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "file_access/select.h"
#include "messages/messages.h"
#include "fixture_writer.h"
#include "query/answer.h"
#include "query/ask.h"
#include "query/report.h"
#include "test_support.h"

using namespace resquery;
using fixture::storage;
using testing_support::temp_dir;

namespace {

struct answer {
    std::string out, err;
    status s;
};

// Threads forced on: three of them, from one byte on, in pieces of a few
// records.
query_options threaded(std::size_t piece_records = 3) {
    query_options o;
    o.parallel.threads = 3;
    o.parallel.min_bytes = 1;
    o.parallel.piece_records = piece_records;
    return o;
}

query_options one_thread() {
    query_options o;
    o.parallel.threads = 1;
    return o;
}

// The query's report; with `merged`, both streams into one file, as `2>&1`.
answer ask_kind(const result_selection& chosen, hid_t file, entity_id domain,
                const std::string& ids, const query_options& options, bool merged = false) {
    answer a;
    std::FILE* out = std::tmpfile();
    std::FILE* err = merged ? out : std::tmpfile();
    a.s = run_query(chosen, file, domain, ids.c_str(), out, err, options);
    a.out = testing_support::stream_contents(out);
    if (!merged) a.err = testing_support::stream_contents(err);
    std::fclose(out);
    if (!merged) std::fclose(err);
    return a;
}

void expect_same(const answer& threads, const answer& one) {
    EXPECT_EQ(threads.s.code, one.s.code);
    EXPECT_EQ(threads.out, one.out);
    EXPECT_EQ(threads.err, one.err);
}

TEST(WholeDomainPieces, TheFourKindsPrintTheSameBytesOnManyThreadsAsOnOne) {
    // Domain 1: keys 1..50; 2: every other key from 1; 3: keys 100..129.
    const std::vector<fixture::domain_rows> domains = {{1, 1, 50}, {2, 1, 40, 2}, {3, 100, 30}};
    struct question {
        entity_id domain;
        const char* ids;
    };
    const question questions[] = {
        {1, "1:50"},           // the whole domain
        {1, "0:51"},           // beyond both ends
        {1, "7:44"},           // a span inside it
        {1, "3 1:50 9 2:4"},   // single IDs between spans
        {2, "1:79"},           // every other ID a miss
        {2, "0:200 5"},        // misses past the end
        {3, "1:1000"},         // misses before and after
        {3, "110"},            // one ID: no threads
    };
    for (storage s : {storage::contiguous, storage::chunked_deflate}) {
        for (const result_kind_info& kind : result_kinds) {
            SCOPED_TRACE(std::string(kind.canonical_name) +
                         (s == storage::contiguous ? " contiguous" : " chunked"));
            temp_dir dir;
            const std::string path = dir.file("kind.h5");
            {
                resquery::file_handle out = fixture::create_file(path);
                fixture::tuning t;
                t.chunk_rows = 8;
                ASSERT_EQ(fixture::write_result(out.get(), kind.canonical_name, *kind.layout,
                                                domains, s, true, fixture::byte_order::native, t),
                          0);
            }
            resquery::file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
            ASSERT_TRUE(file.valid());
            result_selection chosen;
            chosen.kind = &kind;
            for (const question& q : questions) {
                SCOPED_TRACE(q.ids);
                for (bool merged : {false, true}) {
                    const answer one = ask_kind(chosen, file.get(), q.domain, q.ids, one_thread(),
                                                merged);
                    ASSERT_TRUE(one.s.ok());
                    ASSERT_NE(one.out.find('\n'), std::string::npos);
                    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{64}})
                        expect_same(ask_kind(chosen, file.get(), q.domain, q.ids,
                                             threaded(piece), merged),
                                    one);
                    // A whole domain asked for on demand reads its window in
                    // one piece, by several threads too.
                    query_options demand = threaded();
                    demand.strategy = read_strategy::on_demand;
                    expect_same(ask_kind(chosen, file.get(), q.domain, q.ids, demand, merged), one);
                }
            }
        }
    }
}

TEST(WholeDomainPieces, KindsReadFromTheFilePrintTheSameBytesOnManyThreadsAsOnOne) {
    temp_dir dir;
    const std::string path = dir.file("kinds.h5");
    ASSERT_EQ(fixture::write_invented_kinds_file(path), 0);
    resquery::file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    ASSERT_TRUE(file.valid());
    std::size_t asked = 0;
    for (const fixture::invented_kind& kind : fixture::invented_kinds()) {
        SCOPED_TRACE(kind.name);
        result_selection chosen;
        if (!select_result(file.get(), kind.name, selection_rules::resquery, chosen, true).ok())
            continue;  // a kind the tool refuses
        for (const fixture::domain_rows& d : kind.domains) {
            const entity_id last = d.first_key + (d.count - 1) * d.key_step;
            const std::string ids =
                std::to_string(d.first_key - 1) + ":" + std::to_string(last + 1);
            const answer one = ask_kind(chosen, file.get(), d.domain, ids, one_thread());
            ASSERT_TRUE(one.s.ok()) << failure_text(one.s);
            for (std::size_t piece : {std::size_t{1}, std::size_t{2}})
                expect_same(ask_kind(chosen, file.get(), d.domain, ids, threaded(piece)), one);
            ++asked;
        }
    }
    EXPECT_GE(asked, 7u);
}

// The keys ascend within each part a thread reads and checks, but not from
// one part to the next: the drop is found, and every ID is searched on its
// own, as on one thread.
TEST(WholeDomainPieces, KeysOutOfOrderBetweenTwoPartsAreFound) {
    // Parts of 4 rows (three threads, pieces of 4): 10..13 | 1..4 | 20..23.
    std::vector<displacement_record> rows;
    for (entity_id first : {10, 1, 20})
        for (entity_id k = 0; k < 4; ++k)
            rows.push_back(fixture::make_record<displacement_record>(first + k, 1));
    temp_dir dir;
    const std::string path = dir.file("order.h5");
    {
        resquery::file_handle out = fixture::create_file(path);
        ASSERT_EQ(fixture::write_records(out.get(), "/KORVELD/RESULT/NODAL/DISPLACEMENT",
                                         rows.data(), rows.size()),
                  0);
        const index_record index{1, 0, static_cast<entity_id>(rows.size())};
        ASSERT_EQ(fixture::write_index(out.get(), "NODAL/DISPLACEMENT", &index, 1), 0);
    }
    resquery::file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    result_selection chosen;
    chosen.kind = &kind_info(result_kind::displacement);
    const answer one = ask_kind(chosen, file.get(), 1, "1:23", one_thread());
    // Searched one by one, 4 is found in the second part and 10 is not; a
    // walk over rows taken for ascending would print 10 to 13 instead.
    EXPECT_NE(one.out.find("\n4, "), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find("\n10, "), std::string::npos) << one.out;
    expect_same(ask_kind(chosen, file.get(), 1, "1:23", threaded(4)), one);
    expect_same(ask_kind(chosen, file.get(), 1, "1:23", threaded(1)), one);
}

// A chunk that cannot be inflated, in the middle of the domain: the
// row-range and header lines, and no record line; on many threads as on one.
TEST(WholeDomainPieces, AReadThatFailsMidDomainPrintsNoRecordLine) {
    temp_dir dir;
    const std::string path = dir.file("damaged.h5");
    {
        resquery::file_handle out = fixture::create_file(path);
        fixture::tuning t;
        t.chunk_rows = 16;
        ASSERT_EQ(fixture::write_result(out.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout, {{1, 1, 160}},
                                        storage::chunked_deflate, true,
                                        fixture::byte_order::native, t),
                  0);
        resquery::dataset_handle d(H5Dopen2(out.get(), "/KORVELD/RESULT/NODAL/DISPLACEMENT", H5P_DEFAULT));
        const unsigned char garbage[40] = {0x78, 0x9c, 1, 2, 3};
        hsize_t offset = 80;  // the sixth of ten chunks
        ASSERT_GE(H5Dwrite_chunk(d.get(), H5P_DEFAULT, 0, &offset, sizeof garbage, garbage), 0);
    }
    resquery::file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    result_selection chosen;
    chosen.kind = &kind_info(result_kind::displacement);
    for (const char* ids : {"1:160", "1:10 150"}) {
        SCOPED_TRACE(ids);
        query_options whole_one = one_thread();
        whole_one.strategy = read_strategy::whole;
        const answer one = ask_kind(chosen, file.get(), 1, ids, whole_one, true);
        EXPECT_FALSE(one.s.ok());
        // The library's diagnostics go to the process's standard error.
        EXPECT_EQ(one.out, "Row range of domain 1,  1 160\nID, VALUES, DOMAIN\n");
        query_options whole = threaded(4);
        whole.strategy = read_strategy::whole;
        const answer threads = ask_kind(chosen, file.get(), 1, ids, whole, true);
        EXPECT_EQ(threads.s.code, one.s.code);
        EXPECT_EQ(threads.out, one.out);
    }
}

// A pread that fails in a part (here: a descriptor of a shorter file in its
// place) leaves the domain to the usual read, which reads it whole: the
// same rows and lines as on one thread, written once.
TEST(WholeDomainPieces, APreadThatFailsInAPartIsReadAgainTheUsualWay) {
    temp_dir dir;
    const std::string path = dir.file("rows.h5");
    const std::size_t n = 200;
    {
        resquery::file_handle out = fixture::create_file(path);
        ASSERT_EQ(fixture::write_result(out.get(), "ELEMENTAL/STRESS/QUAD_CN",
                                        record_traits<quad_cn_stress_record>::layout,
                                        {{1, 1, static_cast<entity_id>(n)}}),
                  0);
    }
    const std::string short_path = dir.file("short");
    {
        std::FILE* f = std::fopen(short_path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::vector<char> half(16384, 'x');
        std::fwrite(half.data(), 1, half.size(), f);
        std::fclose(f);
    }
    resquery::file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    resquery::dataset_handle dataset(
        H5Dopen2(file.get(), "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN", H5P_DEFAULT));
    const result_kind_info& kind = kind_info(result_kind::quad_cn);
    const id_list ids = parse_id_list("0:201");
    const domain_span domain{0, n};

    // On one thread, with the file's own descriptor; then with the
    // descriptor of the short file, which the first parts read in full and
    // the later ones cannot: the library reads the rows instead.
    std::string texts[2];
    for (int broken = 0; broken < 2; ++broken) {
        for (bool terminal : {false, true}) {
            block_cache cache;
            record_source source;
            ASSERT_TRUE(open_record_source(dataset.get(), *kind.layout, source, cache).ok());
            ASSERT_EQ(source.kind, reader_kind::contiguous);
            int fd = -1;
            if (broken == 1) {
                fd = open(short_path.c_str(), O_RDONLY);
                ASSERT_GE(fd, 0);
                source.bytes.fd = fd;
            }
            read_stats stats;
            source.stats = &stats;
            std::FILE* out = std::tmpfile();
            std::FILE* err = std::tmpfile();
            report_sink sink;
            ASSERT_TRUE(open_sink(sink, out, err));
            sink.terminal = terminal;
            parallel_settings parallel;
            parallel.threads = broken == 1 ? 4 : 1;
            parallel.min_bytes = 1;
            parallel.piece_records = 10;
            sink.parallel = parallel;
            answer_sink to = answers_to(sink);
            to.header(to, kind);
            query_counts counts;
            EXPECT_TRUE(answer_whole(to, source, domain, ids, counts, parallel).ok());
            flush_sink(sink);
            const std::string text =
                testing_support::stream_contents(out) + "|" + testing_support::stream_contents(err);
            std::fclose(out);
            std::fclose(err);
            if (fd >= 0) close(fd);
            EXPECT_EQ(stats.library_reads, broken == 1 ? 1u : 0u);
            if (!terminal) texts[broken] = text;
        }
    }
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_NE(texts[0].find("\n200, "), std::string::npos);
}

// A write that fails stops the pieces: the status says so, on many threads
// as on one.
TEST(WholeDomainPieces, AFailedWriteStopsTheRun) {
    temp_dir dir;
    const std::string path = dir.file("rows.h5");
    {
        resquery::file_handle out = fixture::create_file(path);
        ASSERT_EQ(fixture::write_result(out.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout,
                                        {{1, 1, 20000}}),
                  0);
    }
    resquery::file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    result_selection chosen;
    chosen.kind = &kind_info(result_kind::displacement);
    for (const query_options& options : {one_thread(), threaded(100)}) {
        std::FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        std::FILE* err = std::tmpfile();
        status s = run_query(chosen, file.get(), 1, "1:20000", full, err, options);
        EXPECT_EQ(s.code, status_code::output_failed);
        std::fclose(full);
        std::fclose(err);
    }
}

}  // namespace
