// The four result kinds, in one table: how `result_type` selects each, its
// canonical result name, its record type and layout, and its report header.
// Everything that needs the list of kinds takes it from here.
#pragma once

#include <cstddef>
#include <string>

#include "records/records.h"

namespace resquery {

struct record_type;

struct result_kind_info {
    result_kind kind;
    const char* selector;        // substring searched in result_type
    const char* canonical_name;  // e.g. "NODAL/DISPLACEMENT"
    const char* short_name;      // e.g. "displacement", for options of the companion programs
    const record_layout* layout;
    const char* header;          // the report's header line
    // A kind read from the file's own record type (file_access/file_kind.h): its
    // records as the read path holds them, in `layout`'s size; its texts are
    // made from it. nullptr for the four kinds.
    const record_type* file_type;
};

const std::size_t result_kind_count = 4;

// In the order the selectors are tried: complex displacement, displacement,
// QUAD_CN, QUAD4. Every text that contains "DISPLACEMENT_CPLX" also contains
// "DISPLACEMENT", so the order decides between the first two.
extern const result_kind_info result_kinds[result_kind_count];

// The entry of one of the four kinds.
const result_kind_info& kind_info(result_kind kind);

// The first kind whose selector occurs anywhere in `result_type`
// (case-sensitive), or nullptr.
const result_kind_info* select_result_kind(const char* result_type);

// The kind whose canonical name is `name`, given with or without the
// "/KORVELD/RESULT/" prefix; nullptr for any other name.
const result_kind_info* find_result_kind(const std::string& name);

// The kind whose short name is `name`, or nullptr.
const result_kind_info* find_result_kind_by_short_name(const std::string& name);

// Calls `f(R{})` with a value-initialised record of the kind's type, so that
// one generic procedure serves every kind: the only place that maps a kind to
// its record type.
template <class F>
decltype(auto) with_record_type(result_kind kind, F&& f) {
    switch (kind) {
        case result_kind::displacement_cplx:
            return f(displacement_cplx_record{});
        case result_kind::displacement:
            return f(displacement_record{});
        case result_kind::quad_cn:
            return f(quad_cn_stress_record{});
        case result_kind::quad4:
            break;
        case result_kind::from_file:
            // Never asked: every use of a kind read from the file goes by
            // its file_type first. Its records are no compiled type.
            break;
    }
    return f(quad4_stress_record{});
}

// The table entry of a record type.
template <class R>
const result_kind_info& kind_of() {
    return kind_info(record_traits<R>::kind);
}

}  // namespace resquery
