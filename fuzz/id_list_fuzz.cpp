// Fuzz target for the ID list and the number reading.
//
// Beyond "no crash", every input is checked against properties that hold for
// any text:
//   - read_number agrees with strtol (base 10, C locale) clamped to the signed
//     32-bit range, on the whole input and on every token;
//   - next_token only skips white space and stops at white space or the end;
//   - parse_id_list agrees with a small reference parser written the obvious
//     way, and every span it returns has first <= last within 32 bits;
//   - printing the spans back ("A" for one ID, "A:B" for a range) and parsing
//     that text gives the same spans;
//   - id_count and expand_ids agree with the spans;
//   - the whole-number reader of the other programs takes a token exactly
//     when strtoll reads all of it without overflow and it is one optional
//     sign and ASCII digits, with strtoll's value; its ID list, when it takes
//     the text, is the reference parser's read in 64 bits; and where
//     resquery_reads_whole says resquery reads the text whole, both readers
//     give the same spans.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "query/whole_id_list.h"
#include "query/id_list.h"

using resquery::entity_id;
using resquery::id_list;
using resquery::id_span;

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
    std::fprintf(stderr, "id_list_fuzz: %s (input of %zu bytes)\n", what, text.size());
    std::abort();
}

const entity_id int32_min = INT32_MIN;
const entity_id int32_max = INT32_MAX;

// The decimal reading of [begin, end) by the C library, clamped.
entity_id reference_number(const char* begin, const char* end) {
    std::string copy(begin, end);
    errno = 0;
    long long v = std::strtoll(copy.c_str(), nullptr, 10);  // LLONG_MIN/MAX on overflow
    if (v < int32_min) return int32_min;
    if (v > int32_max) return int32_max;
    return v;
}

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits on white space; "A:B" (first colon) is a range kept when A <= B,
// anything else one ID.
std::vector<id_span> reference_parse(const std::string& text) {
    std::vector<id_span> spans;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        std::size_t j = i;
        while (j < text.size() && !space(text[j])) ++j;
        if (j == i) break;
        std::string token = text.substr(i, j - i);
        std::size_t colon = token.find(':');
        const char* t = token.data();
        if (colon == std::string::npos) {
            entity_id id = reference_number(t, t + token.size());
            spans.push_back({id, id});
        } else {
            entity_id a = reference_number(t, t + colon);
            entity_id b = reference_number(t + colon + 1, t + token.size());
            if (a <= b) spans.push_back({a, b});
        }
        i = j;
    }
    return spans;
}

bool same_spans(const std::vector<id_span>& a, const std::vector<id_span>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].first != b[i].first || a[i].last != b[i].last) return false;
    return true;
}

std::string print_spans(const std::vector<id_span>& spans) {
    std::string s;
    for (const id_span& span : spans) {
        if (!s.empty()) s += ' ';
        s += std::to_string(span.first);
        if (span.last != span.first) s += ':' + std::to_string(span.last);
    }
    return s;
}

void check_next_token(const std::string& text) {
    const char* t = text.c_str();
    std::size_t length = text.size();
    std::size_t position = 0;
    for (;;) {
        std::size_t before = position;
        std::size_t end = 0;
        resquery::next_token(t, length, position, end);
        if (position < before || end < position || end > length) fail("next_token bounds", text);
        for (std::size_t k = before; k < position; ++k)
            if (!space(t[k])) fail("next_token skipped a non-space", text);
        for (std::size_t k = position; k < end; ++k)
            if (space(t[k])) fail("next_token token holds a space", text);
        if (end < length && !space(t[end])) fail("next_token stopped inside a token", text);
        if (position == end) {
            if (position != length) fail("next_token empty token before the end", text);
            return;
        }
        if (resquery::read_number(t + position, t + end) != reference_number(t + position, t + end))
            fail("read_number differs from strtoll on a token", text);
        position = end;
    }
}

