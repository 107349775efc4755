// Reading a record type from the file's stored type, and the checks of its
// keys.
#include "kinds/record_type.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "text/format.h"
#include "text/value_text.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

// Translates a compound type stored in an HDF5 file into a packed native record type, and handles
// the integer key that comes first in each record. read_record_type checks the members one by one
// through read_field and read_element, lays them end to end, builds the memory type and lets
// finish_fields prepare names and line bounds. widen_key derives a layout whose key takes 8 bytes,
// and narrow_keys later turns records of that layout back into the packed one in place. A type the
// tool does not read gives type_unreadable with a reason, while a failed library call gives
// library_failed. Functions holding library_guard call others that take it again, so the guard
// must allow nesting.
status unreadable(std::string reason) {
    status s = failure(status_code::type_unreadable);
    s.detail = std::move(reason);
    return s;
}

std::string quoted(const std::string& name) { return "field \"" + name + "\""; }

// The member name `index` of the compound `type`; false when it cannot be
// read.
bool member_name_of(hid_t type, unsigned index, std::string& name) {
    library_guard lock;
    // The library allocates the name, so it is copied and then released with H5free_memory; plain
    // free could belong to a different allocator.
    char* text = H5Tget_member_name(type, index);
    if (text == nullptr) return false;
    name = text;
    H5free_memory(text);
    return true;
}

// The H5T_NATIVE names are macros that may initialise the library, so the caller must hold the
// library lock. The identifiers returned belong to the library and must not be closed;
// read_element copies them before putting them in a handle.
hid_t native_integer(unsigned size, bool is_signed) {
    switch (size) {
        case 1: return is_signed ? H5T_NATIVE_INT8 : H5T_NATIVE_UINT8;
        case 2: return is_signed ? H5T_NATIVE_INT16 : H5T_NATIVE_UINT16;
        case 4: return is_signed ? H5T_NATIVE_INT32 : H5T_NATIVE_UINT32;
        default: return is_signed ? H5T_NATIVE_INT64 : H5T_NATIVE_UINT64;
    }
}

bool plain_byte_order(hid_t type) {
    library_guard lock;
    H5T_order_t order = H5Tget_order(type);
    // Mixed, VAX and absent orders are turned down, and so is the error value, so a failed query
    // counts as an unknown order.
    return order == H5T_ORDER_LE || order == H5T_ORDER_BE;
}

// An IEEE 754 binary32 or binary64 layout of its bits, in either byte order.
bool ieee_real(hid_t type, std::size_t size) {
    library_guard lock;
    std::size_t spos, epos, esize, mpos, msize;
    if (H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0) return false;
    // The precision must fill every bit and start at bit 0, which rules out padded reals. The
    // tests below then fix the places of sign, exponent and mantissa: for 4 bytes the sign at bit
    // 31, 8 exponent bits from bit 23 and 23 mantissa bits from bit 0, with bias 127.
    if (H5Tget_precision(type) != 8 * size || H5Tget_offset(type) != 0) return false;
    if (H5Tget_norm(type) != H5T_NORM_IMPLIED || !plain_byte_order(type)) return false;
    if (size == 4)
        return spos == 31 && epos == 23 && esize == 8 && mpos == 0 && msize == 23 &&
               H5Tget_ebias(type) == 127;
    return spos == 63 && epos == 52 && esize == 11 && mpos == 0 && msize == 52 &&
           H5Tget_ebias(type) == 1023;
}

