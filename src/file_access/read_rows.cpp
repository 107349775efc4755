/*
 * Reads a range of rows of a one-dimensional HDF5 dataset into one malloc'd buffer, once the
 * stored record type is shown to have the byte layout the caller expects. Rank, record size and
 * type are checked before the range is clipped and memory allocated, so a refused dataset costs no
 * row reads. The type check flattens the stored type into 8-byte slots and compares them with the
 * layout's fields; its verdict picks the memory type for the read, either the stored type itself
 * or a twin in native byte order. Failures come back as negative values, and refusals decided here
 * also print a message.
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file_access.h"
#include "messages.h"

namespace resquery {

namespace {

// The dataset's path in the file, for messages.
std::string dataset_name(hid_t dataset) {
    // With a null buffer the call only returns the length, which leaves out the terminator. A path
    // such as "/A/B" gives 4, is read into 5 bytes and cut back to 4.
    ssize_t length = H5Iget_name(dataset, nullptr, 0);
    if (length <= 0) return "(unnamed)";
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    H5Iget_name(dataset, &name[0], name.size());
    name.resize(static_cast<std::size_t>(length));
    return name;
}

// How the stored record type relates to the record layout.
enum class type_match { native, convertible, refused };

const std::size_t max_atoms = 512;  // 4096-byte records at most

// One entry per 8-byte slot, indexed by byte offset / 8, so stored members land in place whatever
// order they are declared in. `kind` and `swapped` hold a value only where `seen` is true.
struct atom_list {
    atom_kind kind[max_atoms];
    bool swapped[max_atoms];
    bool seen[max_atoms];
    std::size_t slots;
};

bool native_little_endian() {
    return H5Tget_order(H5T_NATIVE_INT64) == H5T_ORDER_LE;
}

// Records each 8-byte atom of `type`, placed at byte `offset` of the record,
// in `atoms`. False when the type holds anything that is not a signed 64-bit
// integer, an IEEE double or an 8-byte fixed-length string, when an atom
// falls off the 8-byte grid, or when two atoms overlap.
bool flatten(hid_t type, std::size_t offset, atom_list& atoms, int depth) {
    // The nesting depth comes from the file, so the recursion through compounds and arrays needs
    // its own bound.
    if (depth > 32) return false;
    H5T_class_t cls = H5Tget_class(type);
    std::size_t size = H5Tget_size(type);
    if (cls == H5T_COMPOUND) {
        int members = H5Tget_nmembers(type);
        if (members < 0) return false;
        for (int i = 0; i < members; ++i) {
            std::size_t member_offset = H5Tget_member_offset(type, static_cast<unsigned>(i));
            type_handle member(H5Tget_member_type(type, static_cast<unsigned>(i)));
            if (!member.valid() || member_offset + H5Tget_size(member.get()) > size) return false;
            if (!flatten(member.get(), offset + member_offset, atoms, depth + 1)) return false;
        }
        return true;
    }
    if (cls == H5T_ARRAY) {
        int rank = H5Tget_array_ndims(type);
        if (rank < 1 || rank > H5S_MAX_RANK) return false;
        type_handle base(H5Tget_super(type));
        if (!base.valid()) return false;
        std::size_t base_size = H5Tget_size(base.get());
        if (base_size == 0 || size % base_size != 0) return false;
        // Each element is placed separately: an array of 3 doubles at offset 16 fills slots 2, 3
        // and 4.
        for (std::size_t k = 0; k < size / base_size; ++k)
            if (!flatten(base.get(), offset + k * base_size, atoms, depth + 1)) return false;
        return true;
    }

    if (size != 8 || offset % 8 != 0 || offset / 8 >= max_atoms) return false;
    std::size_t slot = offset / 8;
    if (slot >= atoms.slots || atoms.seen[slot]) return false;

    H5T_order_t order = H5Tget_order(type);
    bool swapped = false;
    atom_kind kind;
    if (cls == H5T_INTEGER) {
        if (H5Tget_sign(type) != H5T_SGN_2 || H5Tget_precision(type) != 64) return false;
        kind = atom_kind::integer;
        // On a little-endian machine a big-endian integer gives false != true, so it is marked
        // swapped. Orders that are neither of the two would also compare unequal, hence the test
        // that follows.
        swapped = (order == H5T_ORDER_LE) != native_little_endian();
        if (order != H5T_ORDER_LE && order != H5T_ORDER_BE) return false;
    } else if (cls == H5T_FLOAT) {
        std::size_t spos, epos, esize, mpos, msize;
        if (H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0) return false;
        // This is the IEEE 64-bit format: sign in bit 63, 11 exponent bits from bit 52, 52
        // mantissa bits from bit 0. Another 8-byte float format would pass the size test alone.
        if (spos != 63 || epos != 52 || esize != 11 || mpos != 0 || msize != 52) return false;
        if (H5Tget_precision(type) != 64 || H5Tget_offset(type) != 0) return false;
        if (H5Tget_norm(type) != H5T_NORM_IMPLIED || H5Tget_ebias(type) != 1023) return false;
        if (order != H5T_ORDER_LE && order != H5T_ORDER_BE) return false;
        kind = atom_kind::real;
        swapped = (order == H5T_ORDER_LE) != native_little_endian();
    } else if (cls == H5T_STRING) {
        htri_t variable = H5Tis_variable_str(type);
        // Nonzero covers both a variable-length string, whose element is a pointer and not text,
        // and a negative error return.
        if (variable != 0) return false;
        kind = atom_kind::text;
    } else {
        return false;
    }
    atoms.kind[slot] = kind;
    atoms.swapped[slot] = swapped;
    atoms.seen[slot] = true;
    return true;
}

// Flattening shows what the stored type holds; the walk over the fields then shows that it is what
// the layout wants, slot by slot.
type_match match_layout(hid_t stored, const record_layout& layout) {
    if (H5Tget_size(stored) != layout.size || layout.size % 8 != 0 ||
        layout.size / 8 > max_atoms)
        return type_match::refused;
    atom_list atoms;
    atoms.slots = layout.size / 8;
    for (std::size_t i = 0; i < atoms.slots; ++i) atoms.seen[i] = false;
    if (!flatten(stored, 0, atoms, 0)) return type_match::refused;

    bool any_swapped = false;
    std::size_t slot = 0;
    for (unsigned f = 0; f < layout.field_count; ++f) {
        const field_layout& field = layout.fields[f];
        for (unsigned k = 0; k < field.count; ++k, ++slot) {
            // `slot` runs on across fields, so the layout's fields must be in order without gaps:
            // a field at offset 8 with count 3 has to meet slots 1, 2 and 3. Padding in the stored
            // record shows up as an unseen slot and is refused.
            if (slot != field.offset / 8 + k || !atoms.seen[slot] || atoms.kind[slot] != field.kind)
                return type_match::refused;
            any_swapped = any_swapped || atoms.swapped[slot];
        }
    }
    // Fields that end before the record does would leave stored slots unchecked.
    if (slot != atoms.slots) return type_match::refused;
    return any_swapped ? type_match::convertible : type_match::native;
}

// A memory type with the stored type's structure (member names, offsets,
// arrays) but numbers in native byte order, so that the library converts a
// record written in the other byte order into the native layout.
hid_t native_twin(hid_t stored) {
    // Member names are kept because HDF5 pairs compound members by name when it converts. The
    // caller owns the returned id; -1 means failure.
    H5T_class_t cls = H5Tget_class(stored);
    if (cls == H5T_COMPOUND) {
        type_handle twin(H5Tcreate(H5T_COMPOUND, H5Tget_size(stored)));
        if (!twin.valid()) return -1;
        int members = H5Tget_nmembers(stored);
        for (int i = 0; i < members; ++i) {
            unsigned m = static_cast<unsigned>(i);
            type_handle member(H5Tget_member_type(stored, m));
            if (!member.valid()) return -1;
            type_handle member_twin(native_twin(member.get()));
            char* name = H5Tget_member_name(stored, m);
            // The library allocates the name, so it has to be freed on this early exit as well as
            // after the insert.
            if (!member_twin.valid() || name == nullptr) {
                if (name) H5free_memory(name);
                return -1;
            }
            herr_t status =
                H5Tinsert(twin.get(), name, H5Tget_member_offset(stored, m), member_twin.get());
            H5free_memory(name);
            if (status < 0) return -1;
        }
        return twin.release();
    }
    if (cls == H5T_ARRAY) {
        int rank = H5Tget_array_ndims(stored);
        hsize_t dims[H5S_MAX_RANK];
        if (rank < 1 || rank > H5S_MAX_RANK || H5Tget_array_dims2(stored, dims) < 0) return -1;
        type_handle base(H5Tget_super(stored));
        if (!base.valid()) return -1;
        type_handle base_twin(native_twin(base.get()));
        if (!base_twin.valid()) return -1;
        return H5Tarray_create2(base_twin.get(), static_cast<unsigned>(rank), dims);
    }
    // flatten has admitted only 64-bit signed integers and IEEE doubles, so the native types take
    // the same 8 bytes and the copied offsets still fit.
    if (cls == H5T_INTEGER) return H5Tcopy(H5T_NATIVE_INT64);
    if (cls == H5T_FLOAT) return H5Tcopy(H5T_NATIVE_DOUBLE);
    return H5Tcopy(stored);  // text: the same bytes
}

bool is_compact(hid_t dataset) {
    plist_handle dcpl(H5Dget_create_plist(dataset));
    return dcpl.valid() && H5Pget_layout(dcpl.get()) == H5D_COMPACT;
}

}  // namespace

// On success returns 0 and hands the buffer to the caller, who releases it with free. On failure,
// and for an empty range, `*out` stays null and `*out_n` zero.
int read_rows_bytes(hid_t dataset, hsize_t start, hsize_t count, const record_layout& layout,
                    void** out, std::size_t* out_n) {
    *out = nullptr;
    *out_n = 0;

    space_handle file_space(H5Dget_space(dataset));
    if (!file_space.valid()) return -1;
    int rank = H5Sget_simple_extent_ndims(file_space.get());
    if (rank < 0) return rank;
    if (rank != 1) {
        print_message(MSG_RANK_REFUSED, dataset_name(dataset).c_str(), rank);
        return -1;
    }
    hsize_t extent = 0;
    if (H5Sget_simple_extent_dims(file_space.get(), &extent, nullptr) < 0) return -1;

    type_handle stored(H5Dget_type(dataset));
    if (!stored.valid()) return -1;
    std::size_t stored_size = H5Tget_size(stored.get());
    if (stored_size != layout.size) {
        print_message(MSG_RECORD_SIZE_REFUSED, dataset_name(dataset).c_str(), stored_size,
                      layout.size, layout.type_name);
        return -1;
    }
    type_match match = match_layout(stored.get(), layout);
    if (match == type_match::refused) {
        print_message(MSG_RECORD_TYPE_REFUSED, dataset_name(dataset).c_str(), layout.type_name);
        return -1;
    }

    // Cut the range at the dataset's end, without letting start + count wrap.
    if (start > extent) return -1;
    // With extent 10, start 8 and count 5 this gives 2 rows. A start equal to the extent gives 0,
    // which is a success without a buffer.
    hsize_t n = extent - start < count ? extent - start : count;
    if (n == 0) return 0;

    auto refuse_too_large = [&] {
        print_message(MSG_ROWS_TOO_LARGE, dataset_name(dataset).c_str(),
                      static_cast<std::uint64_t>(n), layout.size);
        return -1;
    };
    // Dividing keeps the test itself from overflowing, and ensures that the byte count computed
    // for malloc cannot wrap to a small one.
    if (n > SIZE_MAX / layout.size) return refuse_too_large();

    // Compact data is held whole in the dataset's header, at the size the
    // file gives; the library copies rows out of it without checking that
    // this size covers the extent, and would read past its buffer.
    if (is_compact(dataset)) {
        hsize_t stored_bytes = H5Dget_storage_size(dataset);
        // The whole extent is compared, not just the rows asked for: 100 stored bytes hold 2
        // records of 48 bytes, so an extent of 3 is refused.
        if (extent > stored_bytes / layout.size) {
            print_message(MSG_COMPACT_TOO_SHORT, dataset_name(dataset).c_str(),
                          static_cast<std::uint64_t>(stored_bytes),
                          static_cast<std::uint64_t>(extent), layout.size);
            return -1;
        }
    }

    herr_t status = H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, &start, nullptr, &n, nullptr);
    if (status < 0) return status;
    // The memory space has only the n rows read, so file row `start` lands at the beginning of the
    // buffer.
    space_handle memory_space(H5Screate_simple(1, &n, nullptr));
    if (!memory_space.valid()) return -1;
    hsize_t zero = 0;
    status = H5Sselect_hyperslab(memory_space.get(), H5S_SELECT_SET, &zero, nullptr, &n, nullptr);
    if (status != 0) return status;

    // Records in the native layout are read as stored, with no conversion;
    // records in the other byte order are converted by the library.
    type_handle converted;
    // A borrowed id: `stored` or `converted` owns it, and both are declared at function scope so
    // that the type is still open during H5Dread.
    hid_t memory_type = stored.get();
    if (match == type_match::convertible) {
        converted = type_handle(native_twin(stored.get()));
        if (!converted.valid()) return -1;
        memory_type = converted.get();
    }

    std::size_t bytes = static_cast<std::size_t>(n) * layout.size;
    void* buffer = std::malloc(bytes);
    // A failed allocation gets the same message as a size that overflows.
    if (buffer == nullptr) return refuse_too_large();
    status = H5Dread(dataset, memory_type, memory_space.get(), file_space.get(), H5P_DEFAULT, buffer);
    // The outputs are not yet set here, so the buffer is freed and the caller never sees a partly
    // filled one.
    if (status < 0) {
        std::free(buffer);
        return status;
    }
    *out = buffer;
    *out_n = static_cast<std::size_t>(n);
    return 0;
}

}  // namespace resquery
