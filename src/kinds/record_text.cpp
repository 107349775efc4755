// The report's lines and the CSV and JSON fields of records of a type read
// from the file.
#include "kinds/record_text.h"

#include <cstdint>
#include <cstring>

#include "text/format.h"
#include "text/value_text.h"

namespace resquery {

namespace {

// Turns packed native records into report lines, CSV fields and JSON members, and builds the
// report and CSV header lines to match. A line function walks type.fields and hands each field to
// put_elements, which picks a loader and a writer by kind and size and lets put_run apply them to
// the elements in turn. The write pointer passes through all of them, each returning the end of
// what it wrote. load copies with memcpy because a field of a packed record may lie at an
// unaligned address. The CSV and JSON functions take names already escaped from csv_name and
// json_key, so those must be filled in first.
template <class T>
inline T load(const unsigned char* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline const char* text_at(const unsigned char* at) { return reinterpret_cast<const char*>(at); }

enum class form { report, csv, json };

// One real in one of the three forms.
template <form F, class Real>
inline char* put_real(char* p, Real v) {
    // Only the report widens a 4-byte real to double. CSV and JSON pass it on in its own width, so
    // the shortest exact text of 0.1f can be 0.1 and not the longer digits of its double value.
    if (F == form::report) return put_g(p, static_cast<double>(v));
    if (F == form::csv) return put_csv_real(p, v);
    return put_json_real(p, v);
}

// The `count` elements of one type at `at`, `separator` between them.
template <form F, class Load, class Put>
inline char* put_run(char* p, const unsigned char* at, unsigned count, unsigned size,
                     char separator, Load&& load_one, Put&& put_one) {
    // The first element is written before the loop and without a test, so `count` must be at least
    // 1; read_field refuses arrays with a zero dimension. Separators then go only between
    // elements.
    p = put_one(p, load_one(at));
    for (unsigned i = 1; i < count; ++i) {
        at += size;
        *p++ = separator;
        p = put_one(p, load_one(at));
    }
    return p;
}

// The elements of `field` in record `record`, `separator` between them: the
// kind is looked at once per field, not per element.
template <form F>
inline char* put_elements(char* p, const kind_field& field, const unsigned char* record,
                          char separator, bool on_terminal) {
    const unsigned char* at = record + field.offset;
    const unsigned n = field.count, size = field.size;
    auto put_signed = [](char* q, std::int64_t v) { return put_i64(q, v); };
    auto put_unsigned = [](char* q, std::uint64_t v) { return put_u64(q, v); };
    switch (field.kind) {
        case value_kind::signed_integer:
            switch (size) {
                case 1: return put_run<F>(p, at, n, 1, separator, load<std::int8_t>, put_signed);
                case 2: return put_run<F>(p, at, n, 2, separator, load<std::int16_t>, put_signed);
                case 4: return put_run<F>(p, at, n, 4, separator, load<std::int32_t>, put_signed);
                // Any size other than 1, 2 or 4 is read as 8 bytes. That holds because
                // read_element accepts integers of 1, 2, 4 and 8 bytes only.
                default: return put_run<F>(p, at, n, 8, separator, load<std::int64_t>, put_signed);
            }
        case value_kind::unsigned_integer:
            switch (size) {
                case 1: return put_run<F>(p, at, n, 1, separator, load<std::uint8_t>, put_unsigned);
                case 2: return put_run<F>(p, at, n, 2, separator, load<std::uint16_t>, put_unsigned);
                case 4: return put_run<F>(p, at, n, 4, separator, load<std::uint32_t>, put_unsigned);
                default: return put_run<F>(p, at, n, 8, separator, load<std::uint64_t>, put_unsigned);
            }
        case value_kind::real:
            if (size == 4)
                return put_run<F>(p, at, n, 4, separator,
                                  [](const unsigned char* x) { return load<float>(x); },
                                  [](char* q, float v) { return put_real<F>(q, v); });
            return put_run<F>(p, at, n, 8, separator,
                              [](const unsigned char* x) { return load<double>(x); },
                              [](char* q, double v) { return put_real<F>(q, v); });
        case value_kind::text:
            return put_run<F>(p, at, n, size, separator,
                              [](const unsigned char* x) { return x; },
                              [size, on_terminal](char* q, const unsigned char* x) {
                                  const char* t = text_at(x);
                                  // A stored text may fill its whole field with no NUL, so its
                                  // length is found within `size` bytes and passed along
                                  // explicitly.
                                  std::size_t length = stored_text_length(t, size);
                                  if (F == form::report)
                                      return put_shown_text(q, t, length, on_terminal);
                                  if (F == form::csv) return put_csv_text(q, t, length, on_terminal);
                                  return put_json_text(q, t, length);
                              });
    }
    return p;
}

}  // namespace

std::string kind_header(const record_type& type, bool on_terminal) {
    std::string s;
    for (const kind_field& field : type.fields) {
        if (!s.empty()) s += ", ";
        std::size_t at = s.size();
        s += field.name;
        // Overwrites the copy just appended, taking the original name as input. The returned end
        // is ignored, so this relies on the shown text being exactly as long as the name.
        if (on_terminal) put_shown_text(&s[at], field.name.data(), field.name.size(), true);
    }
    s += '\n';
    return s;
}

char* format_kind_line(char* p, const record_type& type, const unsigned char* record,
                       bool on_terminal) {
    bool first = true;
    for (const kind_field& field : type.fields) {
        if (!first) {
            std::memcpy(p, ", ", 2);
            p += 2;
        }
        first = false;
        p = put_elements<form::report>(p, field, record, ' ', on_terminal);
    }
    *p++ = '\n';
    return p;
}

char* put_kind_csv_fields(char* p, const record_type& type, const unsigned char* record,
                          bool on_terminal) {
    bool first = true;
    for (const kind_field& field : type.fields) {
        if (!first) *p++ = ',';
        first = false;
        // The separator between elements is the same comma as between fields, so an array of 3
        // fills three columns, matching the NAME_0 to NAME_2 that kind_csv_header writes.
        p = put_elements<form::csv>(p, field, record, ',', on_terminal);
    }
    *p++ = '\n';
    return p;
}

char* put_kind_json_fields(char* p, const record_type& type, const unsigned char* record) {
    bool first = true;
    for (const kind_field& field : type.fields) {
        if (!first) *p++ = ',';
        first = false;
        std::memcpy(p, field.json_key.data(), field.json_key.size());
        p += field.json_key.size();
        // Brackets depend on the field having dimensions, not on its count: an array of one
        // element is still written as a list, [5], while a plain field gives 5. A 2 by 3 array
        // becomes one flat list of six.
        const bool array = !field.dims.empty();
        if (array) *p++ = '[';
        p = put_elements<form::json>(p, field, record, ',', false);
        if (array) *p++ = ']';
    }
    *p++ = '}';
    *p++ = '\n';
    return p;
}

std::string kind_csv_header(const record_type& type) {
    std::string s = "domain,kind";
    for (const kind_field& field : type.fields) {
        if (field.dims.empty()) {
            s += ',';
            s += field.csv_name;
            continue;
        }
        // Numbered from 0 in C order, as the four kinds' arrays are
        // (VALUES_0 ... VALUES_5); a name that needs quotes keeps them
        // around the whole column name.
        const bool quoted_name = !field.csv_name.empty() && field.csv_name[0] == '"';
        for (unsigned i = 0; i < field.count; ++i) {
            s += ',';
            // The closing quote is dropped, the number added and the quote put back: "a,b" becomes
            // "a,b_0". Quotes doubled inside the name stay as they are.
            if (quoted_name) {
                s.append(field.csv_name, 0, field.csv_name.size() - 1);
                s += '_' + std::to_string(i) + '"';
            } else {
                s += field.csv_name + '_' + std::to_string(i);
            }
        }
    }
    s += '\n';
    return s;
}

}  // namespace resquery