// One element of a field (the field itself, or an array's element): its
// kind and size in `field`, its native type in `memory`. An empty text, or
// the reason the element cannot be read.
std::string read_element(hid_t type, const std::string& name, bool in_array, kind_field& field,
                         type_handle& memory) {
    library_guard lock;
    const std::string what = quoted(name);
    const std::size_t size = H5Tget_size(type);
    switch (H5Tget_class(type)) {
        case H5T_INTEGER: {
            if (size != 1 && size != 2 && size != 4 && size != 8)
                return what + " is an integer of " + std::to_string(size) + " bytes";
            // A 12-bit integer kept in 2 bytes has precision 12 and not 16, so it stops here. Past
            // this test the native integer of the same size holds every stored value.
            if (H5Tget_precision(type) != 8 * size || H5Tget_offset(type) != 0)
                return what + " is an integer with padding bits";
            if (!plain_byte_order(type)) return what + " is an integer of an unknown byte order";
            H5T_sign_t sign = H5Tget_sign(type);
            if (sign != H5T_SGN_2 && sign != H5T_SGN_NONE)
                return what + " is an integer of an unknown sign convention";
            field.kind = sign == H5T_SGN_2 ? value_kind::signed_integer
                                           : value_kind::unsigned_integer;
            field.size = static_cast<unsigned>(size);
            // An empty reason does not prove that the copy worked. H5Tcopy can fail and leave
            // `memory` invalid, which callers must test separately to report a library failure
            // instead of an unreadable type.
            memory = type_handle(H5Tcopy(native_integer(field.size, sign == H5T_SGN_2)));
            return std::string();
        }
        case H5T_FLOAT:
            if ((size != 4 && size != 8) || !ieee_real(type, size))
                return what + " is a real that is not an IEEE real of 4 or 8 bytes";
            field.kind = value_kind::real;
            field.size = static_cast<unsigned>(size);
            memory = type_handle(H5Tcopy(size == 4 ? H5T_NATIVE_FLOAT : H5T_NATIVE_DOUBLE));
            return std::string();
        case H5T_STRING: {
            htri_t variable = H5Tis_variable_str(type);
            if (variable < 0) return what + " is a text of an unknown form";
            // A variable-length string is held in memory as a pointer to its characters, which
            // does not fit records whose fields are plain bytes at fixed offsets.
            if (variable > 0) return what + " is a variable-length string";
            if (size == 0 || size > max_kind_record_bytes)
                return what + " is a text of " + std::to_string(size) + " bytes";
            field.kind = value_kind::text;
            field.size = static_cast<unsigned>(size);
            // The same bytes: texts are given as stored.
            memory = type_handle(H5Tcopy(type));
            return std::string();
        }
        case H5T_COMPOUND: return what + " is a nested compound";
        case H5T_VLEN: return what + " is variable-length";
        case H5T_ARRAY:
            // read_field takes an outer array apart before coming here, so with in_array set this
            // is an array whose element is itself an array. An array of two dimensions is a single
            // array type of rank 2 and is accepted.
            return in_array ? what + " is an array of arrays" : what + " is an unreadable array";
        case H5T_ENUM: return what + " is an enumeration";
        case H5T_BITFIELD: return what + " is a bit field";
        case H5T_OPAQUE: return what + " is opaque";
        case H5T_REFERENCE: return what + " is a reference";
        case H5T_TIME: return what + " is a time";
        default: return what + " is of a type the tool does not read";
    }
}

// The field of member `member_type` named `name`: its element, and for an
// array its dimensions and count. Its native type in `memory`.
std::string read_field(hid_t member_type, kind_field& field, type_handle& memory) {
    library_guard lock;
    if (H5Tget_class(member_type) != H5T_ARRAY)
        return read_element(member_type, field.name, false, field, memory);
    const std::string what = quoted(field.name);
    int rank = H5Tget_array_ndims(member_type);
    if (rank < 1 || rank > H5S_MAX_RANK) return what + " is an array of an unknown shape";
    hsize_t dims[H5S_MAX_RANK];
    if (H5Tget_array_dims2(member_type, dims) < 0) return what + " is an array of an unknown shape";
    std::uint64_t count = 1;
    for (int d = 0; d < rank; ++d) {
        if (dims[d] == 0) return what + " is an empty array";
        // The dimension is tested alone before the product, so a huge one cannot wrap the
        // multiplication round to a small count. With dimensions 2 and 3 the count goes from 1 to
        // 2 to 6.
        if (dims[d] > max_kind_record_bytes || count * dims[d] > max_kind_record_bytes)
            return what + " is an array of more than " + std::to_string(max_kind_record_bytes) +
                   " elements";
        count *= dims[d];
    }
    type_handle element(H5Tget_super(member_type));
    if (!element.valid()) return what + " is an array of an unknown type";
    type_handle element_memory;
    std::string reason = read_element(element.get(), field.name, true, field, element_memory);
    if (!reason.empty()) return reason;
    // `reason` is empty here and `memory` is still invalid, the combination that read_record_type
    // reports as library_failed.
    if (!element_memory.valid()) return reason;
    field.count = static_cast<unsigned>(count);
    field.dims.assign(dims, dims + rank);
    memory = type_handle(H5Tarray_create2(element_memory.get(), static_cast<unsigned>(rank), dims));
    return std::string();
}

