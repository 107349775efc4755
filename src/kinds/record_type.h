// The record type of a result dataset as the file itself stores it: a
// compound of fixed-size fields, read from the dataset's stored type, for
// results past the four kinds whose record types are compiled in.
//
// A readable type is described by its fields in the packed native layout:
// the fields in the stored member order, one after another with no gaps,
// every number in native byte order. The library converts the stored records
// to that layout on read (`memory_type`), whatever their byte order or gaps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <hdf5.h>

#include "base/entity_id.h"
#include "base/handle.h"
#include "base/status.h"

namespace resquery {

// The largest record, stored or packed, that a result read from the file's
// type may have.
const std::size_t max_kind_record_bytes = 65536;

enum class value_kind : char {
    signed_integer,    // 1, 2, 4 or 8 bytes, two's complement
    unsigned_integer,  // 1, 2, 4 or 8 bytes
    real,              // IEEE 754 binary32 (4 bytes) or binary64 (8 bytes)
    text,              // a fixed-length string of `size` bytes
};

// One field of the packed native record: `count` elements of `size` bytes
// of one kind, starting at `offset`. An array member keeps its dimensions
// in `dims` (empty for a scalar field); `count` is their product.
struct kind_field {
    std::string name;        // as the file has it
    std::size_t offset = 0;  // in the packed native record
    value_kind kind = value_kind::signed_integer;
    unsigned size = 0;   // bytes of one element
    unsigned count = 1;  // elements
    std::vector<hsize_t> dims;
    // The name as the report's header shows it, as JSON gives it
    // ("NAME":, escaped) and as CSV's header gives it (quoted when needed),
    // made once so that formatting a record writes them without work.
    std::string json_key;
    std::string csv_name;
};

struct record_type {
    std::vector<kind_field> fields;  // the key first
    std::size_t size = 0;            // bytes of a packed native record
    std::size_t stored_size = 0;     // bytes of a stored record
    // A packed native compound of the fields, for H5Dread.
    type_handle memory_type;
    // The stored records are already in the packed native layout (the
    // library's H5Tequal of the two types): their bytes can be taken as
    // they are, by pread or from inflated chunks, with no conversion.
    bool stored_native = false;
    // The longest line, with its line feed, that format_kind_line,
    // put_kind_csv_fields and put_kind_json_fields can write for a record,
    // including the room put_g may use past its end.
    std::size_t text_line_bound = 0;
    std::size_t csv_line_bound = 0;
    std::size_t json_line_bound = 0;

    const kind_field& key() const { return fields.front(); }
    // The key's values need check_keys before they are used: an unsigned
    // 64-bit key may hold values above the signed range of the IDs.
    bool key_needs_check() const {
        return key().kind == value_kind::unsigned_integer && key().size == 8;
    }
};

// Decides whether the tool can read records of the stored type `stored` (a
// dataset's type) and describes them in `type`. Fails with type_unreadable,
// its reason in `detail` (one line, no line feed), when the type is not a
// compound, has no fields, has a field that is variable-length, a nested
// compound, an array of arrays, an enumeration, a bit field, an opaque
// value, a reference, a time or an integer or real of another form, when
// its first field is not an integer (the key), or when a record is larger
// than max_kind_record_bytes; with library_failed when a library call fails.
// `path` is the caller's to set.
[[nodiscard]] status read_record_type(hid_t stored, record_type& type);

// The records of `type` as the read path holds them: the key an 8-byte
// integer at offset 0, so that every search reads its key the one way it
// reads the four kinds'. A key of 1, 2 or 4 bytes is widened to a signed
// 8-byte integer (which holds every value of it, so its texts do not
// change) and the other fields move up; an 8-byte key stays as it is. The
// library converts the stored records to `read`'s memory type. Fails with
// library_failed.
[[nodiscard]] status widen_key(const record_type& type, record_type& read);

// Gives `n` records of widen_key(type) at `records` back the layout of
// `type` itself, in place: each key at its own width (a value it holds, as
// the widened key came from it), the other fields' bytes as they are, the
// records one after another in type.size bytes. Does nothing for an 8-byte
// key, whose records the read path holds as they are.
void narrow_keys(const record_type& type, unsigned char* records, std::size_t n);

// The value of the first element of an integer field at `record`, widened: an
// unsigned 64-bit value as its bits.
inline entity_id integer_value(const kind_field& field, const unsigned char* record) {
    const bool is_signed = field.kind == value_kind::signed_integer;
    switch (field.size) {
        case 1: {
            std::uint8_t v;
            std::memcpy(&v, record, 1);
            return is_signed ? static_cast<entity_id>(static_cast<std::int8_t>(v)) : v;
        }
        case 2: {
            std::uint16_t v;
            std::memcpy(&v, record, 2);
            return is_signed ? static_cast<entity_id>(static_cast<std::int16_t>(v)) : v;
        }
        case 4: {
            std::uint32_t v;
            std::memcpy(&v, record, 4);
            return is_signed ? static_cast<entity_id>(static_cast<std::int32_t>(v)) : v;
        }
        default: {
            std::uint64_t v;
            std::memcpy(&v, record, 8);
            return static_cast<entity_id>(v);
        }
    }
}

// The key of a packed native record, as the searches take it. For an
// unsigned 64-bit key, its bits; check_keys tells whether they are in range.
inline entity_id record_key(const record_type& type, const unsigned char* record) {
    return integer_value(type.fields.front(), record);
}

// Whether the keys of `n` packed native records at `records` are IDs: for
// an unsigned 64-bit key, that none is above the signed range; success for
// every other key. Fails with key_out_of_range, saying the field and the
// first value found above it in `detail`; `path` is the caller's to set.
[[nodiscard]] status check_keys(const record_type& type, const unsigned char* records,
                                std::size_t n);

// The type's fields as a short text, as resquery-info lists them:
// "ID int32, VX float32, T string(8), F float64[2,3]".
std::string describe_fields(const record_type& type);

// The name of one element's type: "int8" ... "int64", "uint8" ... "uint64",
// "float32", "float64", "string(N)".
std::string element_type_name(const kind_field& field);

// One element's type as numpy's array protocol writes it, in native byte
// order: "<i4", "<u8", "<f4", "|S8" (on a little-endian machine); with the
// field's dims this is the field of the record's native numpy dtype.
std::string numpy_type_code(const kind_field& field);

}  // namespace resquery