// What the whole-number reader must make of [begin, end): strtoll's value
// when the text is one optional sign and ASCII digits that strtoll reads
// in full without overflow.
bool reference_whole(const char* begin, const char* end, entity_id& value) {
    std::string copy(begin, end);
    if (std::strlen(copy.c_str()) != copy.size()) return false;  // a NUL inside
    const char* p = copy.c_str();
    if (*p == '+' || *p == '-') ++p;
    if (*p == '\0') return false;
    for (const char* c = p; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    errno = 0;
    char* stop = nullptr;
    long long v = std::strtoll(copy.c_str(), &stop, 10);
    if (errno == ERANGE || *stop != '\0') return false;
    value = v;
    return true;
}

void check_whole_numbers(const std::string& raw, const std::string& text) {
    entity_id got = 0, want = 0;
    bool taken = resquery::read_whole_number(raw.data(), raw.data() + raw.size(), got) ==
                 resquery::number_problem::none;
    if (taken != reference_whole(raw.data(), raw.data() + raw.size(), want) || (taken && got != want))
        fail("read_whole_number differs from the whole strtoll", text);

    id_list whole;
    resquery::id_list_problem problem;
    if (resquery::read_whole_id_list(raw.data(), raw.size(), whole, problem)) {
        // Every token taken whole: the reference parser's spans, in 64 bits.
        std::vector<id_span> spans;
        std::size_t i = 0;
        while (i < raw.size()) {
            while (i < raw.size() && space(raw[i])) ++i;
            std::size_t j = i;
            while (j < raw.size() && !space(raw[j])) ++j;
            if (j == i) break;
            std::size_t colon = raw.find(':', i);
            entity_id a = 0, b = 0;
            bool good = colon < j ? reference_whole(&raw[i], &raw[colon], a) &&
                                        reference_whole(&raw[colon + 1], &raw[0] + j, b)
                                  : reference_whole(&raw[i], &raw[0] + j, a) && ((b = a), true);
            if (!good) fail("read_whole_id_list took a token the whole strtoll refuses", text);
            if (a <= b) spans.push_back({a, b});
            i = j;
        }
        if (!same_spans(whole.spans, spans)) fail("read_whole_id_list spans", text);
    } else if (problem.token.empty() || raw.find(problem.token) == std::string::npos) {
        fail("read_whole_id_list refused without naming a token of the text", text);
    }

    std::string why;
    if (resquery::resquery_reads_whole("1", text.c_str(), why)) {
        id_list again;
        if (!resquery::read_whole_id_list(text.data(), text.size(), again, problem) ||
            !same_spans(again.spans, resquery::parse_id_list(text.c_str()).spans))
            fail("resquery_reads_whole, but the readers differ", text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bounded reader sees every byte, NULs included; the NUL-terminated
    // readers see the text up to the first NUL.
    const char* bytes = reinterpret_cast<const char*>(data);
    std::string raw(bytes, size);
    std::string text(raw.c_str());

    if (resquery::read_number(raw.data(), raw.data() + raw.size()) !=
        reference_number(raw.data(), raw.data() + raw.size()))
        fail("read_number differs from strtoll", text);
    if (resquery::read_number(text.c_str()) != reference_number(text.data(), text.data() + text.size()))
        fail("read_number (NUL-terminated) differs from strtoll", text);

    check_next_token(text);
    check_whole_numbers(raw, text);

    id_list ids = resquery::parse_id_list(text.c_str());
    std::uint64_t count = 0;
    for (const id_span& span : ids.spans) {
        if (span.first > span.last) fail("span with first > last", text);
        if (span.first < int32_min || span.last > int32_max) fail("ID outside 32 bits", text);
        count += static_cast<std::uint64_t>(span.last - span.first) + 1;
    }
    if (!same_spans(ids.spans, reference_parse(text))) fail("differs from the reference parser", text);
    if (resquery::id_count(ids) != count) fail("id_count", text);

    std::string printed = print_spans(ids.spans);
    if (!same_spans(resquery::parse_id_list(printed.c_str()).spans, ids.spans))
        fail("printed spans do not parse back", text);

    if (count <= 4096) {
        std::vector<entity_id> expanded = resquery::expand_ids(ids);
        if (expanded.size() != count) fail("expand_ids size", text);
        std::size_t k = 0;
        for (const id_span& span : ids.spans)
            for (entity_id id = span.first; id <= span.last; ++id)
                if (expanded[k++] != id) fail("expand_ids order", text);
    }
    return 0;
}