// The names and line bounds of each field, made once.
void finish_fields(record_type& type) {
    std::size_t text = 0, csv = 0, json = 0;
    for (kind_field& field : type.fields) {
        std::string key(6 * field.name.size() + 3, '\0');
        char* end = put_json_text(&key[0], field.name.data(), field.name.size());
        *end++ = ':';
        key.resize(static_cast<std::size_t>(end - key.data()));
        field.json_key = std::move(key);
        // At worst every byte is a quote that has to be doubled, with one quote at each end, hence
        // 2 * size + 2.
        std::string csv_name(2 * field.name.size() + 2, '\0');
        end = put_csv_text(&csv_name[0], field.name.data(), field.name.size(), false);
        csv_name.resize(static_cast<std::size_t>(end - csv_name.data()));
        field.csv_name = std::move(csv_name);

        std::size_t text_element = 0, csv_element = 0, json_element = 0;
        switch (field.kind) {
            case value_kind::signed_integer:
            case value_kind::unsigned_integer:
                // Integers get the 64-bit bound whatever their width. widen_key can therefore copy
                // the line bounds unchanged after it makes the key wider.
                text_element = csv_element = json_element = max_i64_length + 1;
                break;
            case value_kind::real:
                text_element = 16;
                csv_element = json_element = max_exact_real_length;
                break;
            case value_kind::text:
                text_element = field.size;
                // A text of 4 bytes is given 2 * 4 + 2 = 10 bytes in CSV, for doubled quotes, and
                // 6 * 4 + 2 = 26 in JSON, for escapes. These must stay upper bounds, since the
                // line writers do not check for room.
                csv_element = 2 * std::size_t{field.size} + 2;
                json_element = 6 * std::size_t{field.size} + 2;
                break;
        }
        // Elements with their separators: ", " or " " in the report, ','
        // in CSV and JSON; JSON's key and brackets.
        text += field.count * (text_element + 2);
        csv += field.count * (csv_element + 1);
        json += field.json_key.size() + 3 + field.count * (json_element + 1);
    }
    // The line feed and the room put_g may use past the last element.
    type.text_line_bound = text + max_g_length + 2;
    type.csv_line_bound = csv + 2;
    type.json_line_bound = json + 4;
}

}  // namespace

