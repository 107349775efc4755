// The record type read from a stored type: which types are read and how
// they are described, and the reason given for each that is not.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "kinds/record_type.h"

using namespace resquery;

namespace {

// Tests how a stored HDF5 type becomes a record_type, and how keys are then read, checked and
// narrowed. Most types come from short descriptions: '>' marks big-endian, "+4" a gap of four
// bytes, and brackets an array. The types that are refused for finer reasons are built by hand
// with HDF5 calls. Each test reads the type first, then compares its fields, reason or key bytes
// with a table.
type_handle described(const std::string& description) {
    fixture::described_type type;
    EXPECT_TRUE(fixture::parse_description(description, type)) << description;
    return fixture::make_described_type(type, true);
}

// One type that must be read, with what the reader should make of it; offsets are those in the
// packed native record, not in the file.
struct readable_case {
    const char* description;
    const char* fields;  // describe_fields
    std::size_t size;    // packed native
    std::vector<std::size_t> offsets;
    bool stored_native;  // stored as the packed native record
};

// Gaps and byte order affect only the stored form. The second case packs to 8 + 24 + 2 + 2 + 4 =
// 40 bytes in native order, whatever the file holds, and is therefore not stored_native.
TEST(RecordType, ReadsEveryFieldKindInEitherByteOrder) {
    const readable_case cases[] = {
        {"ID:i4 VX:f4 VY:f4", "ID int32, VX float32, VY float32", 12, {0, 4, 8}, true},
        {"ID:>i8 +4 A:>f8[3] FLAGS:>u2 LEVEL:<i2 G:>f4", "ID int64, A float64[3], FLAGS uint16, "
         "LEVEL int16, G float32", 40, {0, 8, 32, 34, 36}, false},
        {"K:u1 T:s3 N:i1 F:f8[2,3]", "K uint8, T string(3), N int8, F float64[2,3]", 53,
         {0, 1, 4, 5}, true},
        {"EID:u8 E:f8", "EID uint64, E float64", 16, {0, 8}, true},
        {"EID:i8 +8 E:f8", "EID int64, E float64", 16, {0, 8}, false},
        {"EID:>i8 E:f8", "EID int64, E float64", 16, {0, 8}, false},
        {"K:>u2 S:s1[4] U:u4", "K uint16, S string(1)[4], U uint32", 10, {0, 2, 6}, false},
    };
    for (const readable_case& c : cases) {
        SCOPED_TRACE(c.description);
        type_handle stored = described(c.description);
        ASSERT_TRUE(stored.valid());
        record_type type;
        status s = read_record_type(stored.get(), type);
        ASSERT_TRUE(s.ok()) << s.detail;
        EXPECT_EQ(describe_fields(type), c.fields);
        EXPECT_EQ(type.size, c.size);
        // The stored size includes the gaps, so it can exceed the packed size checked above.
        EXPECT_EQ(type.stored_size, H5Tget_size(stored.get()));
        // Must hold before the loop indexes both lists by the same number.
        ASSERT_EQ(type.fields.size(), c.offsets.size());
        for (std::size_t f = 0; f < c.offsets.size(); ++f)
            EXPECT_EQ(type.fields[f].offset, c.offsets[f]) << type.fields[f].name;
        // The memory type is the packed native compound the fixture makes.
        fixture::described_type expected;
        ASSERT_TRUE(fixture::parse_description(c.description, expected));
        type_handle native = fixture::make_described_type(expected, false);
        // H5Tequal returns a positive number for equal, 0 for different and a negative one on
        // failure, so only a result above 0 passes.
        EXPECT_GT(H5Tequal(type.memory_type.get(), native.get()), 0);
        EXPECT_EQ(type.stored_native, c.stored_native);
        // Of these keys only the unsigned 64-bit one can exceed a signed 64-bit ID; narrower
        // unsigned keys always fit. The rfind from position 0 tests for a prefix.
        EXPECT_EQ(type.key_needs_check(), std::string(c.description).rfind("EID:u8", 0) == 0);
    }
}

// The codes describe the record in memory, so big-endian fields also give '<'. Single bytes and
// strings have no byte order and take '|', and an array gives the code of its element.
TEST(RecordType, NumpyCodesOfTheElements) {
    record_type type;
    type_handle stored = described("K:>i4 A:u1 B:>u8 C:f4 D:>f8 E:s5 F:i2[2]");
    ASSERT_TRUE(read_record_type(stored.get(), type).ok());
    std::string codes;
    for (const kind_field& field : type.fields) codes += numpy_type_code(field) + " ";
    EXPECT_EQ(codes, "<i4 |u1 <u8 <f4 <f8 |S5 <i2 ");
}

// Exactly one of `description` and `make` is set; the test calls `make` when there is no
// description.
struct refused_case {
    const char* description;  // or nullptr: `make` builds the type
    type_handle (*make)();
    const char* reason;
};

// A copy gives the handle an ID of its own; HDF5 does not allow a predefined type to be closed.
type_handle not_compound() { return type_handle(H5Tcopy(H5T_NATIVE_INT64)); }

// Nests one array type in another, which differs from a single array of two dimensions such as
// f8[2,3], a form that is accepted. The size is 8 for the key plus 2 * 2 * 4 for the array.
type_handle array_of_arrays() {
    hsize_t two = 2;
    type_handle inner(H5Tarray_create2(H5T_NATIVE_INT32, 1, &two));
    type_handle outer(H5Tarray_create2(inner.get(), 1, &two));
    type_handle t(H5Tcreate(H5T_COMPOUND, 24));
    H5Tinsert(t.get(), "ID", 0, H5T_NATIVE_INT64);
    H5Tinsert(t.get(), "A", 8, outer.get());
    return t;
}

// Only the key is inserted and the rest is a gap, so the limit is seen to apply to the stored
// size: the packed record would be 8 bytes.
type_handle too_large() {
    type_handle t(H5Tcreate(H5T_COMPOUND, max_kind_record_bytes + 8));
    H5Tinsert(t.get(), "ID", 0, H5T_NATIVE_INT64);
    return t;
}

type_handle padded_integer() {
    type_handle member(H5Tcopy(H5T_NATIVE_INT32));
    // Leaves 24 significant bits in a four-byte integer, so 8 bits are padding.
    H5Tset_precision(member.get(), 24);
    type_handle t(H5Tcreate(H5T_COMPOUND, 12));
    H5Tinsert(t.get(), "ID", 0, H5T_NATIVE_INT64);
    H5Tinsert(t.get(), "P", 8, member.get());
    return t;
}

type_handle half_real() {
    type_handle member(H5Tcopy(H5T_IEEE_F32LE));
    // The fields move into the low 16 bits first: sign at bit 15, five exponent bits from 10, ten
    // mantissa bits from 0. HDF5 needs them to fit before the precision, and then the size, can
    // shrink.
    H5Tset_fields(member.get(), 15, 10, 5, 0, 10);
    H5Tset_precision(member.get(), 16);
    H5Tset_size(member.get(), 2);
    H5Tset_ebias(member.get(), 15);
    type_handle t(H5Tcreate(H5T_COMPOUND, 10));
    H5Tinsert(t.get(), "ID", 0, H5T_NATIVE_INT64);
    H5Tinsert(t.get(), "H", 8, member.get());
    return t;
}

// The reason is compared in full, as it is part of the message a user sees. The key must be a
// single integer and come first: an integer further on does not help, and an array of integers
// does not count.
TEST(RecordType, RefusesOtherTypesWithTheirReason) {
    const refused_case cases[] = {
        {"ID:i8 E:vf8", nullptr, "field \"E\" is variable-length"},
        {"ID:i8 NAME:vs", nullptr, "field \"NAME\" is a variable-length string"},
        {"ID:i8 C:c", nullptr, "field \"C\" is a nested compound"},
        {"ID:i8 S:e", nullptr, "field \"S\" is an enumeration"},
        {"ID:i8 B:b", nullptr, "field \"B\" is a bit field"},
        {"ID:i8 O:o", nullptr, "field \"O\" is opaque"},
        {"V:f8 ID:i8", nullptr, "its first field \"V\", the key, is not an integer"},
        {"T:s8 ID:i8", nullptr, "its first field \"T\", the key, is not an integer"},
        {"ID:i8[2] V:f8", nullptr, "its first field \"ID\", the key, is not an integer"},
        {nullptr, not_compound, "its stored type is not a compound of fields"},
        {nullptr, array_of_arrays, "field \"A\" is an array of arrays"},
        {nullptr, too_large, "its records are 65544 bytes, more than 65536"},
        {nullptr, padded_integer, "field \"P\" is an integer with padding bits"},
        {nullptr, half_real, "field \"H\" is a real that is not an IEEE real of 4 or 8 bytes"},
    };
    for (const refused_case& c : cases) {
        SCOPED_TRACE(c.reason);
        type_handle stored = c.description != nullptr ? described(c.description) : c.make();
        ASSERT_TRUE(stored.valid());
        record_type type;
        status s = read_record_type(stored.get(), type);
        EXPECT_EQ(s.code, status_code::type_unreadable);
        EXPECT_EQ(s.detail, c.reason);
        // A refused type must not leave a usable memory type behind.
        EXPECT_FALSE(type.memory_type.valid());
    }
}

TEST(RecordType, KeysAsTheSearchesTakeThemAndTheUnsignedRangeCheck) {
    // `bits` is the key as stored at its own width, `key` the ID it must become.
    struct key_case {
        const char* description;
        std::uint64_t bits;
        entity_id key;
    };
    const key_case cases[] = {
        {"K:i1", 0xff, -1},          {"K:u1", 0xff, 255},
        {"K:i2", 0x8000, -32768},    {"K:u2", 0xffff, 65535},
        {"K:i4", 0xffffffff, -1},    {"K:u4", 0xffffffff, 4294967295},
        {"K:i8", 0xffffffffffffffffULL, -1},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.description);
        record_type type;
        // The stored type is a temporary that ends with this statement, so the record type is used
        // below without it.
        ASSERT_TRUE(read_record_type(described(c.description).get(), type).ok());
        unsigned char record[8];
        std::memcpy(record, &c.bits, 8);  // little-endian: the low bytes first
        // Signed keys are extended by their sign and unsigned ones by zeros: 0x8000 as i2 is
        // -32768, while 0xffff as u2 is 65535.
        EXPECT_EQ(record_key(type, record), c.key);
        EXPECT_TRUE(check_keys(type, record, 1).ok());
    }

