// The guard of the library's automatic error printer: it sets another
// printer and puts the one before back when it ends, once, moved or not;
// the form that wraps a printer changes nothing when none is set.
#include <gtest/gtest.h>

#include <utility>

#include <hdf5.h>

#include "base/library_printer.h"

using namespace resquery;

namespace {

herr_t first_printer(hid_t, void*) { return 0; }
herr_t second_printer(hid_t, void*) { return 0; }

H5E_auto2_t printer_now() {
    H5E_auto2_t function = nullptr;
    void* data = nullptr;
    (void)H5Eget_auto2(H5E_DEFAULT, &function, &data);
    return function;
}

// Sets a printer of the test's own for each test, and the library's default
// back after it.
struct LibraryPrinter : ::testing::Test {
    H5E_auto2_t before = nullptr;
    void* before_data = nullptr;
    void SetUp() override {
        (void)H5Eget_auto2(H5E_DEFAULT, &before, &before_data);
        (void)H5Eset_auto2(H5E_DEFAULT, first_printer, nullptr);
    }
    void TearDown() override { (void)H5Eset_auto2(H5E_DEFAULT, before, before_data); }
};

TEST_F(LibraryPrinter, PutsThePrinterBeforeBackOnceMovedOrNot) {
    int marker = 0;
    {
        library_printer guard;
        EXPECT_TRUE(replace_library_printer(guard, second_printer, &marker));
        EXPECT_EQ(printer_now(), &second_printer);
        EXPECT_EQ(guard.function, &first_printer);
        library_printer moved(std::move(guard));
        guard.restore();  // the moved-from guard has nothing to put back
        EXPECT_EQ(printer_now(), &second_printer);
        library_printer assigned;
        assigned = std::move(moved);
        EXPECT_EQ(printer_now(), &second_printer);
    }
    EXPECT_EQ(printer_now(), &first_printer);

    {
        library_printer quiet;
        EXPECT_TRUE(replace_library_printer(quiet, nullptr, nullptr));
        EXPECT_EQ(printer_now(), nullptr);
        quiet.restore();
        EXPECT_EQ(printer_now(), &first_printer);
    }
    EXPECT_EQ(printer_now(), &first_printer);
}

TEST_F(LibraryPrinter, WrapsOnlyAPrinterThatIsSet) {
    library_printer_off();
    {
        library_printer wrapper;
        EXPECT_FALSE(replace_library_printer(wrapper, second_printer, nullptr, true));
        EXPECT_EQ(printer_now(), nullptr);
    }
    EXPECT_EQ(printer_now(), nullptr);
    (void)H5Eset_auto2(H5E_DEFAULT, first_printer, nullptr);
    {
        library_printer wrapper;
        EXPECT_TRUE(replace_library_printer(wrapper, second_printer, nullptr, true));
        EXPECT_EQ(printer_now(), &second_printer);
    }
    EXPECT_EQ(printer_now(), &first_printer);
}

}  // namespace