status read_record_type(hid_t stored, record_type& type) {
    library_guard lock;
    // Starts from an empty type so that nothing of an earlier one remains. After a failure `type`
    // may hold the fields read so far and must not be used.
    type = record_type();
    if (H5Tget_class(stored) != H5T_COMPOUND)
        return unreadable("its stored type is not a compound of fields");
    const std::size_t stored_size = H5Tget_size(stored);
    if (stored_size == 0) return failure(status_code::library_failed);
    if (stored_size > max_kind_record_bytes)
        return unreadable("its records are " + std::to_string(stored_size) +
                          " bytes, more than " + std::to_string(max_kind_record_bytes));
    int members = H5Tget_nmembers(stored);
    if (members < 0) return failure(status_code::library_failed);
    if (members == 0) return unreadable("its record type has no fields");

    std::vector<type_handle> memory_members;
    std::size_t offset = 0;
    for (int i = 0; i < members; ++i) {
        const unsigned m = static_cast<unsigned>(i);
        kind_field field;
        if (!member_name_of(stored, m, field.name)) return failure(status_code::library_failed);
        type_handle member(H5Tget_member_type(stored, m));
        if (!member.valid()) return failure(status_code::library_failed);
        type_handle memory;
        std::string reason = read_field(member.get(), field, memory);
        if (!reason.empty()) return unreadable(reason);
        if (!memory.valid()) return failure(status_code::library_failed);
        // The key must be a single integer at the very start of the record: check_keys,
        // narrow_keys and widen_key all take it to be at offset 0. An array is refused even if it
        // has only one element.
        if (i == 0 && ((field.kind != value_kind::signed_integer &&
                        field.kind != value_kind::unsigned_integer) ||
                       !field.dims.empty()))
            return unreadable("its first field \"" + field.name +
                              "\", the key, is not an integer");
        // Fields are packed with no alignment gaps: a 4-byte integer followed by an array of 3
        // doubles gives offsets 0 and 4 and a size of 28. Gaps in the stored layout are not
        // carried over.
        field.offset = offset;
        offset += std::size_t{field.size} * field.count;
        if (offset > max_kind_record_bytes)
            return unreadable("its records are more than " +
                              std::to_string(max_kind_record_bytes) + " bytes");
        type.fields.push_back(std::move(field));
        memory_members.push_back(std::move(memory));
    }
    {
        // The library refuses a compound with two members of one name; a
        // damaged file may still have one.
        std::vector<const std::string*> names;
        for (const kind_field& field : type.fields) names.push_back(&field.name);
        // Sorting pointers leaves the fields in file order and brings equal names next to each
        // other. Checking before H5Tinsert lets the message name the duplicate, where the insert
        // would end in a bare library failure.
        std::sort(names.begin(), names.end(),
                  [](const std::string* a, const std::string* b) { return *a < *b; });
        for (std::size_t i = 1; i < names.size(); ++i)
            if (*names[i] == *names[i - 1])
                return unreadable("two fields are named \"" + *names[i] + "\"");
    }

    type.size = offset;
    type.stored_size = stored_size;
    type.memory_type = type_handle(H5Tcreate(H5T_COMPOUND, type.size));
    if (!type.memory_type.valid()) return failure(status_code::library_failed);
    for (std::size_t f = 0; f < type.fields.size(); ++f)
        if (H5Tinsert(type.memory_type.get(), type.fields[f].name.c_str(), type.fields[f].offset,
                      memory_members[f].get()) < 0)
            return failure(status_code::library_failed);
    // True only if the stored type already equals the packed native one. Another byte order or
    // gaps between members make it false.
    htri_t same = H5Tequal(stored, type.memory_type.get());
    if (same < 0) return failure(status_code::library_failed);
    type.stored_native = same > 0;
    finish_fields(type);
    return status{};
}

status widen_key(const record_type& type, record_type& read) {
    library_guard lock;
    read = record_type();
    read.fields = type.fields;
    read.stored_size = type.stored_size;
    read.size = type.size;
    read.text_line_bound = type.text_line_bound;
    read.csv_line_bound = type.csv_line_bound;
    read.json_line_bound = type.json_line_bound;
    // An 8-byte key needs no widening, so the layout stays as it is and an unsigned key stays
    // unsigned.
    if (type.key().size == 8) {
        read.stored_native = type.stored_native;
        read.memory_type = type_handle(H5Tcopy(type.memory_type.get()));
        return read.memory_type.valid() ? status{} : failure(status_code::library_failed);
    }
    // For a 4-byte key followed by a double, shift is 4: the size grows from 12 to 16 and the
    // double moves from offset 4 to 8. The key becomes signed even if it was unsigned, which loses
    // nothing because all values of 1, 2 and 4 bytes fit in a signed 64-bit integer.
    const std::size_t shift = 8 - type.key().size;
    read.size = type.size + shift;
    read.fields.front().kind = value_kind::signed_integer;
    read.fields.front().size = 8;
    for (std::size_t f = 1; f < read.fields.size(); ++f) read.fields[f].offset += shift;
    read.memory_type = type_handle(H5Tcreate(H5T_COMPOUND, read.size));
    if (!read.memory_type.valid()) return failure(status_code::library_failed);
    if (H5Tinsert(read.memory_type.get(), read.key().name.c_str(), 0, H5T_NATIVE_INT64) < 0)
        return failure(status_code::library_failed);
    for (std::size_t f = 1; f < read.fields.size(); ++f) {
        type_handle member(H5Tget_member_type(type.memory_type.get(), static_cast<unsigned>(f)));
        if (!member.valid() || H5Tinsert(read.memory_type.get(), read.fields[f].name.c_str(),
                                         read.fields[f].offset, member.get()) < 0)
            return failure(status_code::library_failed);
    }
    // The widened layout never equals the stored one, since the stored key is narrower, so records
    // have to go through the library's conversion.
    read.stored_native = false;
    return status{};
}

namespace {

template <class T>
void put_key(std::int64_t key, unsigned char* to) {
    // The cast gives back the original value exactly as long as the key came from this width.
    const T narrow = static_cast<T>(key);
    std::memcpy(to, &narrow, sizeof narrow);
}

}  // namespace

