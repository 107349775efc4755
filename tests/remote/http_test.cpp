// Result files read over HTTP from servers the tests start themselves on
// 127.0.0.1: nginx for the real thing, and a small listener of their own for
// a server that stalls or loses the connection half-way.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "query/ask.h"
#include "query/id_list.h"
#include "query/plan.h"
#include "query/report.h"
#include "session/session.h"
#include "records/result_kinds.h"
#include "remote/remote.h"
#include "servers.h"
#include "sigv4.h"
#include "test_support.h"

using namespace resquery;
using remote_testing::clean_aws_env;
using remote_testing::gated_server;
using remote_testing::nginx_server;
using remote_testing::scoped_env;
using remote_testing::tiny_server;
using testing_support::run_result;
using testing_support::run_tool;
using testing_support::temp_dir;
using testing_support::tool_lines;

namespace {

// Why an open failed, or nothing when it succeeded.
std::string not_opened(const status& s) { return s.ok() ? "" : "not opened: " + s.detail; }

// Fields of a logged request (see nginx_server).
enum { f_method, f_uri, f_status, f_bytes, f_range, f_host, f_auth, f_date, f_sha };

const char made_up_key_id[] = "AKIDRESQUERYTEST";
const char made_up_secret[] = "made-up/secret+for-the-tests";

class RemoteFiles : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new temp_dir();
        root = dir->file("www");
        bucket = root + "/bucket";
        ASSERT_EQ(std::system(("mkdir -p '" + bucket + "'").c_str()), 0);
        run_result made = testing_support::run_program(RESQUERY_MAKE_SAMPLE,
                                                       {bucket + "/sample.h5"});
        ASSERT_EQ(made.status, 0) << made.err;
        {
            // Stored big-endian, chunked and compressed, an index without its
            // result and a result without its index.
            file_handle f = fixture::create_file(bucket + "/odd.h5");
            hid_t h = f.get();
            ASSERT_EQ(fixture::write_result(h, "NODAL/DISPLACEMENT",
                                            record_traits<displacement_record>::layout,
                                            {{1, 1, 300}, {2, 5, 40, 3}},
                                            fixture::storage::chunked_deflate),
                      0);
            ASSERT_EQ(fixture::write_result(h, "ELEMENTAL/STRESS/QUAD4",
                                            record_traits<quad4_stress_record>::layout,
                                            {{7, 1, 20}}, fixture::storage::contiguous, true,
                                            fixture::byte_order::big),
                      0);
            const index_record one = {1, 0, 1};
            ASSERT_EQ(fixture::write_index(h, "NODAL/DISPLACEMENT_CPLX", &one, 1), 0);
            ASSERT_EQ(fixture::write_result(h, "ELEMENTAL/STRESS/QUAD_CN",
                                            record_traits<quad_cn_stress_record>::layout,
                                            {{1, 1, 3}}, fixture::storage::contiguous, false),
                      0);
        }
        {
            // The shape of the benchmark's 10-ID workload at a hundredth of
            // its rows: 2000 domains, the index after the rows.
            std::vector<fixture::domain_rows> domains;
            for (entity_id d = 1; d <= 2000; ++d) domains.push_back({d, 1, 100});
            file_handle f = fixture::create_file(bucket + "/domains.h5");
            ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                            record_traits<displacement_record>::layout, domains),
                      0);
        }
        {
            // 2.5 MB of rows in one domain, read whole over a slow link.
            file_handle f = fixture::create_file(bucket + "/large.h5");
            ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                            record_traits<displacement_record>::layout,
                                            {{1, 1, 40000}}),
                      0);
        }
        {
            // One domain whose rows take several blocks, for the lost connection.
            file_handle f = fixture::create_file(bucket + "/rows.h5");
            ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                            record_traits<displacement_record>::layout,
                                            {{1, 1, 20000}}),
                      0);
        }
        {
            // A domain whose searches take many rounds, and one stored in
            // deflate chunks, the tool's own inflating over HTTP.
            file_handle f = fixture::create_file(bucket + "/wide.h5");
            ASSERT_EQ(fixture::write_result(f.get(), "NODAL/DISPLACEMENT",
                                            record_traits<displacement_record>::layout,
                                            {{1, 1, 400000}}),
                      0);
            fixture::tuning t;
            t.chunk_rows = 64;
            ASSERT_EQ(fixture::write_result(f.get(), "ELEMENTAL/STRESS/QUAD_CN",
                                            record_traits<quad_cn_stress_record>::layout,
                                            {{1, 1, 60000}}, fixture::storage::chunked_deflate,
                                            true, fixture::byte_order::native, t),
                      0);
        }
        {
            // A domain in 7500 deflate chunks: an index of three levels.
            file_handle f = fixture::create_file(bucket + "/deep.h5");
            fixture::tuning t;
            t.chunk_rows = 8;
            ASSERT_EQ(fixture::write_result(f.get(), "ELEMENTAL/STRESS/QUAD_CN",
                                            record_traits<quad_cn_stress_record>::layout,
                                            {{1, 1, 60000}}, fixture::storage::chunked_deflate,
                                            true, fixture::byte_order::native, t),
                      0);
        }
        std::ofstream(bucket + "/not.h5") << "this is not an HDF5 file\n";
        server = new nginx_server();
        if (!server->start(dir->file("nginx"), root)) problem = server->problem;
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
        delete dir;
    }
    void SetUp() override {
#ifndef RESQUERY_HAVE_CURL
        GTEST_SKIP() << "this build has no HTTP client (libcurl)";
#endif
        if (!problem.empty()) GTEST_SKIP() << problem;
        server->clear_log();
    }

    static std::string local(const std::string& file) { return bucket + "/" + file; }
    static std::string url(const std::string& file) { return server->url("bucket/" + file); }

    static temp_dir* dir;
    static std::string root, bucket, problem;
    static nginx_server* server;
};

temp_dir* RemoteFiles::dir = nullptr;
std::string RemoteFiles::root, RemoteFiles::bucket, RemoteFiles::problem;
nginx_server* RemoteFiles::server = nullptr;

struct query_case {
    const char* file;
    std::vector<std::string> args;  // after the file name
};

