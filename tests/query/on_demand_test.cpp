// The on-demand reads give exactly the answers of one whole read of the
// domain: random files (keys ascending, unsorted, repeated, negative; every
// storage) and random ID lists, every kind, windows forced into many pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "query/ask.h"
#include "test_support.h"

using namespace resquery;
using fixture::byte_order;
using fixture::storage;
using testing_support::temp_dir;

namespace {

struct answer {
    std::string out, err;
    status_code code;
    query_counts counts;
};

template <class R>
answer ask(hid_t file, entity_id domain, const std::string& ids, const query_options& options) {
    answer a;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    a.code = run_query(kind_of<R>(), file, domain, ids.c_str(), out, err, options, &a.counts).code;
    a.out = testing_support::stream_contents(out);
    a.err = testing_support::stream_contents(err);
    std::fclose(out);
    std::fclose(err);
    return a;
}

enum class key_order { ascending, unsorted, repeated, negative };

// Keys of one domain of n rows.
std::vector<entity_id> make_keys(std::size_t n, key_order order, std::mt19937_64& rng) {
    std::vector<entity_id> keys;
    entity_id k = static_cast<entity_id>(rng() % 5);
    for (std::size_t i = 0; i < n; ++i) {
        keys.push_back(k);
        k += 1 + static_cast<entity_id>(rng() % 3);
    }
    if (order == key_order::unsorted) {
        // Mostly ascending with a few rows out of place, and sometimes fully shuffled.
        if (rng() % 2 == 0)
            std::shuffle(keys.begin(), keys.end(), rng);
        else
            for (std::size_t s = 0; s < 1 + n / 10 && n > 1; ++s)
                std::swap(keys[rng() % n], keys[rng() % n]);
    } else if (order == key_order::repeated) {
        for (std::size_t i = 1; i < n; ++i)
            if (rng() % 3 == 0) keys[i] = keys[i - 1];
        std::sort(keys.begin(), keys.end());
    } else if (order == key_order::negative) {
        for (entity_id& key : keys) key -= static_cast<entity_id>(n);
    }
    return keys;
}

// ID lists that touch the domain's keys, their gaps and boundaries.
std::string make_ids(const std::vector<entity_id>& keys, std::mt19937_64& rng) {
    entity_id lo = keys.empty() ? 0 : *std::min_element(keys.begin(), keys.end());
    entity_id hi = keys.empty() ? 5 : *std::max_element(keys.begin(), keys.end());
    auto any = [&] { return lo - 3 + static_cast<entity_id>(rng() % static_cast<std::uint64_t>(hi - lo + 7)); };
    std::string ids;
    int tokens = 1 + static_cast<int>(rng() % 6);
    for (int t = 0; t < tokens; ++t) {
        switch (rng() % 6) {
            case 0:  // a single ID, often a key
                ids += std::to_string(!keys.empty() && rng() % 2 ? keys[rng() % keys.size()] : any());
                break;
            case 1:
            case 2: {  // a span inside or around the keys
                entity_id a = any(), b = any();
                if (a > b) std::swap(a, b);
                ids += std::to_string(a) + ":" + std::to_string(b);
                break;
            }
            case 3:  // the whole domain and more
                ids += std::to_string(lo - 2) + ":" + std::to_string(hi + 2);
                break;
            case 4: {  // a reversed span: nothing
                entity_id a = any();
                ids += std::to_string(a + 1) + ":" + std::to_string(a);
                break;
            }
            default:  // a duplicate of the last key, and the bounds of the domain
                ids += std::to_string(hi) + " " + std::to_string(lo) + ":" + std::to_string(lo + 1);
                break;
        }
        ids += ' ';
    }
    return ids;
}

struct file_shape {
    const char* name;
    storage s;
    byte_order order;
    hsize_t chunk_rows;
};

template <class R>
void compare_strategies(std::uint64_t seed) {
    const file_shape shapes[] = {
        {"contiguous", storage::contiguous, byte_order::native, 0},
        {"contiguous, other byte order", storage::contiguous, byte_order::big, 0},
        {"chunked by 7", storage::chunked_deflate, byte_order::native, 7},
        {"chunked by 64", storage::chunked_deflate, byte_order::little, 64},
    };
    const std::size_t sizes[] = {0, 1, 2, 5, 64, 65, 300};
    const key_order orders[] = {key_order::ascending, key_order::unsorted, key_order::repeated,
                                key_order::negative};
    const char* name = kind_of<R>().canonical_name;
    std::mt19937_64 rng(seed);
    for (const file_shape& shape : shapes) {
        temp_dir dir;
        file_handle file = fixture::create_file(dir.file("f.h5"));
        std::vector<R> rows;
        std::vector<index_record> index;
        std::vector<std::vector<entity_id>> domain_keys;
        entity_id domain = 1;
        for (key_order order : orders)
            for (std::size_t n : sizes) {
                std::vector<entity_id> keys = make_keys(n, order, rng);
                index.push_back({domain, static_cast<entity_id>(rows.size()), static_cast<entity_id>(n)});
                for (entity_id k : keys) rows.push_back(fixture::make_record<R>(k, domain));
                domain_keys.push_back(keys);
                ++domain;
            }
        // A last domain that runs past the dataset's end.
        index.push_back({domain, static_cast<entity_id>(rows.size()) - 3, 50});
        domain_keys.push_back({});
        fixture::tuning t;
        if (shape.chunk_rows > 0) t.chunk_rows = shape.chunk_rows;
        ASSERT_EQ(fixture::write_dataset(file.get(), fixture::result_path(name), kind_of<R>().layout[0],
                                         rows.data(), rows.size(), shape.s, shape.order, t),
                  0);
        ASSERT_EQ(fixture::write_index(file.get(), name, index.data(), index.size()), 0);

        query_options whole;
        whole.strategy = read_strategy::whole;
        query_options tiny;  // many pieces and blocks
        tiny.strategy = read_strategy::on_demand;
        tiny.piece_rows = 3;
        tiny.session.block_rows = 2;
        const query_options automatic;
        query_options demand;
        demand.strategy = read_strategy::on_demand;
        for (std::size_t d = 0; d < domain_keys.size(); ++d) {
            for (int trial = 0; trial < 3; ++trial) {
                std::string ids = make_ids(domain_keys[d], rng);
                entity_id id = static_cast<entity_id>(d + 1);
                answer expected = ask<R>(file.get(), id, ids, whole);
                const query_options* ways[] = {&tiny, &demand, &automatic};
                for (const query_options* options : ways) {
                    answer got = ask<R>(file.get(), id, ids, *options);
                    const char* how = options == &tiny ? "tiny pieces" : options == &demand ? "on demand" : "automatic";
                    ASSERT_EQ(got.out, expected.out) << shape.name << ", domain " << id << ", " << how << ", ids " << ids;
                    ASSERT_EQ(got.err, expected.err) << shape.name << ", domain " << id << ", " << how << ", ids " << ids;
                    ASSERT_EQ(got.code, expected.code) << shape.name << ", domain " << id << ", " << how;
                }
            }
        }
        EXPECT_EQ(testing_support::open_objects(file.get()), 0);
    }
}

TEST(OnDemand, SameAnswersAsOneWholeReadDisplacement) { compare_strategies<displacement_record>(1); }
TEST(OnDemand, SameAnswersAsOneWholeReadComplex) { compare_strategies<displacement_cplx_record>(2); }
TEST(OnDemand, SameAnswersAsOneWholeReadQuad4) { compare_strategies<quad4_stress_record>(3); }
TEST(OnDemand, SameAnswersAsOneWholeReadQuadCn) { compare_strategies<quad_cn_stress_record>(4); }

TEST(OnDemand, ReadsFewRowsOfALargeDomain) {
    // One domain of 200,000 rows; ten IDs and a range of 100 read a few
    // blocks and one window, not the domain.
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("big.h5"));
    ASSERT_EQ(fixture::write_result(file.get(), "NODAL/DISPLACEMENT",
                                    record_traits<displacement_record>::layout, {{1, 1, 200000}}),
              0);
    answer a = ask<displacement_record>(file.get(), 1, "5 17 1999 20000 77777 123456 150000 199999 200000 200001 1000:1099",
                                        query_options());
    EXPECT_FALSE(a.counts.whole);
    EXPECT_LT(a.counts.rows_read, 10000u);
    EXPECT_EQ(a.counts.window_reads, 1u);
    EXPECT_EQ(a.err, "Cannot find record of id 200001 from dataset \n");
    // A small domain is read whole.
    ASSERT_EQ(fixture::write_result(file.get(), "ELEMENTAL/STRESS/QUAD4",
                                    record_traits<quad4_stress_record>::layout, {{1, 1, 100}}),
              0);
    a = ask<quad4_stress_record>(file.get(), 1, "5 17", query_options());
    EXPECT_TRUE(a.counts.whole);
}

