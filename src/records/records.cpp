// The field layouts of the index record and of the four result records.
#include "records/records.h"

namespace resquery {

// Spells out each record type's members as data, so that code handed a record_layout can walk a
// record without knowing its C++ type. The macro takes name and offset from the member itself,
// while kind and count are written by hand and must follow the declaration:
// FIELD(displacement_record, VALUES, real, 6) becomes {"VALUES", 8, atom_kind::real, 6}. The
// arrays reach other code through the layout of each record_traits in records.h, which repeats
// their lengths.
#define FIELD(R, F, KIND, COUNT) {#F, offsetof(R, F), atom_kind::KIND, COUNT}

const field_layout index_record_fields[3] = {
    FIELD(index_record, DOMAIN_ID, integer, 1),
    FIELD(index_record, ROW_OFFSET, integer, 1),
    FIELD(index_record, ROW_COUNT, integer, 1),
};

const field_layout displacement_record_fields[3] = {
    FIELD(displacement_record, ID, integer, 1),
    FIELD(displacement_record, VALUES, real, 6),
    FIELD(displacement_record, DOMAIN_ID, integer, 1),
};

const field_layout displacement_cplx_record_fields[4] = {
    FIELD(displacement_cplx_record, ID, integer, 1),
    FIELD(displacement_cplx_record, VALUE_RE, real, 6),
    FIELD(displacement_cplx_record, VALUE_IM, real, 6),
    FIELD(displacement_cplx_record, DOMAIN_ID, integer, 1),
};

const field_layout quad4_stress_record_fields[10] = {
    FIELD(quad4_stress_record, EID, integer, 1),  FIELD(quad4_stress_record, FID1, real, 1),
    FIELD(quad4_stress_record, X1, real, 1),      FIELD(quad4_stress_record, Y1, real, 1),
    FIELD(quad4_stress_record, XY1, real, 1),     FIELD(quad4_stress_record, FID2, real, 1),
    FIELD(quad4_stress_record, X2, real, 1),      FIELD(quad4_stress_record, Y2, real, 1),
    FIELD(quad4_stress_record, XY2, real, 1),     FIELD(quad4_stress_record, DOMAIN_ID, integer, 1),
};

// TERM counts as one text element because its eight characters fill a single 8-byte element. The
// counts add up to 1 + 1 + 5 + 8 * 5 + 1 = 48 elements, the 384 bytes of the record.
const field_layout quad_cn_stress_record_fields[12] = {
    FIELD(quad_cn_stress_record, EID, integer, 1),
    FIELD(quad_cn_stress_record, TERM, text, 1),
    FIELD(quad_cn_stress_record, GRID, integer, 5),
    FIELD(quad_cn_stress_record, FID1, real, 5),
    FIELD(quad_cn_stress_record, X1, real, 5),
    FIELD(quad_cn_stress_record, Y1, real, 5),
    FIELD(quad_cn_stress_record, TXY1, real, 5),
    FIELD(quad_cn_stress_record, FID2, real, 5),
    FIELD(quad_cn_stress_record, X2, real, 5),
    FIELD(quad_cn_stress_record, Y2, real, 5),
    FIELD(quad_cn_stress_record, TXY2, real, 5),
    FIELD(quad_cn_stress_record, DOMAIN_ID, integer, 1),
};

#undef FIELD

}  // namespace resquery