const query_case queries[] = {
    {"sample.h5", {"2", "NODAL/DISPLACEMENT", "1:4 3 6 42"}},
    {"sample.h5", {"1", "NODAL/DISPLACEMENT_CPLX", "10 1 0"}},
    {"sample.h5", {"3", "ELEMENTAL/STRESS/QUAD4", "2:3 -1"}},
    {"sample.h5", {"1", "ELEMENTAL/STRESS/QUAD_CN", "5 11"}},
    {"sample.h5", {"9", "NODAL/DISPLACEMENT", "1"}},
    {"sample.h5", {"1", "nothing", "1"}},
    {"odd.h5", {"1", "NODAL/DISPLACEMENT", "1:300"}},
    {"odd.h5", {"2", "NODAL/DISPLACEMENT", "5 8 9 122 123"}},
    {"odd.h5", {"7", "ELEMENTAL/STRESS/QUAD4", "1 20 21"}},
    {"odd.h5", {"1", "NODAL/DISPLACEMENT_CPLX", "1"}},
    {"odd.h5", {"1", "ELEMENTAL/STRESS/QUAD_CN", "1"}},
    {"domains.h5", {"1001", "NODAL/DISPLACEMENT", "1 11 21 31 41 51 61 71 81 91"}},
    {"domains.h5", {"2000", "NODAL/DISPLACEMENT", "100"}},
};

TEST_F(RemoteFiles, PrintsWhatTheLocalFilePrints) {
    clean_aws_env env;
    for (const query_case& q : queries) {
        std::vector<std::string> at_home = {local(q.file)}, away = {url(q.file)};
        at_home.insert(at_home.end(), q.args.begin(), q.args.end());
        away.insert(away.end(), q.args.begin(), q.args.end());
        SCOPED_TRACE(away[0] + " " + q.args[0] + " " + q.args[1] + " " + q.args[2]);
        run_result a = run_tool(at_home), b = run_tool(away);
        EXPECT_EQ(b.status, a.status);
        EXPECT_EQ(b.out, a.out);
        EXPECT_EQ(tool_lines(b.err), tool_lines(a.err));
        // Merged streams keep their order too.
        EXPECT_EQ(run_tool(away, true).out, run_tool(at_home, true).out);
    }
}

TEST_F(RemoteFiles, AnS3NameGoesToTheEndpointPathStyle) {
    clean_aws_env env;
    scoped_env endpoint("AWS_ENDPOINT_URL", server->url("").c_str());
    run_result a = run_tool({local("sample.h5"), "2", "NODAL/DISPLACEMENT", "1 7"});
    run_result b = run_tool({"s3://bucket/sample.h5", "2", "NODAL/DISPLACEMENT", "1 7"});
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, a.out);
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r[f_uri], "/bucket/sample.h5");
}

// The logged byte ranges of GET requests, [first, last] each.
std::vector<std::pair<unsigned long long, unsigned long long>> ranges_of(
    const std::vector<std::vector<std::string>>& requests) {
    std::vector<std::pair<unsigned long long, unsigned long long>> ranges;
    for (const auto& r : requests) {
        unsigned long long a = 0, b = 0;
        if (r[f_method] == "GET" && std::sscanf(r[f_range].c_str(), "bytes=%llu-%llu", &a, &b) == 2)
            ranges.push_back({a, b});
    }
    return ranges;
}

TEST_F(RemoteFiles, SearchesAskedTogetherPrintWhatTheLocalFilePrints) {
    // The searches of all IDs (and, in resquery-batch, of all domains) are
    // fetched in rounds: the output is the local file's, the requests few
    // for what they find, and no byte is fetched twice.
    clean_aws_env env;
    temp_dir work;
    const std::string history = work.file("history.txt");
    std::ofstream(history) << "all NODAL/DISPLACEMENT 50\n1:40 NODAL/DISPLACEMENT 1 99 100 101\n";
    // Questions of one domain each, read ahead and made ready together.
    const std::string many = work.file("many.txt");
    {
        std::ofstream q(many);
        for (int d = 1; d <= 1999; d += 50)
            q << d << " NODAL/DISPLACEMENT " << d % 97 + 1 << " 50:55\n"
              << (d % 3 == 0 ? "# a comment between\n" : "");
        q << "7 QUAD4 1\n4000 NODAL/DISPLACEMENT 1\n";
    }
    struct together_case {
        const char* what;
        const char* program;
        const char* file;
        std::vector<std::string> args;  // after the file
        std::size_t max_requests;
    };
    const together_case cases[] = {
        {"10 IDs of a 400k-row domain", RESQUERY_BINARY, "wide.h5",
         {"1", "NODAL/DISPLACEMENT", "1 40001 80002 120003 160004 200005 240006 280007 320008 400001"},
         200},
        {"10 IDs of a 60k-row deflated QUAD_CN domain", RESQUERY_BINARY, "wide.h5",
         {"1", "ELEMENTAL/STRESS/QUAD_CN", "1 6001 12002 18003 24004 30005 36006 42007 48008 59999"},
         200},
        {"a node over 2000 domains, and 4 IDs over 40", RESQUERY_BATCH_BINARY, "domains.h5",
         {history}, 2200},
        {"40 questions of a domain each, and two that fail", RESQUERY_BATCH_BINARY, "domains.h5",
         {many}, 48},
    };
    for (const together_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> here = {local(c.file)}, away = {url(c.file)};
        here.insert(here.end(), c.args.begin(), c.args.end());
        away.insert(away.end(), c.args.begin(), c.args.end());
        run_result at_home = testing_support::run_program(c.program, here);
        server->clear_log();
        run_result r = testing_support::run_program(c.program, away);
        EXPECT_EQ(r.status, at_home.status);
        EXPECT_EQ(r.out, at_home.out);
        EXPECT_EQ(tool_lines(r.err), tool_lines(at_home.err));
        auto requests = server->requests();
        EXPECT_LE(requests.size(), c.max_requests);
        auto ranges = ranges_of(requests);
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t i = 1; i < ranges.size(); ++i)
            EXPECT_GT(ranges[i].first, ranges[i - 1].second) << "a byte fetched twice";
    }
}

