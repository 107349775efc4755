// The number reader of resquery-batch, Python and resquery-info: each token
// taken exactly or refused with its reason, and the shown form of input in
// messages.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "numbers/whole_numbers.h"

using namespace resquery;

namespace {

// Runs a table of tokens through the number reader and compares both the verdict and the value,
// then checks how raw input is shown in messages. A token is either taken whole or refused, and a
// refusal must leave the caller's value alone.
struct number_case {
    const char* text;
    number_problem problem;
    // Compared only when `problem` is none.
    entity_id value;
};

// The limits are tested from both sides. The token of twenty nines with an 'x' behind it is
// not_decimal, not out_of_range: a bad character counts even after the number has grown too large.
const number_case number_cases[] = {
    {"0", number_problem::none, 0},
    {"-0", number_problem::none, 0},
    {"+5", number_problem::none, 5},
    {"007", number_problem::none, 7},
    {"9223372036854775807", number_problem::none, INT64_MAX},
    {"-9223372036854775808", number_problem::none, INT64_MIN},
    {"9223372036854775808", number_problem::out_of_range, 0},     // 2^63
    {"18446744073709551616", number_problem::out_of_range, 0},    // 2^64
    {"-9223372036854775809", number_problem::out_of_range, 0},
    {"99999999999999999999", number_problem::out_of_range, 0},
    {"99999999999999999999x", number_problem::not_decimal, 0},
    {"", number_problem::empty, 0},
    {"+", number_problem::not_decimal, 0},
    {"-", number_problem::not_decimal, 0},
    {"+-5", number_problem::not_decimal, 0},
    {"1e3", number_problem::not_decimal, 0},
    {"2x", number_problem::not_decimal, 0},
    {"x2", number_problem::not_decimal, 0},
    {" 5", number_problem::not_decimal, 0},
    {"5 ", number_problem::not_decimal, 0},
    {"1.0", number_problem::not_decimal, 0},
    {"0x10", number_problem::not_decimal, 0},
    {"\xd9\xa3", number_problem::not_decimal, 0},  // ARABIC-INDIC DIGIT THREE
    {"\xd9\xa1", number_problem::not_decimal, 0},  // ARABIC-INDIC DIGIT ONE
    {"1\xd9\xa1", number_problem::not_decimal, 0},
    {"\xef\xbc\x95", number_problem::not_decimal, 0},  // FULLWIDTH DIGIT FIVE
};

}  // namespace

TEST(WholeNumbers, EachTokenIsTakenExactlyOrRefused) {
    for (const number_case& c : number_cases) {
        SCOPED_TRACE(c.text);
        // A marker that is no case's value, so a refused token that still writes its result is
        // noticed.
        entity_id value = 12345;
        number_problem p = read_whole_number(c.text, c.text + std::strlen(c.text), value);
        EXPECT_EQ(static_cast<int>(p), static_cast<int>(c.problem));
        EXPECT_EQ(value, c.problem == number_problem::none ? c.value : 12345);
    }
}

// Lengths are passed explicitly, so a zero byte inside the text is shown as \x00 and does not end
// it. Bytes of UTF-8 characters pass unchanged, and the optional limit cuts the text and adds
// "...".
TEST(WholeNumbers, InputInMessagesShowsControlBytesAsEscapes) {
    EXPECT_EQ(shown_text("a\x1b[31m\x7f", 7), "a\\x1b[31m\\x7f");
    EXPECT_EQ(shown_text("a\0b", 3), "a\\x00b");
    EXPECT_EQ(shown_text("\xd9\xa3", 2), "\xd9\xa3");
    EXPECT_EQ(shown_text("abcdef", 6, 4), "abcd...");
}
