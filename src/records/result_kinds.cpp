// The table of the four result kinds and its look-ups by name.
#include "records/result_kinds.h"

#include <cstring>

namespace resquery {

// Holds one row per result kind, and the functions below scan it from the top, by kind, by
// selector substring or by exact name. Only the selector search depends on the row order. Rows
// point at the static layouts of record_traits, so returned pointers and references stay valid for
// the whole run.
const result_kind_info result_kinds[result_kind_count] = {
    {result_kind::displacement_cplx, "DISPLACEMENT_CPLX", "NODAL/DISPLACEMENT_CPLX", "cplx",
     &record_traits<displacement_cplx_record>::layout, "ID, VALUE_RE, VALUE_IM, DOMAIN\n", nullptr},
    {result_kind::displacement, "DISPLACEMENT", "NODAL/DISPLACEMENT", "displacement",
     &record_traits<displacement_record>::layout, "ID, VALUES, DOMAIN\n", nullptr},
    {result_kind::quad_cn, "QUAD_CN", "ELEMENTAL/STRESS/QUAD_CN", "quad_cn",
     &record_traits<quad_cn_stress_record>::layout,
     "EID, TERM, GRID, FID1, X1, Y1, TXY1, FID2, X2, Y2, TXY2, DOMAIN_ID\n", nullptr},
    {result_kind::quad4, "QUAD4", "ELEMENTAL/STRESS/QUAD4", "quad4",
     &record_traits<quad4_stress_record>::layout,
     "EID, FID1, X1, Y1, XY1, FID2, X2, Y2, XY2, DOMAIN_ID\n", nullptr},
};

// Matches on the `kind` member, not on the position, so the rows need not follow the order of the
// enum.
const result_kind_info& kind_info(result_kind kind) {
    for (const result_kind_info& k : result_kinds)
        if (k.kind == kind) return k;
    // Not reached: each of the four has an entry, and from_file is never asked.
    return result_kinds[0];
}

// "NODAL/DISPLACEMENT" fails the first row's "DISPLACEMENT_CPLX" and takes the second.
const result_kind_info* select_result_kind(const char* result_type) {
    for (const result_kind_info& k : result_kinds)
        if (std::strstr(result_type, k.selector) != nullptr) return &k;
    return nullptr;
}

const result_kind_info* find_result_kind(const std::string& name) {
    static const char root[] = "/KORVELD/RESULT/";
    const std::size_t root_length = sizeof root - 1;
    // The prefix is 16 characters. A shorter name is simply unequal to it, and `from` never passes
    // the name's end, so the compare below cannot throw; the bare prefix leaves an empty rest,
    // which matches no row.
    std::size_t from = name.compare(0, root_length, root) == 0 ? root_length : 0;
    for (const result_kind_info& k : result_kinds)
        if (name.compare(from, std::string::npos, k.canonical_name) == 0) return &k;
    return nullptr;
}

const result_kind_info* find_result_kind_by_short_name(const std::string& name) {
    for (const result_kind_info& k : result_kinds)
        if (name == k.short_name) return &k;
    return nullptr;
}

}  // namespace resquery
