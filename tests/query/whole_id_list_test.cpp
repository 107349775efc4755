// ID lists in resquery's syntax with every number read whole, for
// resquery-batch, Python and resquery-info, and the check resquery-strict
// runs on resquery's own arguments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "query/whole_id_list.h"

using namespace resquery;

namespace {

struct list_case {
    const char* text;
    std::vector<entity_id> ids;  // expanded
    const char* refused;         // the message for the token refused, or null
};

const list_case list_cases[] = {
    {"1:4 3 6", {1, 2, 3, 4, 3, 6}, nullptr},
    {" \t 7  \r\n", {7}, nullptr},
    {"", {}, nullptr},
    {"4:1", {}, nullptr},
    {"-3:-1 7:7", {-3, -2, -1, 7}, nullptr},
    {"+5 -0", {5, 0}, nullptr},
    {"9223372036854775806:9223372036854775807", {INT64_MAX - 1, INT64_MAX}, nullptr},
    {"-9223372036854775808:-9223372036854775807", {INT64_MIN, INT64_MIN + 1}, nullptr},
    {"2147483648", {2147483648LL}, nullptr},
    {":5", {}, "':5' is a range with an empty bound"},
    {"5:", {}, "'5:' is a range with an empty bound"},
    {"1:4:6", {}, "'1:4:6' is not a signed decimal integer"},
    {"1 12abc", {}, "'12abc' is not a signed decimal integer"},
    {"1e3", {}, "'1e3' is not a signed decimal integer"},
    {"abc", {}, "'abc' is not a signed decimal integer"},
    {"\xd9\xa3", {}, "'\xd9\xa3' is not a signed decimal integer"},
    {"1\xc2\xa0" "2", {}, "'1\xc2\xa0" "2' is not a signed decimal integer"},  // no-break space
    {"9223372036854775808", {}, "'9223372036854775808' is beyond the signed 64-bit range"},
    {"1:18446744073709551616", {}, "'1:18446744073709551616' is beyond the signed 64-bit range"},
    {"x\x1b[2J", {}, "'x\\x1b[2J' is not a signed decimal integer"},
};

}  // namespace

TEST(WholeIdLists, IdListsInResquerysSyntaxWithEveryNumberWhole) {
    for (const list_case& c : list_cases) {
        SCOPED_TRACE(c.text);
        id_list ids;
        id_list_problem problem;
        bool ok = read_whole_id_list(c.text, std::strlen(c.text), ids, problem);
        if (c.refused == nullptr) {
            EXPECT_TRUE(ok) << id_problem_text(problem);
            EXPECT_EQ(expand_ids(ids), c.ids);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(id_problem_text(problem), c.refused);
        }
    }
}

TEST(WholeIdLists, WhetherResquerysOwnReadingTakesItsArgumentsWhole) {
    struct arguments_case {
        const char* domain_id;
        const char* grid_id_string;
        const char* problem;  // null: read whole
    } cases[] = {
        {"2", "1:4 3 6", nullptr},
        {" 2 ", " 4:1 -0 +5 ", nullptr},
        {"-2147483648", "-2147483648:2147483647", nullptr},
        {"2x", "1", "domain_id '2x' is not a signed decimal integer"},
        {"", "1", "domain_id '' is not a signed decimal integer"},
        {"1 2", "1", "domain_id '1 2' is not a signed decimal integer"},
        {"\xd9\xa3", "1", "domain_id '\xd9\xa3' is not a signed decimal integer"},
        {"2147483648", "1", "domain_id '2147483648' is beyond the signed 32-bit range that resquery reads"},
        {"1", "1e3", "grid_id_string: '1e3' is not a signed decimal integer"},
        {"1", "5 :5", "grid_id_string: ':5' is a range with an empty bound"},
        {"1", "2147483648", "grid_id_string: '2147483648' is beyond the signed 32-bit range that resquery reads"},
        {"1", "9:-2147483649", "grid_id_string: '9:-2147483649' is beyond the signed 32-bit range that resquery reads"},
        {"1", "99999999999999999999", "grid_id_string: '99999999999999999999' is beyond the signed 64-bit range"},
    };
    for (const arguments_case& c : cases) {
        SCOPED_TRACE(std::string(c.domain_id) + " | " + c.grid_id_string);
        std::string problem;
        bool whole = resquery_reads_whole(c.domain_id, c.grid_id_string, problem);
        EXPECT_EQ(whole, c.problem == nullptr);
        if (c.problem != nullptr) {
            EXPECT_EQ(problem, c.problem);
        }
    }
}
