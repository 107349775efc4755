// The record types of a result file, byte for byte the stored compound
// records of its datasets: 8-byte elements in native byte order, no gaps, the
// key first. The index record, and the four result records.
#pragma once

#include <cstddef>

#include "records/record_layout.h"

namespace resquery {

// One row of an index dataset: where a domain's rows lie in its result
// dataset (zero-based first row, number of rows).
struct index_record {
    entity_id DOMAIN_ID;
    // Counted from 0, unlike the report's row range, which counts from 1.
    entity_id ROW_OFFSET;
    // The domain's rows are ROW_OFFSET up to but not including ROW_OFFSET + ROW_COUNT: offset 10
    // and count 5 mean rows 10 to 14.
    entity_id ROW_COUNT;
};

// Three 8-byte elements. Together with the offsets below, this stops the build if entity_id
// changes size or padding appears, since either would shift the members away from the stored
// bytes.
static_assert(sizeof(index_record) == 24, "index_record is 24 bytes");
static_assert(offsetof(index_record, DOMAIN_ID) == 0, "DOMAIN_ID offset");
static_assert(offsetof(index_record, ROW_OFFSET) == 8, "ROW_OFFSET offset");
static_assert(offsetof(index_record, ROW_COUNT) == 16, "ROW_COUNT offset");

// Declared ahead of the traits because the constexpr layout below stores the array's address. The
// extern also gives the const array external linkage, so the definition in records.cpp is the one
// every includer refers to.
extern const field_layout index_record_fields[3];

// Unlike the result records' traits, this one has no `kind`: an index record is no result kind, so
// kind_of<index_record>() does not compile.
template <>
struct record_traits<index_record> {
    static entity_id key(const index_record& r) { return r.DOMAIN_ID; }
    static constexpr record_layout layout{"index_record", sizeof(index_record),
                                          index_record_fields, 3};
};

// The four result kinds; their table is in records/result_kinds.h. `from_file`
// is a kind read from the file's own record type (kinds/file_kind.h), with
// no compiled record type and no entry in the table.
enum class result_kind { displacement_cplx, displacement, quad_cn, quad4, from_file };

// Eight elements, 64 bytes: the key, six reals, then the domain. VALUES[i] lies at byte 8 + 8 * i.
struct displacement_record {
    entity_id ID;
    double VALUES[6];
    entity_id DOMAIN_ID;
};

// Fourteen elements, 112 bytes. The two arrays are stored whole, one after the other and not
// interleaved: VALUE_RE[i] is at byte 8 + 8 * i and VALUE_IM[i] at 56 + 8 * i, so the two values
// of one index are 48 bytes apart.
struct displacement_cplx_record {
    entity_id ID;
    double VALUE_RE[6];
    double VALUE_IM[6];
    entity_id DOMAIN_ID;
};

// Ten single elements, 80 bytes. Eight neighbours share the type double, so swapping two of them
// would still compile and keep the size; only the offset checks below notice it.
struct quad4_stress_record {
    entity_id EID;
    double FID1;
    double X1;
    double Y1;
    double XY1;
    double FID2;
    double X2;
    double Y2;
    double XY2;
    entity_id DOMAIN_ID;
};

// Forty-eight elements, 384 bytes. Each array of five is stored whole before the next begins, so
// one index is spread over the record: X1[2] is at byte 96 + 16 = 112 and Y1[2] at 136 + 16 = 152.
struct quad_cn_stress_record {
    entity_id EID;
    // A text of eight characters leaves no room for a terminating null, so reads must be bounded
    // by the 8 bytes; as a C string it could run on into GRID.
    char TERM[8];
    entity_id GRID[5];
    double FID1[5];
    double X1[5];
    double Y1[5];
    double TXY1[5];
    double FID2[5];
    double X2[5];
    double Y2[5];
    double TXY2[5];
    entity_id DOMAIN_ID;
};

// Together with the 8-byte entity_id, this makes every member a multiple of 8 bytes, which is why
// the records below have no gaps.
static_assert(sizeof(double) == 8, "reals are IEEE 754 doubles of 8 bytes");

// For each record the size check rules out padding at the end, and the offset checks catch members
// that were reordered or resized.
static_assert(sizeof(displacement_record) == 64, "displacement_record size");
static_assert(offsetof(displacement_record, ID) == 0, "ID offset");
static_assert(offsetof(displacement_record, VALUES) == 8, "VALUES offset");
static_assert(offsetof(displacement_record, DOMAIN_ID) == 56, "DOMAIN_ID offset");

static_assert(sizeof(displacement_cplx_record) == 112, "displacement_cplx_record size");
static_assert(offsetof(displacement_cplx_record, ID) == 0, "ID offset");
static_assert(offsetof(displacement_cplx_record, VALUE_RE) == 8, "VALUE_RE offset");
static_assert(offsetof(displacement_cplx_record, VALUE_IM) == 56, "VALUE_IM offset");
static_assert(offsetof(displacement_cplx_record, DOMAIN_ID) == 104, "DOMAIN_ID offset");

static_assert(sizeof(quad4_stress_record) == 80, "quad4_stress_record size");
static_assert(offsetof(quad4_stress_record, EID) == 0, "EID offset");
static_assert(offsetof(quad4_stress_record, FID1) == 8, "FID1 offset");
static_assert(offsetof(quad4_stress_record, X1) == 16, "X1 offset");
static_assert(offsetof(quad4_stress_record, Y1) == 24, "Y1 offset");
static_assert(offsetof(quad4_stress_record, XY1) == 32, "XY1 offset");
static_assert(offsetof(quad4_stress_record, FID2) == 40, "FID2 offset");
static_assert(offsetof(quad4_stress_record, X2) == 48, "X2 offset");
static_assert(offsetof(quad4_stress_record, Y2) == 56, "Y2 offset");
static_assert(offsetof(quad4_stress_record, XY2) == 64, "XY2 offset");
static_assert(offsetof(quad4_stress_record, DOMAIN_ID) == 72, "DOMAIN_ID offset");

static_assert(sizeof(quad_cn_stress_record) == 384, "quad_cn_stress_record size");
static_assert(offsetof(quad_cn_stress_record, EID) == 0, "EID offset");
static_assert(offsetof(quad_cn_stress_record, TERM) == 8, "TERM offset");
static_assert(offsetof(quad_cn_stress_record, GRID) == 16, "GRID offset");
static_assert(offsetof(quad_cn_stress_record, FID1) == 56, "FID1 offset");
static_assert(offsetof(quad_cn_stress_record, X1) == 96, "X1 offset");
static_assert(offsetof(quad_cn_stress_record, Y1) == 136, "Y1 offset");
static_assert(offsetof(quad_cn_stress_record, TXY1) == 176, "TXY1 offset");
static_assert(offsetof(quad_cn_stress_record, FID2) == 216, "FID2 offset");
static_assert(offsetof(quad_cn_stress_record, X2) == 256, "X2 offset");
static_assert(offsetof(quad_cn_stress_record, Y2) == 296, "Y2 offset");
static_assert(offsetof(quad_cn_stress_record, TXY2) == 336, "TXY2 offset");
static_assert(offsetof(quad_cn_stress_record, DOMAIN_ID) == 376, "DOMAIN_ID offset");

// The bounds are part of the types, so a definition in records.cpp with another length fails to
// compile. The field counts in the layouts below are separate numbers and must be changed along
// with them.
extern const field_layout displacement_record_fields[3];
extern const field_layout displacement_cplx_record_fields[4];
extern const field_layout quad4_stress_record_fields[10];
extern const field_layout quad_cn_stress_record_fields[12];

// `kind` leads from the record type to its table entry through kind_of; with_record_type goes the
// other way, and the two must agree.
template <>
struct record_traits<displacement_record> {
    static constexpr result_kind kind = result_kind::displacement;
    static entity_id key(const displacement_record& r) { return r.ID; }
    static constexpr record_layout layout{"displacement_record", sizeof(displacement_record),
                                          displacement_record_fields, 3};
};

template <>
struct record_traits<displacement_cplx_record> {
    static constexpr result_kind kind = result_kind::displacement_cplx;
    static entity_id key(const displacement_cplx_record& r) { return r.ID; }
    static constexpr record_layout layout{"displacement_cplx_record",
                                          sizeof(displacement_cplx_record),
                                          displacement_cplx_record_fields, 4};
};

template <>
struct record_traits<quad4_stress_record> {
    static constexpr result_kind kind = result_kind::quad4;
    // The search key is EID here and in the quad_cn record, but ID in the displacement records;
    // generic code calls key() and need not know which.
    static entity_id key(const quad4_stress_record& r) { return r.EID; }
    static constexpr record_layout layout{"quad4_stress_record", sizeof(quad4_stress_record),
                                          quad4_stress_record_fields, 10};
};

template <>
struct record_traits<quad_cn_stress_record> {
    static constexpr result_kind kind = result_kind::quad_cn;
    static entity_id key(const quad_cn_stress_record& r) { return r.EID; }
    static constexpr record_layout layout{"quad_cn_stress_record",
                                          sizeof(quad_cn_stress_record),
                                          quad_cn_stress_record_fields, 12};
};

}  // namespace resquery