// The questions of resquery-batch waiting in its input, each of one domain
// and IDs of its own, are made ready together: the domains they read whole
// fetched in one round and kept, the others' rows searched in shared rounds.
// At their turns they cost no request and print what the local file prints.
TEST_F(RemoteFiles, QuestionsMadeReadyTogetherCostNoRequestAtTheirTurns) {
    clean_aws_env env;
    struct ready_case {
        const char* what;
        const char* file;
        std::vector<std::pair<entity_id, const char*>> questions;
        made_ahead made;
        std::uint64_t max_rounds;
    };
    std::vector<std::pair<entity_id, const char*>> spread;
    const char* ids[] = {"1 50 100", "7", "20:30 99", "3 101"};
    for (entity_id d = 1; d <= 1999; d += 53) spread.push_back({d, ids[d % 4]});
    spread.push_back({4000, "1"});  // no such domain: left for its turn
    const ready_case cases[] = {
        {"38 small domains, read whole", "domains.h5", spread, made_ahead::kept, 1},
        {"one 400k-row domain, searched for IDs of each question", "wide.h5",
         {{1, "1 40001 80002"}, {1, "399999"}, {1, "120003 160004 200005"}, {1, "7 9"}},
         made_ahead::searched, 4},
    };
    const result_kind_info& kind = kind_of<displacement_record>();
    // What each question prints, asked in turn.
    auto answers = [&](query_session& session, const ready_case& c,
                       const std::vector<made_ahead>& made) {
        std::vector<std::string> printed;
        session_target& target = target_of(session, kind);
        for (std::size_t i = 0; i < c.questions.size(); ++i) {
            std::FILE* out = std::tmpfile();
            report_sink sink;
            EXPECT_TRUE(open_sink(sink, out, out));
            target.searched_ahead = !made.empty() && made[i] == made_ahead::searched;
            (void)ask(session, target, c.questions[i].first, parse_id_list(c.questions[i].second),
                      answers_to(sink));
            flush_sink(sink);
            printed.push_back(testing_support::stream_contents(out));
            std::fclose(out);
        }
        target.searched_ahead = false;
        return printed;
    };
    for (const ready_case& c : cases) {
        SCOPED_TRACE(c.what);
        file_handle here(H5Fopen(local(c.file).c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        query_session near;
        open_session(here.get(), near);
        const std::vector<std::string> want = answers(near, c, {});

        remote_stats stats;
        file_handle there;
        ASSERT_EQ(not_opened(open_result_file(url(c.file).c_str(), there, &stats)), "");
        query_session far;
        open_session(there.get(), far);
        session_target& target = target_of(far, kind);
        ASSERT_TRUE(open_target_index(far, target).ok());
        const std::uint64_t rounds = stats.rounds;
        std::vector<entity_id> domains;
        std::vector<id_list> lists;
        for (const auto& q : c.questions) {
            domains.push_back(q.first);
            lists.push_back(parse_id_list(q.second));
        }
        std::vector<const id_list*> each;
        for (const id_list& l : lists) each.push_back(&l);
        std::vector<made_ahead> made(domains.size());
        search_ahead(far, target, domains.data(), each.data(), domains.size(), made.data());
        EXPECT_LE(stats.rounds - rounds, c.max_rounds);
        for (std::size_t i = 0; i < made.size(); ++i)
            EXPECT_EQ(made[i], domains[i] == 4000 ? made_ahead::nothing : c.made) << i;
        const std::uint64_t requests = stats.requests;
        EXPECT_EQ(answers(far, c, made), want);
        EXPECT_EQ(stats.requests, requests) << "a question's turn sent a request";
    }
}

TEST_F(RemoteFiles, ASmallCacheGivesTheSameBytes) {
    // The driver's blocks share the file's cache with the readers' blocks
    // and chunks: under a budget of a few of the driver's blocks, every
    // read still gives the local file's bytes (blocks given up between the
    // library's reads are fetched again), and what is held stays within the
    // budget once the question is done.
    clean_aws_env env;
    struct small_case {
        const char* what;
        const char* file;
        const result_kind_info* kind;
        const char* ids;
    };
    const small_case cases[] = {
        {"10 IDs of a 400k-row domain", "wide.h5", &kind_info(result_kind::displacement),
         "1 40001 80002 120003 160004 200005 240006 280007 320008 400001"},
        {"10 IDs over 938 deflated chunks", "wide.h5", &kind_info(result_kind::quad_cn),
         "1 6001 12002 18003 24004 30005 36006 42007 48008 59999"},
        {"a span over an index of three levels", "deep.h5",
         &kind_info(result_kind::quad_cn), "20001:26000"},
        {"chunked, big-endian and the library's reads", "odd.h5",
         &kind_info(result_kind::quad4), "1:20"},
    };
    auto ask = [&](const std::string& name, const small_case& c, std::size_t budget) {
        file_handle file;
        std::string shown, reason;
        EXPECT_EQ(not_opened(open_result_file(name.c_str(), file, nullptr)), "");
        std::FILE* sink = std::tmpfile();
        EXPECT_NE(sink, nullptr);
        if (sink == nullptr || !file.valid()) return std::string();
        query_options options;
        options.session.chunk_cache_bytes = budget;
        const entity_id domain = std::string(c.file) == "odd.h5" ? 7 : 1;
        EXPECT_TRUE(run_query(*c.kind, file.get(), domain, c.ids, sink, sink, options).ok());
        if (block_cache* cache = remote_file_cache(file.get())) {
            EXPECT_GT(cache->misses, 0u);
            // The smallest budget gives blocks up on the way (odd.h5 is
            // smaller than it).
            if (budget == (std::size_t{3} << 16) && domain == 1) {
                EXPECT_GT(cache->evictions, 0u) << c.what;
            }
            EXPECT_LE(cache->held + cache->reserved, std::max(cache->budget, budget)) << c.what;
        }
        std::string out(static_cast<std::size_t>(std::ftell(sink)), '\0');
        std::rewind(sink);
        EXPECT_EQ(std::fread(&out[0], 1, out.size(), sink), out.size());
        std::fclose(sink);
        return out;
    };
    for (const small_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string here = ask(local(c.file), c, 0);
        EXPECT_GE(std::count(here.begin(), here.end(), '\n'), 3);
        for (std::size_t budget : {std::size_t{3} << 16, std::size_t{1} << 20})
            EXPECT_EQ(ask(url(c.file), c, budget), here) << budget;
    }
}

// nginx writes a request's log line after its answer: waits for `n` lines,
// for as long as a loaded machine may take to write them (it returns as soon
// as they are there).
std::vector<std::vector<std::string>> logged(const nginx_server& server, std::size_t n) {
    auto requests = server.requests();
    for (int wait = 0; wait < 3000 && requests.size() < n; ++wait) {
        usleep(10000);
        requests = server.requests();
    }
    return requests;
}

TEST_F(RemoteFiles, ChunksAreLookedUpALevelOfTheIndexARound) {
    // The library looks a chunk up by walking the index's entries in order
    // up to it, each node it passes a round trip; the tool looks the chunks
    // of a round up itself, from the index's root down, a round per level
    // of the index, so that thousands of chunks cost a round per level of
    // the searches (or a few for a span) and not one per index node. What
    // is printed is the local file's, and no byte is fetched twice.
    clean_aws_env env;
    struct chunk_case {
        const char* what;
        const char* file;
        const char* ids;
        std::uint64_t max_rounds;
    };
    // 8, 11, 11 and 6 rounds; with the library's lookups 22, and 60 for
    // the others (by then the whole file is held).
    const chunk_case cases[] = {
        {"10 IDs over 938 chunks, an index of two levels", "wide.h5",
         "1 6001 12002 18003 24004 30005 36006 42007 48008 59999", 10},
        {"10 IDs over 7500 chunks, an index of three levels", "deep.h5",
         "1 6001 12002 18003 24004 30005 36006 42007 48008 59999", 14},
        {"a span of 2000 chunks", "deep.h5", "20001:36000", 14},
        {"every row", "deep.h5", "1:60000", 8},
    };
    auto ask = [&](const std::string& name, const char* ids, remote_stats* stats) {
        file_handle file;
        std::string shown, reason;
        EXPECT_EQ(not_opened(open_result_file(name.c_str(), file, stats)), "");
        std::FILE* sink = std::tmpfile();
        EXPECT_NE(sink, nullptr);
        if (sink == nullptr || !file.valid()) return std::string();
        EXPECT_TRUE(run_query(kind_of<quad_cn_stress_record>(), file.get(), 1, ids, sink, sink).ok());
        std::string out(static_cast<std::size_t>(std::ftell(sink)), '\0');
        std::rewind(sink);
        EXPECT_EQ(std::fread(&out[0], 1, out.size(), sink), out.size());
        std::fclose(sink);
        return out;
    };
    for (const chunk_case& c : cases) {
        SCOPED_TRACE(c.what);
        remote_stats stats;
        const std::string here = ask(local(c.file), c.ids, nullptr);
        server->clear_log();
        EXPECT_EQ(ask(url(c.file), c.ids, &stats), here);
        EXPECT_GE(std::count(here.begin(), here.end(), '\n'), 10);
        EXPECT_LE(stats.rounds, c.max_rounds);
        auto ranges = ranges_of(logged(*server, static_cast<std::size_t>(stats.requests)));
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t k = 1; k < ranges.size(); ++k)
            EXPECT_GT(ranges[k].first, ranges[k - 1].second) << "a byte fetched twice";
    }
}

// Each reader gives the rows the library's reads give, over a local and a
// remote file alike; and the rows a round of searches wants come from a
// remote file in one call of many ranges (one round of requests), the
// chunks among them then read with no request more. Locally, and for the
// library's reads, a want reads nothing.
TEST_F(RemoteFiles, EveryReaderGivesTheLibrarysRowsAndWantedRowsComeInOneRound) {
    clean_aws_env env;
    struct reader_case {
        const char* what;
        const char* path;
        const record_layout* layout;
        reader_kind kind;
    };
    const reader_case cases[] = {
        {"contiguous rows", "/KORVELD/RESULT/NODAL/DISPLACEMENT",
         &record_traits<displacement_record>::layout, reader_kind::contiguous},
        {"deflate chunks of 64 rows", "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD_CN",
         &record_traits<quad_cn_stress_record>::layout, reader_kind::chunks},
    };
    const row_span spans[] = {{1000, 1001}, {20000, 20064}, {45010, 45100}, {59000, 59990}};
    const std::size_t n = sizeof spans / sizeof spans[0];
    for (const reader_case& c : cases) {
        SCOPED_TRACE(c.what);
        file_handle here_file(H5Fopen(local("wide.h5").c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        remote_stats stats;
        file_handle there_file;
        ASSERT_EQ(not_opened(open_result_file(url("wide.h5").c_str(), there_file, &stats)), "");
        dataset_handle here(H5Dopen2(here_file.get(), c.path, H5P_DEFAULT));
        dataset_handle there(H5Dopen2(there_file.get(), c.path, H5P_DEFAULT));
        ASSERT_TRUE(here.valid() && there.valid());
        block_cache cache;
        record_source library, near, far;
        ASSERT_TRUE(open_record_source(here.get(), *c.layout, library, cache, false).ok());
        ASSERT_TRUE(open_record_source(here.get(), *c.layout, near, cache).ok());
        ASSERT_TRUE(open_record_source(there.get(), *c.layout, far, cache).ok());
        EXPECT_EQ(library.kind, reader_kind::library);
        EXPECT_EQ(near.kind, c.kind);
        EXPECT_EQ(far.kind, c.kind);
        EXPECT_FALSE(is_remote(near.bytes));
        EXPECT_TRUE(is_remote(far.bytes));

        const std::size_t record = c.layout->size;
        std::vector<std::vector<unsigned char>> wanted(n);
        std::vector<unsigned char*> outs(n);
        for (std::size_t i = 0; i < n; ++i) {
            wanted[i].assign(static_cast<std::size_t>(spans[i].end - spans[i].first) * record, 0);
            outs[i] = wanted[i].data();
        }
        bool fetched = true;
        ASSERT_TRUE(want_source_rows(near, spans, n, outs.data(), fetched).ok());
        EXPECT_FALSE(fetched);
        ASSERT_TRUE(want_source_rows(library, spans, n, outs.data(), fetched).ok());
        EXPECT_FALSE(fetched);
        // The index's nodes first (a round per level), so that the round
        // counted is the rows'.
        if (far.index.applies) {
            ASSERT_TRUE(check_chunk_spans(far.index, there.get(), spans, n).ok());
        }
        const std::uint64_t rounds = stats.rounds;
        ASSERT_TRUE(want_source_rows(far, spans, n, outs.data(), fetched).ok());
        EXPECT_TRUE(fetched);
        EXPECT_EQ(stats.rounds - rounds, 1u);
        const std::uint64_t requests = stats.requests;
        for (std::size_t i = 0; i < n; ++i) {
            const hsize_t rows = spans[i].end - spans[i].first;
            std::vector<unsigned char> a(wanted[i].size()), b(a.size()), d(a.size());
            ASSERT_TRUE(read_source_rows(library, spans[i].first, rows, a.data()).ok());
            ASSERT_TRUE(read_source_rows(near, spans[i].first, rows, b.data()).ok());
            ASSERT_TRUE(read_source_rows(far, spans[i].first, rows, d.data()).ok());
            EXPECT_TRUE(a == b) << i;
            EXPECT_TRUE(a == d) << i;
            if (c.kind == reader_kind::contiguous) {
                EXPECT_TRUE(a == wanted[i]) << i;
            }
        }
        if (c.kind == reader_kind::chunks) {
            EXPECT_EQ(stats.requests, requests);
        }
    }
}

// A damaged chunk index over HTTP: what the local file prints (the checked
// descent's message), never a signal, for each program, and no chunk
// fetched past the end of the file nor a range that wraps.
TEST_F(RemoteFiles, DamagedChunkIndexesAreRefusedAsLocally) {
    clean_aws_env env;
    using testing_support::index_damage;
    const index_damage damages[] = {index_damage::none, index_damage::self_child,
                                    index_damage::child_to_root, index_damage::huge_stored_size,
                                    index_damage::wrapping_address};
    const std::string questions = dir->file("damaged-questions.txt");
    std::ofstream(questions) << "1 NODAL/DISPLACEMENT 1 2 399\n";
    // Each program as a function of the file's name; its output with the
    // URL written as the local name, to compare.
    struct program_case {
        const char* what;
        std::string program;
        std::vector<std::string> before, after;  // the arguments around the file's name
    };
    const program_case programs[] = {
        {"resquery", RESQUERY_BINARY, {}, {"1", "NODAL/DISPLACEMENT", "1 2 399"}},
        {"resquery-batch", RESQUERY_BATCH_BINARY, {}, {questions}},
        {"resquery-info --check", RESQUERY_INFO_BINARY, {"--check"}, {}},
        {"resquery-info --find", RESQUERY_INFO_BINARY, {"--find", "1:400"}, {"displacement"}},
    };
    auto run = [](const program_case& p, const std::string& name) {
        std::vector<std::string> args = p.before;
        args.push_back(name);
        args.insert(args.end(), p.after.begin(), p.after.end());
        return testing_support::run_program(p.program, args);
    };
    auto as_local = [](std::string text, const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to), at += to.size();
        return text;
    };
    int n = 0;
    for (bool shuffle : {false, true})
        for (index_damage damage : damages) {
            const std::string name = "damaged" + std::to_string(++n) + ".h5";
            SCOPED_TRACE(name);
            ASSERT_EQ(testing_support::write_damaged_chunk_index(local(name), damage, shuffle), 0);
            for (const program_case& p : programs) {
                SCOPED_TRACE(p.what);
                run_result a = run(p, local(name)), b = run(p, url(name));
                EXPECT_LT(b.status, 128) << b.err;
                EXPECT_EQ(b.status, a.status) << b.err;
                EXPECT_EQ(as_local(b.out, url(name), local(name)), a.out);
                EXPECT_EQ(as_local(b.err, url(name), local(name)), a.err);
                if (p.program == RESQUERY_BINARY) {
                    EXPECT_EQ(b.status, 0) << b.err;
                }
                if (damage != index_damage::none && p.program != RESQUERY_INFO_BINARY) {
                    EXPECT_NE(b.err.find("its chunk index is damaged"), std::string::npos) << b.err;
                }
                // The first request asks for a block before the size is
                // known; every range begins within the file, and the file
                // comes once.
                const std::uint64_t size = testing_support::read_file(local(name)).size();
                std::uint64_t received = 0;
                for (const auto& request : server->requests()) {
                    const std::string& range = request[f_range];
                    received += std::stoull(request[f_bytes]);
                    if (range.rfind("bytes=", 0) != 0) continue;
                    EXPECT_LT(std::stoull(range.substr(6)), size) << range;
                }
                EXPECT_LE(received, size);
                server->clear_log();
            }
        }
}

TEST_F(RemoteFiles, FewRequestsAndNoByteTwice) {
    clean_aws_env env;
    struct count_case {
        const char* file;
        std::vector<std::string> args;
        std::size_t max_requests;
        unsigned long long max_bytes;
    };
    const count_case cases[] = {
        {"sample.h5", {"2", "NODAL/DISPLACEMENT", "1:3 7 42"}, 6, 1 << 20},
        {"sample.h5", {"1", "ELEMENTAL/STRESS/QUAD_CN", "1:10"}, 6, 1 << 20},
        {"domains.h5", {"1001", "NODAL/DISPLACEMENT", "1 11 21 31 41 51 61 71 81 91"}, 12,
         2 << 20},
        {"rows.h5", {"1", "NODAL/DISPLACEMENT", "1 20000"}, 12, 4 << 20},
    };
    for (const count_case& c : cases) {
        SCOPED_TRACE(c.file + (" " + c.args[0]) + " " + c.args[1]);
        server->clear_log();
        std::vector<std::string> args = {url(c.file)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_tool(args);
        EXPECT_EQ(r.status, 0);
        auto requests = server->requests();
        unsigned long long bytes = 0;
        for (const auto& q : requests) {
            EXPECT_TRUE(q[f_status] == "206" || (q[f_method] == "HEAD" && q[f_status] == "200"))
                << q[f_method] << " " << q[f_status];
            bytes += std::stoull(q[f_bytes]);
        }
        EXPECT_LE(requests.size(), c.max_requests);
        EXPECT_LE(bytes, c.max_bytes);
        auto ranges = ranges_of(requests);
        std::sort(ranges.begin(), ranges.end());
        for (std::size_t i = 1; i < ranges.size(); ++i)
            EXPECT_GT(ranges[i].first, ranges[i - 1].second) << "a byte fetched twice";

        // The same query in this process: its own count agrees with the server's.
        server->clear_log();
        remote_stats stats;
        file_handle file;
        std::string shown, reason;
        ASSERT_EQ(not_opened(open_result_file(url(c.file).c_str(), file, &stats)), "");
        std::FILE* sink = std::tmpfile();
        ASSERT_NE(sink, nullptr);
        (void)run_query(kind_of<displacement_record>(), file.get(), read_number(c.args[0].c_str()),
                                                 c.args[2].c_str(), sink, sink);
        std::fclose(sink);
        file.reset();
        auto again = logged(*server, static_cast<std::size_t>(stats.requests));
        unsigned long long again_bytes = 0;
        for (const auto& q : again) again_bytes += std::stoull(q[f_bytes]);
        if (std::string(c.args[1]) == "NODAL/DISPLACEMENT") {
            EXPECT_EQ(stats.requests, again.size());
            EXPECT_EQ(stats.bytes, again_bytes);
        }
    }
}

TEST_F(RemoteFiles, FailedOpensSayWhy) {
    clean_aws_env env;
    int closed_port = remote_testing::free_port();
    std::string closed = "http://127.0.0.1:" + std::to_string(closed_port) + "/f.h5";
    struct failure_case {
        std::string name;   // given to the tool
        std::string shown;  // in "Cannot open hdf5 file ..."
        std::string why;    // in the reason line
    };
    const failure_case cases[] = {
        {url("missing.h5"), url("missing.h5"), "HTTP 404"},
        {closed, closed, "Couldn't connect to server"},
        {server->no_range_url("bucket/sample.h5"), server->no_range_url("bucket/sample.h5"),
         "ignores byte-range requests"},
        {url("not.h5"), url("not.h5"), "not an HDF5 file"},
        {"http://reader:pa55word@127.0.0.1:" + std::to_string(server->port) + "/bucket/missing.h5",
         "http://reader:***@127.0.0.1:" + std::to_string(server->port) + "/bucket/missing.h5",
         "HTTP 404"},
        {"s3://bucket", "s3://bucket", "s3://BUCKET/KEY"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = run_tool({c.name, "1", "NODAL/DISPLACEMENT", "1"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        std::vector<std::string> lines = tool_lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0], "Cannot open hdf5 file " + c.shown);
        EXPECT_NE(lines[1].find(c.why), std::string::npos) << lines[1];
        EXPECT_EQ(r.err.find("pa55word"), std::string::npos) << r.err;
    }
}

TEST_F(RemoteFiles, RequestsAreSignedWithCredentialsOnly) {
    clean_aws_env env;
    std::vector<std::string> args = {url("sample.h5"), "2", "NODAL/DISPLACEMENT", "1:3"};
    run_result unsigned_run = run_tool(args);
    EXPECT_EQ(unsigned_run.status, 0);
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) EXPECT_EQ(r[f_auth], "-");

    server->clear_log();
    scoped_env key("AWS_ACCESS_KEY_ID", made_up_key_id);
    scoped_env secret("AWS_SECRET_ACCESS_KEY", made_up_secret);
    scoped_env region("AWS_REGION", "eu-north-1");
    run_result signed_run = run_tool(args);
    EXPECT_EQ(signed_run.status, 0);
    EXPECT_EQ(signed_run.out, unsigned_run.out);
    EXPECT_EQ(signed_run.err.find(made_up_secret), std::string::npos);
    requests = server->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& r : requests) {
        SCOPED_TRACE(r[f_method] + " " + r[f_range] + " " + r[f_auth]);
        remote_testing::parsed_authorization auth;
        ASSERT_TRUE(remote_testing::parse_authorization(r[f_auth], auth));
        EXPECT_EQ(auth.key_id, made_up_key_id);
        EXPECT_EQ(auth.region, "eu-north-1");
        EXPECT_EQ(auth.service, "s3");
        EXPECT_EQ(auth.date, r[f_date].substr(0, 8));
        // The hash of the empty body of a GET or HEAD, sent or not.
        std::string payload = remote_testing::sha256_hex("");
        std::map<std::string, std::string> headers = {{"host", r[f_host]}, {"x-amz-date", r[f_date]}};
        if (r[f_sha] != "-") {
            EXPECT_EQ(r[f_sha], payload);
            headers["x-amz-content-sha256"] = r[f_sha];
        }
        if (r[f_range] != "-") headers["range"] = r[f_range];
        EXPECT_EQ(remote_testing::sigv4_signature(made_up_secret, r[f_method], r[f_uri], auth,
                                                  headers, r[f_date], payload),
                  auth.signature);
        // A wrong secret gives another signature: the check can fail.
        EXPECT_NE(remote_testing::sigv4_signature("another secret", r[f_method], r[f_uri], auth,
                                                  headers, r[f_date], payload),
                  auth.signature);
    }
}

TEST_F(RemoteFiles, ASessionTokenIsNeverDropped) {
    clean_aws_env env;
    scoped_env key("AWS_ACCESS_KEY_ID", made_up_key_id);
    scoped_env secret("AWS_SECRET_ACCESS_KEY", made_up_secret);
    scoped_env token("AWS_SESSION_TOKEN", "made-up-session-token");
    run_result r = run_tool({url("sample.h5"), "2", "NODAL/DISPLACEMENT", "1"});
    EXPECT_EQ(r.err.find("made-up-session-token"), std::string::npos);
    // Sent with every request (and signed); the server here does not check it.
    EXPECT_EQ(r.status, 0) << r.err;
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& q : requests)
        EXPECT_NE(q[f_auth].find("x-amz-security-token"), std::string::npos) << q[f_auth];
}

TEST_F(RemoteFiles, AStalledServerEndsTheRunInBoundedTime) {
    clean_aws_env env;
    scoped_env timeout("RESQUERY_REMOTE_TIMEOUT", "1");
    // Silent from the first request; and silent after the open, in the middle
    // of the query (the first block and one more, then nothing).
    // The last run inherits SIGALRM blocked, as from a parent that blocks it.
    const int answers[] = {0, 2, 2};
    for (int k = 0; k < 3; ++k) {
        const int answered = answers[k];
        const bool blocked = k == 2;
        SCOPED_TRACE("answers " + std::to_string(answered) + " requests" +
                     (blocked ? ", SIGALRM blocked" : ""));
        tiny_server stall;
        ASSERT_TRUE(stall.start(local("rows.h5"), answered, ~std::size_t(0)));
        std::string name = "http://127.0.0.1:" + std::to_string(stall.port) + "/rows.h5";
        sigset_t alarm_only, before;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        if (blocked) pthread_sigmask(SIG_BLOCK, &alarm_only, &before);
        // It ends by itself, with its message: how long it took is not
        // asserted (a run that never ended would be the suite's timeout).
        run_result r = run_tool({name, "1", "NODAL/DISPLACEMENT", "1"});
        if (blocked) pthread_sigmask(SIG_SETMASK, &before, nullptr);
        // Ended by the requests' own limits:
        // the open fails, or the query's read does, said in a line of its own.
        EXPECT_TRUE(r.status != 0 || r.err.find("Remote read failed: ") != std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("1 s"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("RESQUERY_REMOTE_TIMEOUT"), std::string::npos) << r.err;
    }
}

// The limit is on silence: a transfer that keeps receiving, however slowly,
// is not cut (here 2.5 MB at 150 KB/s, some 17 s, with a limit of 3 s).
TEST_F(RemoteFiles, ATransferThatKeepsMovingIsNotCut) {
    clean_aws_env env;
    scoped_env timeout("RESQUERY_REMOTE_TIMEOUT", "3");
    const std::vector<std::string> query = {"1", "NODAL/DISPLACEMENT", "1:40000"};
    std::vector<std::string> here = {local("large.h5")}, there = {server->url("slow/bucket/large.h5")};
    here.insert(here.end(), query.begin(), query.end());
    there.insert(there.end(), query.begin(), query.end());
    run_result a = run_tool(here), b = run_tool(there);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.err, a.err);
    EXPECT_TRUE(b.out == a.out) << b.err;
    std::uint64_t sent = 0;
    for (const auto& request : server->requests()) sent += std::stoull(request[f_bytes]);
    EXPECT_GE(sent, 2500000u);
}

TEST_F(RemoteFiles, AConnectionLostInTheRowsIsAFailedRead) {
    clean_aws_env env;
    std::vector<std::string> args = {"1", "NODAL/DISPLACEMENT", "1 2 20000"};
    std::vector<std::string> at_home = {local("rows.h5")};
    at_home.insert(at_home.end(), args.begin(), args.end());
    run_result whole = run_tool(at_home);
    tiny_server cut;
    ASSERT_TRUE(cut.start(local("rows.h5"), 1000, 256 * 1024));
    std::vector<std::string> away = {"http://127.0.0.1:" + std::to_string(cut.port) + "/rows.h5"};
    away.insert(away.end(), args.begin(), args.end());
    run_result r = run_tool(away);
    EXPECT_EQ(r.status, 0);
    // The row range and the header, then nothing: the rows could not be read.
    std::vector<std::string> expected = testing_support::split_lines(whole.out);
    expected.resize(2);
    EXPECT_EQ(testing_support::split_lines(r.out), expected);
    // Asked again, cut again: the tool's one line says so.
    std::vector<std::string> lines = tool_lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_EQ(lines[0].rfind("Remote read failed: http://127.0.0.1:", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("(3 attempts)"), std::string::npos) << lines[0];
    // The rows are the tool's own requests, not a read of the library's: it
    // has no diagnostics to add.
    EXPECT_EQ(r.err.find("HDF5-DIAG"), std::string::npos) << r.err;
}

TEST_F(RemoteFiles, AUserAndPasswordInTheUrlAreSentAndNeverShown) {
    clean_aws_env env;
    run_result here = run_tool({local("sample.h5"), "2", "NODAL/DISPLACEMENT", "1:3"});
    std::string with_user = url("sample.h5");
    with_user.insert(std::strlen("http://"), "alice:made-up-password@");
    run_result r = run_tool({with_user, "2", "NODAL/DISPLACEMENT", "1:3"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, here.out);
    EXPECT_EQ(r.err.find("made-up-password"), std::string::npos) << r.err;
    auto requests = server->requests();
    ASSERT_FALSE(requests.empty());
    for (const auto& q : requests) EXPECT_EQ(q[f_auth].rfind("Basic ", 0), 0u) << q[f_auth];

    // A password holding '@' and then '#', or a second '@': refused before
    // any request, nothing of it shown.
    const std::string port = std::to_string(server->port);
    for (const std::string& name :
         {"http://user:p@127.0.0.1:" + port + "#word@host/bucket/sample.h5",
          "http://user:p@127.0.0.1:" + port + "@word@host/bucket/sample.h5"}) {
        SCOPED_TRACE(name);
        server->clear_log();
        run_result refused = run_tool({name, "2", "NODAL/DISPLACEMENT", "1:3"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.out, "");
        EXPECT_EQ(tool_lines(refused.err).front(), "Cannot open hdf5 file http://***@host/bucket/sample.h5");
        for (const char* part : {"#word", "@word", "p@127"}) {
            EXPECT_EQ(refused.err.find(part), std::string::npos) << refused.err;
        }
        EXPECT_TRUE(server->requests().empty());
    }
}

TEST_F(RemoteFiles, AnAnswerThatIsNotTheRangeAskedIsAFailedRead) {
    // The first request (the open) is answered right; later ones ignore the
    // range, send half of it, or another range. The library's S3 driver of
    // 1.10 would copy the whole file into a buffer sized for the range, or
    // take half a buffer for a whole one.
    clean_aws_env env;
    std::vector<std::string> args = {"1", "NODAL/DISPLACEMENT", "1 2 20000"};
    std::vector<std::string> at_home = {local("rows.h5")};
    at_home.insert(at_home.end(), args.begin(), args.end());
    run_result whole = run_tool(at_home);
    ASSERT_EQ(whole.status, 0);
    using lie = tiny_server::lie;
    for (lie l : {lie::whole_file, lie::half_range, lie::shifted_range}) {
        SCOPED_TRACE(static_cast<int>(l));
        tiny_server liar;
        liar.lies = l;
        liar.honest = 1;
        ASSERT_TRUE(liar.start(local("rows.h5"), 1000, ~std::size_t(0)));
        std::vector<std::string> away = {"http://127.0.0.1:" + std::to_string(liar.port) +
                                         "/rows.h5"};
        away.insert(away.end(), args.begin(), args.end());
        run_result r = run_tool(away);
        // A failed read: never a crash, never a miss or a row that is not
        // in the file.
        EXPECT_TRUE(r.status == 0 || r.status == 1) << r.status << r.err;
        std::vector<std::string> lines = testing_support::split_lines(r.out);
        std::vector<std::string> expected = testing_support::split_lines(whole.out);
        ASSERT_LE(lines.size(), expected.size());
        expected.resize(lines.size());
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(r.err.find("Cannot find record"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("range request"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// Logged connection serial numbers of GET requests, distinct.
std::set<std::string> connections_of(const std::vector<std::vector<std::string>>& requests) {
    std::set<std::string> seen;
    for (const auto& r : requests)
        if (r.size() > f_sha + 1) seen.insert(r[f_sha + 1]);
    return seen;
}

TEST_F(RemoteFiles, RangesAskedForTogetherAreAskedForOnce) {
    clean_aws_env env;
    scoped_env connections("RESQUERY_REMOTE_CONNECTIONS", "4");
    const std::string bytes = testing_support::read_file(local("rows.h5"));
    const std::uint64_t size = bytes.size();
    ASSERT_GT(size, 4u * 65536);
    struct case_ {
        const char* what;
        std::vector<byte_range> ranges;
        std::size_t requests;  // sent
    };
    std::vector<byte_range> scattered;
    for (std::uint64_t k = 0; k < 40; ++k) scattered.push_back({65536 + k * 4000, 100});
    // Whether they are in flight together is the next test's: how many
    // connections nginx saw depends on how fast each transfer ended.
    const case_ cases[] = {
        {"40 ranges on at most 4 connections", scattered, 40},
        {"overlapping and adjacent ranges asked for once",
         {{70000, 1000}, {70500, 1000}, {71500, 100}, {70000, 1000}}, 1},
        {"the held first block asks for nothing", {{10, 20}, {60000, 5536}}, 0},
        {"a range across the held block's end", {{65000, 1000}}, 1},
        {"past the end of the file reads as zeros", {{size - 10, 30}}, 1},
    };
    for (const case_& c : cases) {
        SCOPED_TRACE(c.what);
        remote_stats stats;
        file_handle file;
        std::string shown, reason;
        ASSERT_EQ(not_opened(open_result_file(url("rows.h5").c_str(), file, &stats)), "");
        std::uint64_t opened = stats.requests;
        // nginx logs a request once it has answered it: the open's are
        // waited for, so that they are not taken for the ranges'.
        (void)logged(*server, static_cast<std::size_t>(opened));
        server->clear_log();
        std::vector<std::vector<unsigned char>> outs(c.ranges.size());
        std::vector<unsigned char*> to;
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            outs[i].assign(c.ranges[i].size, 0xee);
            to.push_back(outs[i].data());
        }
        // From a group's handle as from the file's.
        group_handle rows(H5Gopen2(file.get(), "/", H5P_DEFAULT));
        ASSERT_TRUE(rows.valid());
        status read = read_remote_ranges(rows.get(), c.ranges.data(), c.ranges.size(), to.data());
        ASSERT_TRUE(read.ok()) << read.remote_reason;
        for (std::size_t i = 0; i < c.ranges.size(); ++i) {
            std::string expected(c.ranges[i].size, '\0');
            for (std::size_t k = 0; k < c.ranges[i].size; ++k)
                if (c.ranges[i].offset + k < size) expected[k] = bytes[c.ranges[i].offset + k];
            EXPECT_EQ(std::string(outs[i].begin(), outs[i].end()), expected) << i;
        }
        EXPECT_EQ(stats.requests - opened, c.requests);
        auto requests = logged(*server, c.requests);
        EXPECT_EQ(requests.size(), c.requests);
        for (const auto& q : requests) EXPECT_EQ(q[f_status], "206");
        EXPECT_LE(connections_of(requests).size(), 4u);
        EXPECT_LE(stats.connections, 4u);
    }
}

TEST_F(RemoteFiles, RangesAskedForTogetherAreInFlightTogether) {
    // The server answers none of the ranges until as many connections as the
    // tool may open are open together: ranges asked for together must be in
    // flight together for that to happen, however slow or fast each transfer.
    clean_aws_env env;
    scoped_env connections("RESQUERY_REMOTE_CONNECTIONS", "4");
    const std::string bytes = testing_support::read_file(local("rows.h5"));
    gated_server gated;
    ASSERT_TRUE(gated.start(local("rows.h5")));
    remote_stats stats;
    file_handle file;
    std::string shown, reason;
    std::string name = "http://127.0.0.1:" + std::to_string(gated.port) + "/rows.h5";
    ASSERT_EQ(not_opened(open_result_file(name.c_str(), file, &stats)), "");
    const int before = gated.ranges_answered();

    std::vector<byte_range> ranges;
    for (std::uint64_t k = 0; k < 40; ++k) ranges.push_back({65536 + k * 4000, 100});
    std::vector<std::vector<unsigned char>> outs(ranges.size(), std::vector<unsigned char>(100));
    std::vector<unsigned char*> to;
    for (auto& o : outs) to.push_back(o.data());
    gated.hold_until(4);
    status read = read_remote_ranges(file.get(), ranges.data(), ranges.size(), to.data());
    ASSERT_TRUE(read.ok()) << read.remote_reason;
    EXPECT_TRUE(gated.gate_met()) << "4 connections were never open together";
    EXPECT_EQ(gated.most_open_together(), 4);
    EXPECT_EQ(gated.ranges_answered() - before, 40);
    for (std::size_t i = 0; i < ranges.size(); ++i)
        EXPECT_EQ(std::string(outs[i].begin(), outs[i].end()), bytes.substr(ranges[i].offset, 100))
            << i;
}

TEST_F(RemoteFiles, RequestsOneAfterTheOtherShareOneConnection) {
    clean_aws_env env;
    remote_stats stats;
    file_handle file;
    std::string shown, reason;
    server->clear_log();
    ASSERT_EQ(not_opened(open_result_file(url("rows.h5").c_str(), file, &stats)), "");
    for (std::uint64_t k = 0; k < 10; ++k) {
        byte_range r = {100000 + k * 10000, 64};
        unsigned char out[64];
        unsigned char* to = out;
        status read = read_remote_ranges(file.get(), &r, 1, &to);
        ASSERT_TRUE(read.ok()) << read.remote_reason;
    }
    auto requests = logged(*server, stats.requests);
    EXPECT_EQ(requests.size(), stats.requests);
    EXPECT_EQ(connections_of(requests).size(), 1u);
    EXPECT_EQ(stats.connections, 1u);

    // A local file is not read this way.
    file_handle here;
    ASSERT_EQ(not_opened(open_result_file(local("rows.h5").c_str(), here, nullptr)), "");
    byte_range r = {0, 8};
    unsigned char out[8];
    unsigned char* to = out;
    status read = read_remote_ranges(here.get(), &r, 1, &to);
    EXPECT_FALSE(read.ok());
    EXPECT_EQ(read.remote_reason, "");
}

}  // namespace
