// Plain descriptions of fixed-layout records, shared by the reader, the record
// types and the fixture writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/entity_id.h"

namespace resquery {

// The largest record a dataset may have to be read at all.
const std::size_t max_record_bytes = 4096;

// The kinds of 8-byte element a record is built from.
enum class atom_kind : char { integer = 'i', real = 'r', text = 't' };

// One field of a record: `count` consecutive 8-byte elements of one kind,
// starting at `offset` (count > 1 for array members such as VALUES[6]).
struct field_layout {
    const char* name;
    std::size_t offset;
    atom_kind kind;
    unsigned count;
};

struct record_layout {
    const char* type_name;
    std::size_t size;
    const field_layout* fields;
    unsigned field_count;
};

// Specialised once per record type with:
//   static entity_id key(const R&);      the field the searches key on
//   static const record_layout layout;   the stored compound layout
template <class R>
struct record_traits;

}  // namespace resquery
