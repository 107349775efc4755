// The report's lines and the CSV and JSON fields of records of a type read
// from the file.
#include "kinds/record_text.h"

#include <cstdint>
#include <cstring>

#include "query/format.h"
#include "query/value_text.h"

namespace resquery {

namespace {

template <class T>
inline T load(const unsigned char* at) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

inline std::int64_t signed_at(const unsigned char* at, unsigned size) {
    switch (size) {
        case 1: return load<std::int8_t>(at);
        case 2: return load<std::int16_t>(at);
        case 4: return load<std::int32_t>(at);
        default: return load<std::int64_t>(at);
    }
}

inline std::uint64_t unsigned_at(const unsigned char* at, unsigned size) {
    switch (size) {
        case 1: return load<std::uint8_t>(at);
        case 2: return load<std::uint16_t>(at);
        case 4: return load<std::uint32_t>(at);
        default: return load<std::uint64_t>(at);
    }
}

inline const char* text_at(const unsigned char* at) { return reinterpret_cast<const char*>(at); }

enum class form { report, csv, json };

// Element `at` of `field` in one of the three forms.
template <form F>
inline char* put_element(char* p, const kind_field& field, const unsigned char* at,
                         bool on_terminal) {
    switch (field.kind) {
        case value_kind::signed_integer: return put_i64(p, signed_at(at, field.size));
        case value_kind::unsigned_integer: return put_u64(p, unsigned_at(at, field.size));
        case value_kind::real:
            if (F == form::report)
                return put_g(p, field.size == 4 ? static_cast<double>(load<float>(at))
                                                : load<double>(at));
            if (field.size == 4)
                return F == form::csv ? put_csv_real(p, load<float>(at))
                                      : put_json_real(p, load<float>(at));
            return F == form::csv ? put_csv_real(p, load<double>(at))
                                  : put_json_real(p, load<double>(at));
        case value_kind::text: {
            std::size_t n = stored_text_length(text_at(at), field.size);
            if (F == form::report) return put_shown_text(p, text_at(at), n, on_terminal);
            if (F == form::csv) return put_csv_text(p, text_at(at), n, on_terminal);
            return put_json_text(p, text_at(at), n);
        }
    }
    return p;
}

// The elements of `field` in record `record`, `separator` between them.
template <form F>
inline char* put_elements(char* p, const kind_field& field, const unsigned char* record,
                          char separator, bool on_terminal) {
    const unsigned char* at = record + field.offset;
    p = put_element<F>(p, field, at, on_terminal);
    for (unsigned i = 1; i < field.count; ++i) {
        at += field.size;
        *p++ = separator;
        p = put_element<F>(p, field, at, on_terminal);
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
