// Questions answered by several threads at once, each with its own open
// file and session, all sessions keeping to one shared cache budget: every
// answer (report, misses, status, the library's diagnostics) is the one a
// single thread gives, whatever the files' storage (contiguous, deflated
// chunks, the other byte order), and the budget holds.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/library_diagnostics.h"
#include "fixture_writer.h"
#include "query/ask.h"
#include "query/id_list.h"
#include "query/report.h"
#include "remote/remote.h"
#include "session/session.h"
#include "test_support.h"

using namespace resquery;
using fixture::byte_order;
using fixture::storage;
using testing_support::temp_dir;

namespace {

struct question {
    const result_kind_info* kind;
    entity_id domain;
    const char* ids;
};

struct answer {
    std::string out, err, diagnostics;
    status_code code = status_code::ok;
    bool operator==(const answer& o) const {
        return out == o.out && err == o.err && diagnostics == o.diagnostics && code == o.code;
    }
};

// One file and the questions asked of it.
struct asked_file {
    std::string path;
    std::vector<question> questions;
};

// The file of one case: two kinds, three domains each, in the storage and
// byte order given (chunks small enough that a domain spans several).
std::string write_file(const temp_dir& dir, const std::string& name, storage s, byte_order order) {
    const std::string path = dir.file(name);
    file_handle file = fixture::create_file(path);
    const std::vector<fixture::domain_rows> domains = {
        {1, 1, 3000}, {2, 10, 2000, 3}, {7, 5, 1500, 2}};
    fixture::tuning t;
    t.chunk_rows = 256;
    EXPECT_EQ(fixture::write_result(file.get(), "NODAL/DISPLACEMENT",
                                    record_traits<displacement_record>::layout, domains, s, true,
                                    order, t),
              0);
    EXPECT_EQ(fixture::write_result(file.get(), "ELEMENTAL/STRESS/QUAD_CN",
                                    record_traits<quad_cn_stress_record>::layout, domains, s, true,
                                    order, t),
              0);
    return path;
}

std::vector<question> questions_of() {
    const result_kind_info* disp = &kind_of<displacement_record>();
    const result_kind_info* quad = &kind_of<quad_cn_stress_record>();
    return {
        {disp, 1, "1 2 3 2999 3000 3001"},
        {disp, 2, "10:40 5000 13"},
        {disp, 7, "1:4000"},  // the whole domain, and misses
        {quad, 1, "17 1500 2999"},
        {quad, 2, "10 13 16 6007"},
        {quad, 7, "5 7 9 3003 3005"},
        {disp, 99, "1"},        // no such domain
        {quad, 7, "-5 0 5"},
        {&kind_of<quad4_stress_record>(), 1, "1"},  // no such dataset
    };
}

// Asks one question of an open session, as resquery would answer it.
answer ask_one(query_session& session, const question& q) {
    answer a;
    collected_diagnostics collected;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    report_sink sink;
    EXPECT_TRUE(open_sink(sink, out, err));
    session_target& target = target_of(session, *q.kind);
    a.code = ask(session, target, q.domain, parse_id_list(q.ids), answers_to(sink)).code;
    flush_sink(sink);
    a.out = testing_support::stream_contents(out);
    a.err = testing_support::stream_contents(err);
    std::fclose(out);
    std::fclose(err);
    a.diagnostics = collected.text;
    return a;
}

// Every answer of `file`, asked `rounds` times over one session.
std::vector<answer> answers_of(const asked_file& asked, int rounds,
                               cache_budget_pool* pool = nullptr) {
    std::vector<answer> all;
    file_handle file;
    EXPECT_TRUE(open_result_file(asked.path.c_str(), file, nullptr).ok());
    query_session session;
    session_options options;
    options.shared_budget = pool;
    open_session(file.get(), session, options);
    for (int r = 0; r < rounds; ++r)
        for (const question& q : asked.questions) all.push_back(ask_one(session, q));
    return all;
}

TEST(SessionThreads, EveryAnswerIsTheOneThreadsAnswer) {
    temp_dir dir;
    const std::vector<question> questions = questions_of();
    std::vector<asked_file> files = {
        {write_file(dir, "contiguous.h5", storage::contiguous, byte_order::native), questions},
        {write_file(dir, "deflated.h5", storage::chunked_deflate, byte_order::native), questions},
        {write_file(dir, "swapped.h5", storage::chunked_deflate, byte_order::big), questions},
    };
    std::vector<std::vector<answer>> expected;
    for (const asked_file& f : files) expected.push_back(answers_of(f, 1));
    // The answers are worth comparing: reports, misses and failures.
    ASSERT_NE(expected[0][0].out.find("Row range"), std::string::npos);
    ASSERT_NE(expected[0][2].err.find("Cannot find record of id 4000 "), std::string::npos);
    ASSERT_NE(expected[1][6].code, status_code::ok);

    // Two threads on each file, each with a session of its own, all of them
    // within one budget smaller than what the questions would hold.
    cache_budget_pool pool;
    pool.budget = std::size_t{2} << 20;
    const int rounds = 3;
    const std::size_t threads = 2 * files.size();
    std::vector<std::vector<answer>> got(threads);
    {
        std::vector<std::thread> running;
        for (std::size_t t = 0; t < threads; ++t)
            running.emplace_back([&, t] { got[t] = answers_of(files[t % files.size()], rounds, &pool); });
        for (std::thread& th : running) th.join();
    }
    for (std::size_t t = 0; t < threads; ++t) {
        const std::vector<answer>& want = expected[t % files.size()];
        ASSERT_EQ(got[t].size(), want.size() * rounds);
        for (std::size_t i = 0; i < got[t].size(); ++i) {
            SCOPED_TRACE(files[t % files.size()].path + ", question " +
                         std::to_string(i % want.size()));
            EXPECT_TRUE(got[t][i] == want[i % want.size()]);
        }
    }
    EXPECT_EQ(pool.held.load(), 0u);  // every session's cache gave its bytes back
}

}  // namespace
