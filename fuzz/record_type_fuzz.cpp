// Fuzz target for the reading of a record type from a stored type and the
// texts of its records.
//
// The input is a small program that builds an HDF5 datatype, byte by byte:
// the first byte gives the number of members of the outer compound (0 to
// 12) and its room past the members; each member is a gap (0 to 7 bytes)
// and a type, whose first byte chooses its class:
//   integer (size 1, 2, 4, 8, 3 or 16 bytes, signed or not, either order,
//   maybe fewer bits of precision), real (4 or 8 bytes, either order, maybe
//   another exponent bias or bit layout), fixed string (1 to 20 bytes, each
//   padding), variable-length string, array (1 to 3 dimensions of 1 to 4 of
//   a type), nested compound, enumeration, bit field, opaque, reference,
//   variable-length sequence.
// Bytes left over are the bytes of one record. The program is run only as
// far as the library accepts it.
//
// read_record_type then reads the type. A type it reads must be what it
// says: fields one after another from 0 with no gap to `size` (at most
// max_kind_record_bytes), an integer first, a memory type of `size` bytes
// that the library converts the stored record to. The record, in a buffer
// of exactly `size` bytes, is then written in every form into buffers of
// exactly the type's line bounds, so that a read past the record or a
// write past a bound is caught; so is an identifier left open. The stored
// record converted to the read path's records (widen_key) and narrowed back
// (narrow_keys) must be the record converted to the type itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <hdf5.h>

#include "kinds/record_text.h"
#include "kinds/record_type.h"

using namespace resquery;

