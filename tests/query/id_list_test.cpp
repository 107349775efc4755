/*
 * Pins down how ID text turns into numbers. The list cases parse text into spans and expand those
 * to compare every ID in order, the large-range case looks at the spans without expanding them,
 * and the last table checks the conversion of a single number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "query/id_list.h"

using resquery::entity_id;
using resquery::expand_ids;
using resquery::id_count;
using resquery::parse_id_list;
using resquery::read_number;

namespace {

struct parse_case {
    const char* text;
    std::vector<entity_id> ids;
};

// A missing bound reads as 0, so "-2:" gives -2, -1, 0 while "5:" is the reversed span 5:0 and
// gives nothing. Text after a second colon or a non-digit is dropped up to the next white space.
TEST(IdList, ParsesSinglesAndRangesInWrittenOrder) {
    const parse_case cases[] = {
        {"1:4 3 6", {1, 2, 3, 4, 3, 6}},
        {"10 20 30:32", {10, 20, 30, 31, 32}},
        {"", {}},
        {" \t\n\v\f\r ", {}},
        {"  7   ", {7}},
        {"\t1\t\t2\n3\r4\v5\f6", {1, 2, 3, 4, 5, 6}},
        {"4:1", {}},
        {"-3:-1", {-3, -2, -1}},
        {"7:7", {7}},
        {":5", {0, 1, 2, 3, 4, 5}},
        {"5:", {}},
        {"-2:", {-2, -1, 0}},
        {"1:4:6", {1, 2, 3, 4}},
        {"12abc", {12}},
        {"abc", {0}},
        {"1:3x 2", {1, 2, 3, 2}},
        {"5 5 5", {5, 5, 5}},
        {"+8 -0 -", {8, 0, 0}},
        {"2147483647 2147483648 99999999999999999999", {2147483647, 2147483647, 2147483647}},
        {"-2147483648 -2147483649 -99999999999999999999", {-2147483648LL, -2147483648LL, -2147483648LL}},
        {"2147483646:99999999999", {2147483646, 2147483647}},
        // Bytes of 128 and above are not white space: "\xa0" ends nothing.
        {"3\xa0" "4", {3}},
    };
    for (const parse_case& c : cases) {
        EXPECT_EQ(expand_ids(parse_id_list(c.text)), c.ids) << "text: \"" << c.text << "\"";
    }
}

TEST(IdList, WholeThirtyTwoBitRangeIsHeldAsOneSpan) {
    resquery::id_list ids = parse_id_list("-2147483648:2147483647 1");
    // Must hold before spans[0] is read below.
    ASSERT_EQ(ids.spans.size(), 2u);
    EXPECT_EQ(ids.spans[0].first, -2147483648LL);
    EXPECT_EQ(ids.spans[0].last, 2147483647LL);
    // The span holds 2^32 = 4294967296 IDs and the repeated 1 counts again, so the total needs
    // more than 32 bits.
    EXPECT_EQ(id_count(ids), 4294967297ULL);
}

TEST(ReadNumber, FollowsDecimalConversionWithSaturation) {
    struct number_case {
        const char* text;
        entity_id value;
    };
    // A sign counts only directly before a digit, and leading zeros do not cause saturation.
    const number_case cases[] = {
        {"42", 42},          {"  \t-17", -17},     {"+3", 3},
        {"12abc", 12},       {"abc", 0},           {"", 0},
        {"- 5", 0},          {"--5", 0},           {"2147483647", 2147483647},
        {"2147483648", 2147483647},                {"-2147483648", -2147483648LL},
        {"-2147483649", -2147483648LL},            {"0000000000000000000000012", 12},
        {"123456789012345678901234567890", 2147483647},
    };
    for (const number_case& c : cases) EXPECT_EQ(read_number(c.text), c.value) << c.text;
}

}  // namespace