// `type` is the packed type, not the widened one, though `records` arrives in the widened layout
// with n * (type.size + shift) bytes. On return the first n * type.size bytes hold the packed
// records.
void narrow_keys(const record_type& type, unsigned char* records, std::size_t n) {
    const kind_field& key = type.key();
    if (key.size == 8) return;
    const std::size_t shift = 8 - key.size;
    const std::size_t wide = type.size + shift;
    const bool is_signed = key.kind == value_kind::signed_integer;
    // Forward: record i moves down to i * type.size, never past a record
    // not yet moved.
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* from = records + i * wide;
        unsigned char* to = records + i * type.size;
        std::int64_t value;
        // The whole key is read before anything is written, because `to` can overlap `from`; for
        // record 0 they are the same address.
        std::memcpy(&value, from, sizeof value);
        switch (key.size) {
            case 1:
                is_signed ? put_key<std::int8_t>(value, to) : put_key<std::uint8_t>(value, to);
                break;
            case 2:
                is_signed ? put_key<std::int16_t>(value, to) : put_key<std::uint16_t>(value, to);
                break;
            default:
                is_signed ? put_key<std::int32_t>(value, to) : put_key<std::uint32_t>(value, to);
                break;
        }
        // Source and target can overlap, so memcpy would not do. With a packed size of 12 and a
        // 4-byte key, record 1 starts at 16 and moves to 12: its key goes to 12 and its other 8
        // bytes from 24 to 16.
        std::memmove(to + key.size, from + 8, type.size - key.size);
    }
}

status check_keys(const record_type& type, const unsigned char* records, std::size_t n) {
    if (!type.key_needs_check()) return status{};
    const std::uint64_t highest = static_cast<std::uint64_t>(std::numeric_limits<entity_id>::max());
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t key;
        // Reads 8 bytes from the start of each record, so a type that needs this check must have
        // an 8-byte key and `records` must be in its packed layout.
        std::memcpy(&key, records + i * type.size, sizeof key);
        // The largest ID itself passes and the next value is refused. The check stops at the first
        // such key and reports its value.
        if (key > highest) {
            status s = failure(status_code::key_out_of_range);
            char value[max_i64_length + 1];
            s.detail = "its key \"" + type.key().name + "\" holds " +
                       std::string(value, put_u64(value, key)) +
                       ", above the signed 64-bit range of IDs";
            return s;
        }
    }
    return status{};
}

std::string element_type_name(const kind_field& field) {
    switch (field.kind) {
        case value_kind::signed_integer: return "int" + std::to_string(8 * field.size);
        case value_kind::unsigned_integer: return "uint" + std::to_string(8 * field.size);
        case value_kind::real: return "float" + std::to_string(8 * field.size);
        case value_kind::text: return "string(" + std::to_string(field.size) + ")";
    }
    return std::string();
}

std::string numpy_type_code(const kind_field& field) {
    library_guard lock;
    if (field.kind == value_kind::text) return "|S" + std::to_string(field.size);
    // One-byte values have no byte order and get '|'. Others take the order of this machine, not
    // of the file, because records are in native form: a 4-byte unsigned integer is <u4 on a
    // little-endian machine.
    const char order = field.size == 1 ? '|' : H5Tget_order(H5T_NATIVE_INT) == H5T_ORDER_LE ? '<' : '>';
    const char letter = field.kind == value_kind::signed_integer     ? 'i'
                        : field.kind == value_kind::unsigned_integer ? 'u'
                                                                     : 'f';
    return std::string(1, order) + letter + std::to_string(field.size);
}

std::string describe_fields(const record_type& type) {
    std::string s;
    for (const kind_field& field : type.fields) {
        if (!s.empty()) s += ", ";
        s += field.name;
        s += ' ';
        s += element_type_name(field);
        // A plain field ends with its element type and an array adds its dimensions, as in "id
        // int64, pos float64[2,3]".
        if (field.dims.empty()) continue;
        s += '[';
        for (std::size_t d = 0; d < field.dims.size(); ++d) {
            if (d > 0) s += ',';
            s += std::to_string(field.dims[d]);
        }
        s += ']';
    }
    return s;
}

}  // namespace resquery