namespace {

[[noreturn]] void fail(const char* what, std::size_t size) {
    std::fprintf(stderr, "record_type_fuzz: %s (input of %zu bytes)\n", what, size);
    std::abort();
}

struct program {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    std::uint8_t next() { return at < size ? data[at++] : 0; }
};

type_handle decode_type(program& p, int depth);

type_handle decode_compound(program& p, int depth) {
    const std::uint8_t head = p.next();
    const unsigned members = head % 13;
    std::vector<type_handle> types;
    std::vector<std::size_t> offsets;
    std::size_t end = 0;
    for (unsigned m = 0; m < members; ++m) {
        const std::size_t gap = p.next() % 8;
        type_handle member = decode_type(p, depth + 1);
        if (!member.valid()) return type_handle();
        offsets.push_back(end + gap);
        end += gap + H5Tget_size(member.get());
        types.push_back(std::move(member));
    }
    // Now and then a compound far larger than its members.
    std::size_t size = end + (head >> 4) % 8;
    if (head >= 0xf0) size += max_kind_record_bytes;
    if (size == 0) size = 1;
    type_handle compound(H5Tcreate(H5T_COMPOUND, size));
    if (!compound.valid()) return compound;
    for (unsigned m = 0; m < members; ++m) {
        char name[8];
        // Names repeat now and then: the library refuses the second.
        std::snprintf(name, sizeof name, "F%u", p.next() % 16);
        if (H5Tinsert(compound.get(), name, offsets[m], types[m].get()) < 0) return type_handle();
    }
    return compound;
}

type_handle decode_type(program& p, int depth) {
    if (depth > 4) return type_handle(H5Tcopy(H5T_NATIVE_INT64));
    const std::uint8_t op = p.next();
    const std::uint8_t arg = p.next();
    switch (op % 12) {
        case 0: {
            static const hid_t little[] = {H5T_STD_I8LE, H5T_STD_I16LE, H5T_STD_I32LE,
                                           H5T_STD_I64LE};
            static const hid_t big[] = {H5T_STD_U8BE, H5T_STD_U16BE, H5T_STD_U32BE,
                                        H5T_STD_U64BE};
            type_handle t(H5Tcopy((arg & 1) ? big[(arg >> 1) % 4] : little[(arg >> 1) % 4]));
            if (!t.valid()) return t;
            if (arg & 0x08) H5Tset_sign(t.get(), (arg & 0x10) ? H5T_SGN_NONE : H5T_SGN_2);
            if (arg & 0x20) H5Tset_size(t.get(), (arg & 0x40) ? 3 : 16);
            if (arg & 0x80) H5Tset_precision(t.get(), 8 * H5Tget_size(t.get()) - 3);
            return t;
        }
        case 1: {
            type_handle t(H5Tcopy((arg & 1) ? ((arg & 2) ? H5T_IEEE_F64BE : H5T_IEEE_F32BE)
                                            : ((arg & 2) ? H5T_IEEE_F64LE : H5T_IEEE_F32LE)));
            if (!t.valid()) return t;
            if (arg & 0x10) H5Tset_ebias(t.get(), 100);
            if (arg & 0x20) H5Tset_norm(t.get(), H5T_NORM_NONE);
            if (arg & 0x40) H5Tset_inpad(t.get(), H5T_PAD_ONE);
            return t;
        }
        case 2: {
            type_handle t(H5Tcopy(H5T_C_S1));
            if (!t.valid()) return t;
            H5Tset_size(t.get(), arg % 20 + 1);
            H5Tset_strpad(t.get(), static_cast<H5T_str_t>((arg >> 5) % 3));
            return t;
        }
        case 3: {
            type_handle t(H5Tcopy(H5T_C_S1));
            if (t.valid()) H5Tset_size(t.get(), H5T_VARIABLE);
            return t;
        }
        case 4: {
            const unsigned rank = arg % 3 + 1;
            hsize_t dims[3];
            for (unsigned d = 0; d < rank; ++d) dims[d] = p.next() % 4 + 1;
            type_handle base = decode_type(p, depth + 1);
            if (!base.valid()) return base;
            return type_handle(H5Tarray_create2(base.get(), rank, dims));
        }
        case 5: return decode_compound(p, depth + 1);
        case 6: {
            type_handle t(H5Tenum_create(H5T_NATIVE_INT16));
            short value = arg;
            if (t.valid() && H5Tenum_insert(t.get(), "A", &value) < 0) t.reset();
            return t;
        }
        case 7: return type_handle(H5Tcopy((arg & 1) ? H5T_NATIVE_B16 : H5T_NATIVE_B8));
        case 8: return type_handle(H5Tcreate(H5T_OPAQUE, arg % 16 + 1));
        case 9: return type_handle(H5Tcopy(H5T_STD_REF_OBJ));
        case 10: {
            type_handle base = decode_type(p, depth + 1);
            if (!base.valid()) return base;
            return type_handle(H5Tvlen_create(base.get()));
        }
        default: return type_handle(H5Tcopy(H5T_NATIVE_INT64));
    }
}

std::size_t open_identifiers() {
    hsize_t types = 0;
    if (H5Inmembers(H5I_DATATYPE, &types) < 0) return 0;
    return static_cast<std::size_t>(types);
}

void check_type(const record_type& type, std::size_t size) {
    if (type.fields.empty()) fail("a type with no fields was read", size);
    if (type.size > max_kind_record_bytes) fail("a record larger than the limit was read", size);
    const kind_field& key = type.key();
    if ((key.kind != value_kind::signed_integer && key.kind != value_kind::unsigned_integer) ||
        !key.dims.empty())
        fail("a key that is not an integer was read", size);
    std::size_t offset = 0;
    for (const kind_field& f : type.fields) {
        if (f.offset != offset) fail("fields are not one after another", size);
        std::size_t n = 1;
        for (hsize_t d : f.dims) n *= d;
        if (n != f.count || f.size == 0) fail("a field's count is not its dimensions'", size);
        const bool number = f.kind != value_kind::text;
        if (number && f.size != 1 && f.size != 2 && f.size != 4 && f.size != 8)
            fail("a number of an odd size was read", size);
        if (f.kind == value_kind::real && f.size != 4 && f.size != 8)
            fail("a real of an odd size was read", size);
        offset += std::size_t{f.size} * f.count;
    }
    if (offset != type.size) fail("the fields do not fill the record", size);
    if (H5Tget_size(type.memory_type.get()) != type.size)
        fail("the memory type is not of the record's size", size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool quiet = H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr) >= 0;
    (void)quiet;
    const std::size_t identifiers = open_identifiers();
    {
        program p{data, size};
        type_handle stored = decode_compound(p, 0);
        if (!stored.valid()) {
            if (open_identifiers() != identifiers) fail("an identifier was left open", size);
            return 0;
        }
        // Now and then the outer type itself is something else.
        if (size > 0 && data[0] == 0) stored = type_handle(H5Tcopy(H5T_NATIVE_DOUBLE));
        record_type type;
        status s = read_record_type(stored.get(), type);
        if (!s.ok()) {
            if (s.code != status_code::type_unreadable && s.code != status_code::library_failed)
                fail("a failure of another code", size);
            if (s.code == status_code::type_unreadable &&
                (s.detail.empty() || s.detail.find('\n') != std::string::npos))
                fail("a reason that is not one line", size);
        } else {
            check_type(type, size);
            const std::uint8_t* bytes = data + p.at;
            const std::size_t left = size - p.at;

            // The stored record converted by the library, in a buffer with
            // room for either.
            const std::size_t stored_size = H5Tget_size(stored.get());
            std::vector<unsigned char> converted(std::max(stored_size, type.size), 0);
            for (std::size_t i = 0; i < stored_size && left > 0; ++i)
                converted[i] = bytes[i % left];
            // A compound conversion needs a background buffer of its own.
            std::vector<unsigned char> background(converted.size(), 0);
            if (H5Tconvert(stored.get(), type.memory_type.get(), 1, converted.data(),
                           background.data(), H5P_DEFAULT) < 0)
                fail("the library does not convert the stored record to the memory type", size);

            // The record's texts, from buffers of exactly their sizes.
            std::unique_ptr<unsigned char[]> record(new unsigned char[type.size]);
            for (std::size_t i = 0; i < type.size; ++i)
                record[i] = left > 0 ? bytes[i % left] : static_cast<unsigned char>(i);
            for (int pass = 0; pass < 2; ++pass) {
                const unsigned char* r = pass == 0 ? record.get() : converted.data();
                std::unique_ptr<char[]> text(new char[type.text_line_bound]);
                std::unique_ptr<char[]> csv(new char[type.csv_line_bound]);
                std::unique_ptr<char[]> json(new char[type.json_line_bound]);
                if (format_kind_line(text.get(), type, r, pass == 0) >
                        text.get() + type.text_line_bound ||
                    put_kind_csv_fields(csv.get(), type, r, pass == 0) >
                        csv.get() + type.csv_line_bound ||
                    put_kind_json_fields(json.get(), type, r) > json.get() + type.json_line_bound)
                    fail("a line longer than its bound", size);
            }
            // The read path's records (the key widened to 8 bytes): the
            // stored record converted to them, narrowed back, is the record
            // converted to the type itself, byte for byte.
            record_type read;
            if (!widen_key(type, read).ok()) fail("widen_key failed", size);
            const std::size_t shift = 8 - type.key().size;
            if (read.size != type.size + shift || read.key().size != 8 ||
                // An 8-byte key, signed or not, stays as it is.
                read.key().kind != (shift > 0 ? value_kind::signed_integer : type.key().kind) ||
                read.fields.size() != type.fields.size())
                fail("widen_key gives another layout", size);
            for (std::size_t f = 1; f < read.fields.size(); ++f)
                if (read.fields[f].offset != type.fields[f].offset + shift)
                    fail("widen_key moves a field by another amount", size);
            std::vector<unsigned char> wide(std::max(stored_size, read.size), 0);
            for (std::size_t i = 0; i < stored_size && left > 0; ++i) wide[i] = bytes[i % left];
            std::vector<unsigned char> wide_background(wide.size(), 0);
            if (H5Tconvert(stored.get(), read.memory_type.get(), 1, wide.data(),
                           wide_background.data(), H5P_DEFAULT) < 0)
                fail("the library does not convert the stored record to the read type", size);
            if (record_key(read, wide.data()) != record_key(type, converted.data()))
                fail("the widened key is another value", size);
            narrow_keys(type, wide.data(), 1);
            if (std::memcmp(wide.data(), converted.data(), type.size) != 0)
                fail("narrow_keys does not give back the record", size);

            (void)record_key(type, record.get());
            (void)check_keys(type, record.get(), 1);
            (void)kind_header(type, true);
            (void)kind_csv_header(type);
            (void)describe_fields(type);
        }
    }
    if (open_identifiers() != identifiers) fail("an identifier was left open", size);
    return 0;
}