TEST(OnDemand, AWindowLargerThanAPieceIsReadOnce) {
    // 1.2M rows of 64 bytes: a range over 1.1M of them is a window of some
    // 70 MB, more than one piece; its rows are read once, not once to check
    // their order and again to answer.
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("wide.h5"));
    ASSERT_EQ(fixture::write_result(file.get(), "NODAL/DISPLACEMENT",
                                    record_traits<displacement_record>::layout, {{1, 1, 1200000}}),
              0);
    query_options demand;
    demand.strategy = read_strategy::on_demand;
    answer a = ask<displacement_record>(file.get(), 1, "1:1100000", demand);
    EXPECT_EQ(a.code, status_code::ok);
    EXPECT_EQ(a.err, "");
    EXPECT_EQ(a.counts.window_reads, 1u);
    EXPECT_LT(a.counts.rows_read, 1100000u + 10000u);
}

// Domain 1 of `rows` rows with keys 1 up, deflated in chunks of `chunk_rows`.
template <class R>
int write_one_chunked_domain(hid_t file, entity_id rows, hsize_t chunk_rows) {
    fixture::tuning t;
    t.chunk_rows = chunk_rows;
    return fixture::write_result(file, kind_of<R>().canonical_name, record_traits<R>::layout,
                                 {{1, 1, rows}}, storage::chunked_deflate, true, byte_order::native,
                                 t);
}