    record_type type;
    ASSERT_TRUE(read_record_type(described("EID:u8 V:f8").get(), type).ok());
    std::vector<unsigned char> rows(3 * 16, 0);
    // INT64_MAX is the largest key that passes; it stands in the middle row so that the check has
    // to look past the first.
    const std::uint64_t keys[3] = {1, std::uint64_t{INT64_MAX}, 0};
    for (int i = 0; i < 3; ++i) std::memcpy(&rows[16 * i], &keys[i], 8);
    EXPECT_TRUE(check_keys(type, rows.data(), 3).ok());
    const std::uint64_t above = std::uint64_t{INT64_MAX} + 1;
    // Byte 32 starts the third of the 16-byte rows, which now holds 2^63, one more than an ID can
    // be.
    std::memcpy(&rows[32], &above, 8);
    status s = check_keys(type, rows.data(), 3);
    EXPECT_EQ(s.code, status_code::key_out_of_range);
    EXPECT_EQ(s.detail, "its key \"EID\" holds 9223372036854775808, above the signed 64-bit "
                        "range of IDs");
    // Only the rows counted are checked, so the same buffer passes when the bad third row is left
    // out.
    EXPECT_TRUE(check_keys(type, rows.data(), 2).ok());
}

// The read path holds keys widened to 8 bytes. This checks the way back, where each record shrinks
// to its own key width and the records close up in the same buffer.
TEST(RecordType, KeysNarrowedBackToTheFilesOwnWidth) {
    struct key_case {
        const char* key;
        unsigned size;
        std::uint64_t bits;  // the key's bits at its own width
        entity_id widened;   // as widen_key's records hold it
    };
    const key_case cases[] = {
        {"i1", 1, 0x80, -128},         {"u1", 1, 0xff, 255},
        {"i2", 2, 0x8001, -32767},     {"u2", 2, 0xfffe, 65534},
        {"i4", 4, 0x80000000, INT32_MIN}, {"u4", 4, 0xffffffff, 4294967295},
        {"i8", 8, 0x8000000000000000ULL, INT64_MIN},
    };
    for (const key_case& c : cases) {
        SCOPED_TRACE(c.key);
        record_type type;
        ASSERT_TRUE(read_record_type(described(std::string("K:") + c.key + " V:f4 W:i2").get(),
                                     type)
                        .ok());
        // The 6 are the bytes of V and W, which narrowing has to carry along unchanged.
        ASSERT_EQ(type.size, c.size + 6);
        // Three records as the read path holds them, each with its own
        // other bytes, then narrowed in place.
        const std::size_t wide = 8 + 6;
        std::vector<unsigned char> rows(3 * wide), want;
        for (unsigned i = 0; i < 3; ++i) {
            // For an 8-byte key both strides are 14, so narrowing has nothing to remove.
            unsigned char* r = &rows[i * (c.size == 8 ? type.size : wide)];
            std::memcpy(r, &c.widened, 8);
            // Each row gets its own byte values, 0 to 5, 16 to 21 and 32 to 37, so a byte moved to
            // the wrong row or place shows.
            for (unsigned b = 0; b < 6; ++b) r[8 + b] = static_cast<unsigned char>(16 * i + b);
            unsigned char own[8];
            std::memcpy(own, &c.bits, 8);  // little-endian: the low bytes first
            want.insert(want.end(), own, own + c.size);
            want.insert(want.end(), r + 8, r + 14);
        }
        narrow_keys(type, rows.data(), 3);
        // Drops what is left behind the shortened records: with an i2 key three records of 14
        // bytes become three of 8, so 24 of the 42 bytes remain.
        rows.resize(3 * type.size);
        EXPECT_EQ(rows, want);
    }
}

}  // namespace
