#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "query/report.h"

using namespace resquery;

namespace {

template <class R>
std::string line_of(const R& record) {
    char buffer[max_line_length];
    char* end = format_record(buffer, record);
    return std::string(buffer, end);
}

TEST(RecordLines, DisplacementKinds) {
    displacement_record zero{5, {0, 0, 0, 0, 0, 0}, 2};
    EXPECT_EQ(line_of(zero), "5, 0 0 0  0 0 0, 2\n");
    displacement_record mixed{-7, {0.5, 1e6, 1e-5, 123456, 1234567, -0.0}, 3000000000LL};
    EXPECT_EQ(line_of(mixed), "-7, 0.5 1e+06 1e-05  123456 1.23457e+06 -0, 3000000000\n");

    displacement_cplx_record c{9, {1.7976931348623157e308, 2, 3, 4, 5, 6},
                               {-1, -2, -3, -4, -5e-324, 1e-300}, 4};
    EXPECT_EQ(line_of(c), "9, 1.79769e+308 2 3  4 5 6,  -1 -2 -3  -4 -4.94066e-324 1e-300,  4\n");
}

TEST(RecordLines, Quad4EndsWithLineFeedAndSpace) {
    quad4_stress_record q{12, 0.5, 1, 2, 3, 4, 5, 6, 1e6, 1};
    EXPECT_EQ(line_of(q), "12, 0.5, 1, 2, 3, 4, 5, 6, 1e+06, 1\n ");
}

TEST(RecordLines, QuadCnSixPieces) {
    quad_cn_stress_record r{};
    r.EID = 101;
    std::memcpy(r.TERM, "CEN/4\0\0\0", 8);
    for (int i = 0; i < 5; ++i) {
        r.GRID[i] = 10 + i;
        r.FID1[i] = i;
        r.X1[i] = 10 + i;
        r.Y1[i] = 20 + i;
        r.TXY1[i] = 30 + i;
        r.FID2[i] = 40 + i;
        r.X2[i] = 50 + i;
        r.Y2[i] = 60 + i;
        r.TXY2[i] = 0.5 + i;
    }
    r.DOMAIN_ID = 7;
    EXPECT_EQ(line_of(r),
              "101, CEN/4, 10 11 12 13 14, "
              "0 1 2 3 4,  10 11 12 13 14, 20 21 22 23 24, 30 31 32 33 34,"
              "40 41 42 43 44,  50 51 52 53 54, 60 61 62 63 64, 0.5 1.5 2.5 3.5 4.5,"
              "7\n");

    // A TERM filling all 8 bytes prints all of them and nothing of GRID.
    std::memcpy(r.TERM, "ABCDEFGH", 8);
    EXPECT_EQ(line_of(r).substr(0, 20), "101, ABCDEFGH, 10 11");
    // An empty TERM prints nothing between its commas.
    std::memset(r.TERM, 0, 8);
    EXPECT_EQ(line_of(r).substr(0, 10), "101, , 10 ");
}

TEST(RecordLines, LongestLinesFitTheReservedRoom) {
    quad_cn_stress_record r;
    std::memset(r.TERM, 'x', 8);
    r.EID = r.DOMAIN_ID = std::numeric_limits<std::int64_t>::min();
    for (int i = 0; i < 5; ++i) {
        r.GRID[i] = std::numeric_limits<std::int64_t>::min();
        r.FID1[i] = r.X1[i] = r.Y1[i] = r.TXY1[i] = -2.2250738585072014e-308;
        r.FID2[i] = r.X2[i] = r.Y2[i] = r.TXY2[i] = -1.2345678e-300;
    }
    EXPECT_LT(line_of(r).size(), max_line_length);
}

}  // namespace