TEST(OnDemand, NoChunkIsInflatedTwiceInAQuery) {
    // One domain of 200 chunks of 64 rows: the searches for the same ID come
    // back to the same chunks, and find them inflated.
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("chunks.h5"));
    ASSERT_EQ(write_one_chunked_domain<quad_cn_stress_record>(file.get(), 12800, 64), 0);
    answer once = ask<quad_cn_stress_record>(file.get(), 1, "4711", query_options());
    answer again = ask<quad_cn_stress_record>(file.get(), 1, "4711 4711 4711 4711", query_options());
    EXPECT_FALSE(once.counts.whole);
    EXPECT_GT(once.counts.chunks_inflated, 0u);
    EXPECT_LE(once.counts.chunks_inflated, 14u);  // one chunk per step of the search at most
    EXPECT_EQ(again.counts.chunks_inflated, once.counts.chunks_inflated);
    // The whole domain read inflates each of its chunks once.
    query_options whole;
    whole.strategy = read_strategy::whole;
    EXPECT_EQ(ask<quad_cn_stress_record>(file.get(), 1, "4711", whole).counts.chunks_inflated, 200u);
}

TEST(OnDemand, TheChunkEverySearchProbesStaysInASmallCache) {
    // 200 chunks of 1024 rows and room for 16 of them. Every search first
    // probes the middle row, whose block the searches' own cache then
    // serves; the chunk holding it must stay cached all the same, through
    // the five searches in the left half (more than 16 chunks), for the last
    // ID, which lies in it, in another block.
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("chunks.h5"));
    ASSERT_EQ(write_one_chunked_domain<displacement_record>(file.get(), 204800, 1024), 0);
    query_options small;
    small.strategy = read_strategy::on_demand;
    small.session.chunk_cache_bytes = 16 * 1024 * sizeof(displacement_record);
    answer a = ask<displacement_record>(
        file.get(), 1, "1 20481 40961 61441 81921 103001", small);
    EXPECT_EQ(a.code, status_code::ok);
    EXPECT_EQ(a.err, "");
    EXPECT_GT(a.counts.chunks_inflated, 10u);
    EXPECT_EQ(a.counts.chunks_inflated, a.counts.chunks_distinct);
}

TEST(OnDemand, ADatasetClaimingTwoToTheFortyRowsAnswersAFewIds) {
    // Chunked, nothing written: every row reads as zeros, the library's
    // fill value. The index gives one domain of all 2^40 rows.
    temp_dir dir;
    file_handle file = fixture::create_file(dir.file("huge.h5"));
    ASSERT_EQ(fixture::write_unwritten_result(file.get(), "NODAL/DISPLACEMENT",
                                              record_traits<displacement_record>::layout,
                                              hsize_t{1} << 40, 4096),
              0);
    answer a = ask<displacement_record>(file.get(), 1, "0 3 -1:1", query_options());
    EXPECT_EQ(a.code, status_code::ok);
    EXPECT_EQ(a.out,
              "Row range of domain 1,  1 1099511627776\nID, VALUES, DOMAIN\n"
              "0, 0 0 0  0 0 0, 0\n0, 0 0 0  0 0 0, 0\n");
    EXPECT_EQ(a.err,
              "Cannot find record of id 3 from dataset \nCannot find record of id -1 from dataset \n"
              "Cannot find record of id 1 from dataset \n");
    EXPECT_LT(a.counts.rows_read, 100000u);
}

