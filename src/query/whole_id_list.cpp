// ID tokens and ID lists read with every number whole, their problems' texts,
// and the check of whether resquery reads an argument the same way.
#include "query/whole_id_list.h"

#include <cstdint>
#include <cstring>

namespace resquery {

namespace {

// Within the 32-bit range that resquery reads its numbers in.
bool within_32_bits(entity_id v) { return v >= INT32_MIN && v <= INT32_MAX; }

}  // namespace

number_problem read_id_token(const char* p, const char* end, id_span& span) {
    const char* colon = static_cast<const char*>(std::memchr(p, ':', static_cast<std::size_t>(end - p)));
    if (colon == nullptr) {
        number_problem problem = read_whole_number(p, end, span.first);
        span.last = span.first;
        return problem;
    }
    number_problem problem = read_whole_number(p, colon, span.first);
    if (problem == number_problem::none) problem = read_whole_number(colon + 1, end, span.last);
    return problem;
}

bool read_whole_id_list(const char* text, std::size_t length, id_list& ids,
                        id_list_problem& problem) {
    ids.spans.clear();
    std::size_t position = 0;
    for (;;) {
        std::size_t end = 0;
        next_token(text, length, position, end);
        if (position == end) return true;
        id_span span{0, 0};
        number_problem p = read_id_token(text + position, text + end, span);
        if (p != number_problem::none) {
            problem.token.assign(text + position, end - position);
            problem.problem = p;
            return false;
        }
        if (span.first <= span.last) ids.spans.push_back(span);
        position = end;
    }
}

std::string id_problem_text(const id_list_problem& problem) {
    return "'" + shown_text(problem.token.data(), problem.token.size()) + "' " +
           number_problem_words(problem.problem);
}

bool resquery_reads_whole(const char* domain_id, const char* grid_id_string,
                          std::string& problem) {
    // resquery skips white space before a number and stops at the white
    // space after it: neither changes what it reads.
    std::size_t length = std::strlen(domain_id), at = 0, end = 0;
    next_token(domain_id, length, at, end);
    std::size_t after = end, after_end = 0;
    next_token(domain_id, length, after, after_end);
    entity_id domain = 0;
    number_problem p = after < length ? number_problem::not_decimal
                                      : read_whole_number(domain_id + at, domain_id + end, domain);
    if (p == number_problem::none && !within_32_bits(domain)) p = number_problem::out_of_range;
    if (p != number_problem::none) {
        problem = "domain_id '" + shown_text(domain_id, length) + "' " +
                  (p == number_problem::out_of_range
                       ? "is beyond the signed 32-bit range that resquery reads"
                       : "is not a signed decimal integer");
        return false;
    }

    id_list ids;
    id_list_problem bad;
    if (!read_whole_id_list(grid_id_string, std::strlen(grid_id_string), ids, bad)) {
        problem = "grid_id_string: " + id_problem_text(bad);
        return false;
    }
    // The tokens again, for their values: a reversed range asks for
    // nothing but its bounds are still read by resquery.
    length = std::strlen(grid_id_string);
    at = 0;
    for (;;) {
        next_token(grid_id_string, length, at, end);
        if (at == end) return true;
        id_span span{0, 0};
        (void)read_id_token(grid_id_string + at, grid_id_string + end, span);
        if (!within_32_bits(span.first) || !within_32_bits(span.last)) {
            problem = "grid_id_string: '" + shown_text(grid_id_string + at, end - at) +
                      "' is beyond the signed 32-bit range that resquery reads";
            return false;
        }
        at = end;
    }
}

}  // namespace resquery
