// The library's diagnostics of one thread: a thread that collects gets the
// print-out of its own failing calls and no other's, a thread that does not
// prints with the process's printer as before, and the guards put back what
// was set before them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include <hdf5.h>

#include "base/handle.h"
#include "base/library_diagnostics.h"
#include "base/library_lock.h"

using namespace resquery;

namespace {

// Counts the print-outs that reach the process's printer.
int process_prints = 0;
herr_t counting_printer(hid_t, void*) {
    ++process_prints;
    return 0;
}
herr_t other_printer(hid_t, void*) { return 0; }

// Opens a file that does not exist, under the library lock, so that the
// library prints its diagnostics naming it.
void fail_to_open(const std::string& name) {
    library_guard lock;
    file_handle file(H5Fopen(name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
    EXPECT_FALSE(file.valid());
}

struct LibraryDiagnostics : ::testing::Test {
    H5E_auto2_t before = nullptr;
    void* before_data = nullptr;
    void SetUp() override {
        (void)H5Eget_auto2(H5E_DEFAULT, &before, &before_data);
        (void)H5Eset_auto2(H5E_DEFAULT, counting_printer, nullptr);
        process_prints = 0;
    }
    void TearDown() override { (void)H5Eset_auto2(H5E_DEFAULT, before, before_data); }
};

TEST_F(LibraryDiagnostics, EachThreadCollectsItsOwnFailures) {
    const int threads = 4, rounds = 20;
    std::vector<std::string> texts(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([t, &texts] {
            collected_diagnostics collected;
            for (int r = 0; r < rounds; ++r)
                fail_to_open("/nonexistent/thread-" + std::to_string(t) + ".h5");
            texts[t] = collected.text;
        });
    for (std::thread& th : pool) th.join();

    EXPECT_EQ(process_prints, 0);  // nothing reached the process's printer
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        const std::string own = "thread-" + std::to_string(t) + ".h5";
        std::size_t count = 0;
        for (std::size_t at = texts[t].find(own); at != std::string::npos;
             at = texts[t].find(own, at + 1))
            ++count;
        EXPECT_GE(count, static_cast<std::size_t>(rounds));
        for (int o = 0; o < threads; ++o)
            if (o != t) {
                EXPECT_EQ(texts[t].find("thread-" + std::to_string(o) + ".h5"), std::string::npos);
            }
    }
}

TEST_F(LibraryDiagnostics, AThreadWithoutOneUsesTheProcessPrinter) {
    {
        collected_diagnostics collected;
        fail_to_open("/nonexistent/collected.h5");
        EXPECT_NE(collected.text.find("collected.h5"), std::string::npos);
        EXPECT_EQ(process_prints, 0);
        std::thread other([] {
            H5E_auto2_t now = nullptr;
            void* data = nullptr;
            thread_library_printer_now(now, data);
            EXPECT_EQ(now, &counting_printer);
            fail_to_open("/nonexistent/other.h5");
        });
        other.join();
        EXPECT_EQ(process_prints, 1);
    }
    fail_to_open("/nonexistent/after.h5");  // the guard has ended
    EXPECT_EQ(process_prints, 2);

    H5E_auto2_t now = nullptr;
    void* data = nullptr;
    thread_library_printer_now(now, data);
    EXPECT_EQ(now, &counting_printer);
}

TEST_F(LibraryDiagnostics, GuardsNestMoveAndRespectDiagnosticsOff) {
    H5E_auto2_t now = nullptr;
    void* data = nullptr;
    {
        thread_library_printer outer;
        ASSERT_TRUE(set_thread_library_printer(outer, other_printer, nullptr));
        {
            collected_diagnostics inner;
            fail_to_open("/nonexistent/inner.h5");
            EXPECT_NE(inner.text.find("inner.h5"), std::string::npos);
        }
        thread_library_printer_now(now, data);
        EXPECT_EQ(now, &other_printer);
        thread_library_printer moved(std::move(outer));
        outer.restore();  // the moved-from guard has nothing to put back
        thread_library_printer_now(now, data);
        EXPECT_EQ(now, &other_printer);
    }
    thread_library_printer_now(now, data);
    EXPECT_EQ(now, &counting_printer);

    // Diagnostics turned off: a collector that asks for it collects nothing,
    // and the thread stays silent; one that does not ask collects.
    {
        thread_library_printer off;
        ASSERT_TRUE(set_thread_library_printer(off, nullptr, nullptr));
        collected_diagnostics only_when_on(true);
        fail_to_open("/nonexistent/off.h5");
        EXPECT_TRUE(only_when_on.text.empty());
        collected_diagnostics always;
        fail_to_open("/nonexistent/always.h5");
        EXPECT_NE(always.text.find("always.h5"), std::string::npos);
    }
    EXPECT_EQ(process_prints, 0);
}

}  // namespace