// A read that fails in the middle of the answers ends the query with the
// library's diagnostics, after the lines already answered, also when both
// streams go to one file.
TEST(OnDemand, AFailedReadMidQueryComesAfterTheLinesBeforeIt) {
    temp_dir dir;
    std::string path = dir.file("damaged.h5");
    {
        file_handle file = fixture::create_file(path);
        fixture::tuning t;
        t.chunk_rows = 1024;
        ASSERT_EQ(fixture::write_result(file.get(), "NODAL/DISPLACEMENT",
                                        record_traits<displacement_record>::layout, {{1, 1, 200000}},
                                        storage::chunked_deflate, true, byte_order::native, t),
                  0);
        dataset_handle d(H5Dopen2(file.get(), "/KORVELD/RESULT/NODAL/DISPLACEMENT", H5P_DEFAULT));
        const unsigned char garbage[40] = {0x78, 0x9c, 1, 2, 3};
        hsize_t offset = 199680;  // the last chunk
        ASSERT_GE(H5Dwrite_chunk(d.get(), H5P_DEFAULT, 0, &offset, sizeof garbage, garbage), 0);
    }
    // 800 is found, 0 misses, then 199990 lies in the damaged chunk.
    testing_support::run_result r =
        testing_support::run_tool({path, "1", "NODAL/DISPLACEMENT", "800 0 199990 5"}, true);
    EXPECT_EQ(r.status, 0);
    std::string before = "Row range of domain 1,  1 200000\nID, VALUES, DOMAIN\n800, ";
    EXPECT_EQ(r.out.compare(0, before.size(), before), 0) << r.out;
    std::size_t miss = r.out.find("Cannot find record of id 0 from dataset \n");
    std::size_t diagnostics = r.out.find("HDF5-DIAG");
    ASSERT_NE(miss, std::string::npos) << r.out;
    ASSERT_NE(diagnostics, std::string::npos) << r.out;
    EXPECT_LT(miss, diagnostics);
    EXPECT_EQ(r.out.find("5, "), std::string::npos) << "the query goes on after a failed read";
}

// The rows read with pread are the rows the library reads, user block or not.
TEST(OnDemand, DirectReadsMatchTheLibrarysReads) {
    for (hsize_t user_block : {hsize_t{0}, hsize_t{512}, hsize_t{4096}}) {
        temp_dir dir;
        std::string path = dir.file("ub.h5");
        {
            plist_handle fcpl(H5Pcreate(H5P_FILE_CREATE));
            if (user_block > 0) {
                ASSERT_GE(H5Pset_userblock(fcpl.get(), user_block), 0);
            }
            file_handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl.get(), H5P_DEFAULT));
            std::vector<quad_cn_stress_record> rows =
                testing_support::random_records<quad_cn_stress_record>(300, user_block + 1);
            ASSERT_EQ(fixture::write_records(file.get(), "/rows", rows.data(), rows.size()), 0);
        }
        file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        dataset_handle dataset(H5Dopen2(file.get(), "/rows", H5P_DEFAULT));
        block_cache cache;
        record_source direct, library;
        ASSERT_TRUE(open_record_source(dataset.get(), record_traits<quad_cn_stress_record>::layout, direct, cache).ok());
        ASSERT_TRUE(open_record_source(dataset.get(), record_traits<quad_cn_stress_record>::layout, library, cache, false).ok());
        ASSERT_EQ(direct.kind, reader_kind::contiguous) << user_block;
        ASSERT_EQ(library.kind, reader_kind::library);
        read_stats direct_stats, library_stats;
        direct.stats = &direct_stats;
        library.stats = &library_stats;
        for (hsize_t start : {hsize_t{0}, hsize_t{1}, hsize_t{150}, hsize_t{299}}) {
            hsize_t n = std::min<hsize_t>(37, 300 - start);
            std::vector<quad_cn_stress_record> a(n), b(n);
            ASSERT_TRUE(read_source_rows(direct, start, n, a.data()).ok());
            ASSERT_TRUE(read_source_rows(library, start, n, b.data()).ok());
            EXPECT_EQ(std::memcmp(a.data(), b.data(), n * sizeof a[0]), 0) << user_block << " " << start;
        }
        EXPECT_EQ(direct_stats.library_reads, 0u);
        EXPECT_EQ(direct_stats.direct_reads, 4u);
        EXPECT_EQ(library_stats.direct_reads, 0u);
    }
}

}  // namespace
