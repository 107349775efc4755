// Opening a record source (its storage checked and its reader chosen), and
// each reader's operations: its reads, the rows it is told a round wants,
// and the cost of a read.
#include "file_access/record_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/library_lock.h"

namespace resquery {

std::string dataset_name(hid_t dataset) {
    library_guard lock;
    ssize_t length = H5Iget_name(dataset, nullptr, 0);
    if (length <= 0) return "(unnamed)";
    std::string name(static_cast<std::size_t>(length) + 1, '\0');
    H5Iget_name(dataset, &name[0], name.size());
    name.resize(static_cast<std::size_t>(length));
    return name;
}

bool beyond_stored_budget(const record_source& source, hsize_t n) {
    const std::uint64_t file_size = source.bytes.size;
    if (source.chunk_rows == 0 || file_size == 0) return false;
    const std::uint64_t floor = std::uint64_t{64} << 20;
    const std::uint64_t budget =
        file_size > UINT64_MAX / 1032 ? UINT64_MAX : std::max(floor, file_size * 1032);
    return n > budget / source.layout->size;
}

status too_large(const record_source& source, hsize_t n) {
    status s = failure(status_code::rows_too_large, dataset_name(source.dataset));
    s.rows = n;
    s.record_size = source.layout->size;
    return s;
}

namespace {

// How the stored record type relates to the record layout.
enum class type_match { native, convertible, refused };

const std::size_t max_atoms = max_record_bytes / 8;

struct atom_list {
    atom_kind kind[max_atoms];
    bool swapped[max_atoms];
    bool seen[max_atoms];
    std::size_t slots;
};

bool native_little_endian() {
    library_guard lock;
    return H5Tget_order(H5T_NATIVE_INT64) == H5T_ORDER_LE;
}

// Records each 8-byte atom of `type`, placed at byte `offset` of the record,
// in `atoms`. False when the type holds anything that is not a signed 64-bit
// integer, an IEEE double or an 8-byte fixed-length string, when an atom
// falls off the 8-byte grid, or when two atoms overlap.
bool flatten(hid_t type, std::size_t offset, atom_list& atoms, int depth) {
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
        swapped = (order == H5T_ORDER_LE) != native_little_endian();
        if (order != H5T_ORDER_LE && order != H5T_ORDER_BE) return false;
    } else if (cls == H5T_FLOAT) {
        std::size_t spos, epos, esize, mpos, msize;
        if (H5Tget_fields(type, &spos, &epos, &esize, &mpos, &msize) < 0) return false;
        if (spos != 63 || epos != 52 || esize != 11 || mpos != 0 || msize != 52) return false;
        if (H5Tget_precision(type) != 64 || H5Tget_offset(type) != 0) return false;
        if (H5Tget_norm(type) != H5T_NORM_IMPLIED || H5Tget_ebias(type) != 1023) return false;
        if (order != H5T_ORDER_LE && order != H5T_ORDER_BE) return false;
        kind = atom_kind::real;
        swapped = (order == H5T_ORDER_LE) != native_little_endian();
    } else if (cls == H5T_STRING) {
        htri_t variable = H5Tis_variable_str(type);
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

type_match match_layout(hid_t stored, const record_layout& layout) {
    library_guard lock;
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
            if (slot != field.offset / 8 + k || !atoms.seen[slot] || atoms.kind[slot] != field.kind)
                return type_match::refused;
            any_swapped = any_swapped || atoms.swapped[slot];
        }
    }
    if (slot != atoms.slots) return type_match::refused;
    return any_swapped ? type_match::convertible : type_match::native;
}

// A memory type with the stored type's structure (member names, offsets,
// arrays) but numbers in native byte order, so that the library converts a
// record written in the other byte order into the native layout.
hid_t native_twin(hid_t stored) {
    library_guard lock;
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
    if (cls == H5T_INTEGER) return H5Tcopy(H5T_NATIVE_INT64);
    if (cls == H5T_FLOAT) return H5Tcopy(H5T_NATIVE_DOUBLE);
    return H5Tcopy(stored);  // text: the same bytes
}

bool is_compact(hid_t dataset) {
    library_guard lock;
    plist_handle dcpl(H5Dget_create_plist(dataset));
    return dcpl.valid() && H5Pget_layout(dcpl.get()) == H5D_COMPACT;
}

// Where the rows of a contiguous dataset stored in the file itself start;
// false for other layouts, external storage, and storage not yet allocated
// (the library gives fill values).
bool contiguous_address(hid_t dataset, std::uint64_t& address) {
    library_guard lock;
    plist_handle dcpl(H5Dget_create_plist(dataset));
    if (!dcpl.valid() || H5Pget_layout(dcpl.get()) != H5D_CONTIGUOUS ||
        H5Pget_external_count(dcpl.get()) != 0)
        return false;
    haddr_t offset = H5Dget_offset(dataset);
    if (offset == HADDR_UNDEF) return false;
    address = offset;
    return true;
}

// Opens as open_record_source does; with `given` (a memory type, else -1)
// the records are read as that type, which the caller has built from the
// stored type: the stored records are not matched against the layout's
// fields, and are converted by the library unless the two types are equal.
status open_source(hid_t dataset, const record_layout& layout, record_source& source,
                   block_cache& cache, bool allow_direct, hid_t given) {
    library_guard lock;
    source = record_source();
    source.dataset = dataset;
    source.layout = &layout;
    source.cache = &cache;
    source.cache_owner = cache_owner(cache);

    space_handle file_space(H5Dget_space(dataset));
    if (!file_space.valid()) return failure(status_code::library_failed);
    int rank = H5Sget_simple_extent_ndims(file_space.get());
    if (rank < 0) return failure(status_code::library_failed);
    if (rank != 1) {
        status s = failure(status_code::rank_refused, dataset_name(dataset));
        s.rank = rank;
        return s;
    }
    if (H5Sget_simple_extent_dims(file_space.get(), &source.extent, nullptr) < 0)
        return failure(status_code::library_failed);

    type_handle stored(H5Dget_type(dataset));
    if (!stored.valid()) return failure(status_code::library_failed);
    std::size_t stored_size = H5Tget_size(stored.get());
    if (given < 0 && stored_size != layout.size) {
        status s = failure(status_code::record_size_refused, dataset_name(dataset));
        s.stored_size = stored_size;
        s.record_size = layout.size;
        s.type_name = layout.type_name;
        return s;
    }
    type_match match = type_match::refused;
    if (given < 0) {
        match = match_layout(stored.get(), layout);
    } else {
        htri_t same = H5Tequal(stored.get(), given);
        if (same < 0 || H5Tget_size(given) != layout.size)
            return failure(status_code::library_failed);
        match = same > 0 ? type_match::native : type_match::convertible;
    }
    if (match == type_match::refused) {
        status s = failure(status_code::record_type_refused, dataset_name(dataset));
        s.type_name = layout.type_name;
        return s;
    }

    {
        plist_handle dcpl(H5Dget_create_plist(dataset));
        hsize_t chunk = 0;
        if (dcpl.valid() && H5Pget_layout(dcpl.get()) == H5D_CHUNKED &&
            H5Pget_chunk(dcpl.get(), 1, &chunk) == 1)
            source.chunk_rows = chunk;
    }
    library_reader& library = source.library;
    if (is_compact(dataset)) {
        library.stored_bytes = H5Dget_storage_size(dataset);
        library.compact_too_short = source.extent > library.stored_bytes / stored_size;
    }

    // Records in the native layout are read as stored, with no conversion;
    // records in the other byte order are converted by the library, or
    // after inflating.
    type_handle convert_after_inflating;  // the stored type, for a chunk reader
    if (match == type_match::convertible) {
        library.memory_type =
            type_handle(given >= 0 ? H5Tcopy(given) : native_twin(stored.get()));
        if (!library.memory_type.valid()) return failure(status_code::library_failed);
        // Inflated chunks are converted in place: only records of one size.
        if (allow_direct && stored_size == layout.size)
            convert_after_inflating = type_handle(H5Tcopy(stored.get()));
    } else {
        library.memory_type = std::move(stored);
    }
    library.file_space = std::move(file_space);
    (void)byte_source_of(dataset, source.bytes);  // none: the library reads every byte
    if (source.chunk_rows > 0) {
        open_chunk_index(dataset, source.bytes, source.index);
        source.index.cache = &cache;  // its nodes kept with the source's chunks
        source.index.owner = source.cache_owner;
    }
    const bool has_bytes = source.bytes.fd >= 0 || is_remote(source.bytes);
    std::uint64_t address = 0;
    deflate_chunks chunks;
    // Rows past the end of the address space cannot be read as a range.
    if (allow_direct && has_bytes && match == type_match::native &&
        contiguous_address(dataset, address) &&
        source.extent <= (UINT64_MAX - address) / layout.size) {
        source.kind = reader_kind::contiguous;
        source.reader.emplace<contiguous_reader>().address = address;
    } else if (allow_direct && (match == type_match::native || convert_after_inflating.valid()) &&
               deflate_chunks_of(dataset, chunks) == chunks_found::yes) {
        source.kind = reader_kind::chunks;
        chunk_reader& reader = source.reader.emplace<chunk_reader>();
        reader.chunks = chunks;
        reader.stored = std::move(convert_after_inflating);
    }
    return status{};
}

}  // namespace

status open_record_source(hid_t dataset, const record_layout& layout, record_source& source,
                          block_cache& cache, bool allow_direct) {
    return open_source(dataset, layout, source, cache, allow_direct, -1);
}

status open_typed_record_source(hid_t dataset, const record_layout& layout, hid_t memory_type,
                                record_source& source, block_cache& cache, bool allow_direct) {
    return open_source(dataset, layout, source, cache, allow_direct, memory_type);
}

bool stored_as(hid_t dataset, const record_layout& layout) {
    library_guard lock;
    type_handle stored(H5Dget_type(dataset));
    return stored.valid() && match_layout(stored.get(), layout) != type_match::refused;
}

status clip_rows(const record_source& source, hsize_t start, hsize_t count, hsize_t& n) {
    // Without letting start + count wrap.
    n = 0;
    if (start > source.extent) return failure(status_code::start_past_end);
    n = source.extent - start < count ? source.extent - start : count;
    return status{};
}

// ---------------------------------------------------------------------------
// The chunk reader

namespace {

void note_inflated(chunk_reader& reader, hsize_t first) {
    ++reader.chunks_inflated;
    if (reader.inflated_log != nullptr) reader.inflated_log->push_back(first);
}

// The cached chunk whose first row is `first`, inflating it into the cache
// when it is not there; nullptr, with `result` saying why, when it cannot.
const unsigned char* cached_chunk(record_source& source, hsize_t first, chunk_read& result) {
    chunk_reader& reader = chunks_of(source);
    result = chunk_read::done;
    block_cache& cache = *source.cache;
    const cache_kind kind = cache_kind::inflated_chunk;
    const unsigned char* held = cache_find(cache, source.cache_owner, kind, first);
    if (held != nullptr) return held;
    unsigned char* bytes = cache_insert(cache, source.cache_owner, kind, first, reader.chunks.chunk_bytes);
    if (bytes == nullptr) {
        result = chunk_read::failed;
        return nullptr;
    }
    // The library's lookup of the chunk may put the remote file driver's
    // blocks into the cache: the chunk being filled stays pinned.
    (void)cache_pin(cache, source.cache_owner, kind, first);
    result = read_inflated_chunk(source.dataset, reader.chunks, reader.inflating, first, bytes);
    cache_unpin(cache, source.cache_owner, kind, first);
    if (result != chunk_read::done) {
        cache_drop(cache, source.cache_owner, kind, first);
        return nullptr;
    }
    note_inflated(reader, first);
    return bytes;
}

// The chunk reader's want: the chunks whose first rows are `firsts`, those
// not held, fetched from a remote byte source in one call and inflated into
// the cache. The library looks a chunk up by walking the index's entries in
// order up to it, each node it passes a round trip: the chunks are looked
// up here, in the checked index, from the root down, one level a round.
status want_chunks(record_source& source, const std::uint64_t* firsts, std::size_t count,
                   bool& fetched) {
    fetched = false;
    chunk_reader& reader = chunks_of(source);
    if (!is_remote(source.bytes) || reader.stored.valid() || !source.index.applies)
        return status{};
    std::vector<std::uint64_t> missing;
    for (std::size_t i = 0; i < count; ++i)
        if (firsts[i] < source.extent && !chunk_held(source, firsts[i])) missing.push_back(firsts[i]);
    if (missing.empty()) return status{};
    std::vector<row_span> spans(missing.size());
    for (std::size_t i = 0; i < missing.size(); ++i) spans[i] = {missing[i], missing[i] + 1};
    status s = check_chunk_spans(source.index, source.dataset, spans.data(), spans.size());
    if (!s.ok()) return s;
    std::vector<chunk_place> places(missing.size());
    chunk_places(source.index, missing.data(), missing.size(), places.data());
    struct wanted_chunk {
        std::uint64_t first;
        std::size_t stored_bytes;
        unsigned mask;
    };
    std::vector<wanted_chunk> chunks;
    std::vector<byte_range> ranges;
    std::size_t total = 0;
    for (std::size_t i = 0; i < missing.size(); ++i) {
        const chunk_place& p = places[i];
        if (!p.found) continue;  // read on its own, with its fill values
        chunks.push_back({missing[i], p.stored_bytes, p.filter_mask});
        ranges.push_back({p.address, p.stored_bytes});
        total += p.stored_bytes;
    }
    if (chunks.empty()) return status{};
    heap_array<unsigned char> stored;
    if (!stored.allocate(total)) return failure(status_code::out_of_memory);
    std::vector<unsigned char*> outs;
    std::size_t at = 0;
    for (const wanted_chunk& c : chunks) {
        outs.push_back(stored.data + at);
        at += c.stored_bytes;
    }
    s = read_byte_ranges(source.bytes, ranges.data(), ranges.size(), outs.data());
    if (!s.ok()) {
        s.path = dataset_name(source.dataset);
        return s;
    }
    fetched = true;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const wanted_chunk& c = chunks[i];
        unsigned char* bytes =
            cache_insert(*source.cache, source.cache_owner, cache_kind::inflated_chunk, c.first,
                         reader.chunks.chunk_bytes, cache_use::ahead);
        if (bytes == nullptr) return failure(status_code::out_of_memory);
        if (inflate_stored_chunk(reader.chunks, reader.inflating, c.first, outs[i], c.stored_bytes,
                                 c.mask, bytes) != chunk_read::done) {
            cache_drop(*source.cache, source.cache_owner, cache_kind::inflated_chunk, c.first);
            return failure(status_code::library_failed, dataset_name(source.dataset));
        }
        note_inflated(reader, c.first);
    }
    return status{};
}

// Rows [start, start + n) of a dataset whose chunks the tool inflates. A read
// of more than a chunk's rows inflates the chunks it covers whole straight
// into the records (unless one is cached already), and the ones at its ends
// through the cache; a smaller read, such as a block of a search, goes
// through the cache, where the next search finds it. not_stored when a chunk
// was never written (the library then reads the rows, with their fill
// values).
chunk_read read_chunk_rows(record_source& source, hsize_t start, hsize_t n, unsigned char* out,
                           read_use use) {
    chunk_reader& reader = chunks_of(source);
    const bool once = use == read_use::once;
    const std::size_t record = source.layout->size;
    const hsize_t rows = reader.chunks.chunk_rows;
    const hsize_t end = start + n;
    const bool many = n > rows;
    hsize_t fetched_to = 0;  // remotely: the chunks before it were asked for together
    for (hsize_t first = start - start % rows; first < end; first += rows) {
        if (is_remote(source.bytes) && many && first >= fetched_to) {
            // Over a network each chunk read alone is a round trip, and so is
            // each node of the index its lookup passes: the next chunks,
            // as many as half the cache holds, are fetched together and
            // copied out of the cache. A chunk that fails is read again
            // below, and reported.
            std::vector<std::uint64_t> firsts;
            const std::size_t window = chunks_per_round(source);
            for (hsize_t f = first; f < end && firsts.size() < window; f += rows) firsts.push_back(f);
            fetched_to = firsts.back() + rows;
            bool fetched = false;
            (void)want_chunks(source, firsts.data(), firsts.size(), fetched);
        }
        const hsize_t lo = first < start ? start : first;
        const hsize_t hi = first + rows < end ? first + rows : end;
        unsigned char* target = out + (lo - start) * record;
        chunk_read result = chunk_read::done;
        if (many && lo == first && hi == first + rows && !chunk_held(source, first)) {
            result = read_inflated_chunk(source.dataset, reader.chunks, reader.inflating, first,
                                         target);
            if (result == chunk_read::done) note_inflated(reader, first);
        } else if (many && once && lo == start && hi == first + rows &&
                   !chunk_held(source, first)) {
            // The read starts inside this chunk and holds at least a chunk's
            // rows: the chunk is inflated at the start of the records and
            // its end moved down, with no slot of the cache, which nothing
            // would ask again.
            result = read_inflated_chunk(source.dataset, reader.chunks, reader.inflating, first,
                                         out);
            if (result == chunk_read::done) {
                note_inflated(reader, first);
                std::memmove(out, out + (lo - first) * record, (hi - lo) * record);
            }
        } else if (many && once && lo == first && hi == end &&
                   (hi - lo) * 3 <= rows && !chunk_held(source, first)) {
            // The read ends in the first third of this chunk: zlib, which
            // inflates about half as fast as libdeflate but can stop, inflates
            // just those rows.
            result = read_inflated_prefix(source.dataset, reader.chunks, reader.inflating, first,
                                          target, static_cast<std::size_t>(hi - lo) * record);
            if (result == chunk_read::done) note_inflated(reader, first);
        } else {
            const unsigned char* chunk = cached_chunk(source, first, result);
            if (chunk != nullptr)
                std::memcpy(target, chunk + (lo - first) * record, (hi - lo) * record);
        }
        if (result != chunk_read::done) return result;
        if (reader.stored.valid()) {
            // Records in the other byte order, converted as the library would.
            std::size_t count = static_cast<std::size_t>(hi - lo);
            if (reader.background.size < count * record &&
                !reader.background.allocate(static_cast<std::size_t>(rows) * record))
                return chunk_read::failed;
            library_guard lock;
            if (H5Tconvert(reader.stored.get(), source.library.memory_type.get(), count, target,
                           reader.background.data, H5P_DEFAULT) < 0)
                return chunk_read::failed;
        }
    }
    return chunk_read::done;
}

}  // namespace

const unsigned char* cached_chunk_row(record_source& source, std::uint64_t row,
                                      chunk_read& result, status& why) {
    result = chunk_read::not_stored;
    if (source.kind != reader_kind::chunks || chunks_of(source).stored.valid() ||
        source.library.compact_too_short)
        return nullptr;
    const std::uint64_t first = row - row % chunks_of(source).chunks.chunk_rows;
    if (!cache_holds(*source.cache, source.cache_owner, cache_kind::inflated_chunk, first)) {
        const row_span span{row, row + 1};
        why = check_chunk_spans(source.index, source.dataset, &span, 1);
        if (!why.ok()) {
            result = chunk_read::failed;
            return nullptr;
        }
    }
    const unsigned char* chunk = cached_chunk(source, first, result);
    if (chunk == nullptr) return nullptr;
    return chunk + static_cast<std::size_t>(row - first) * source.layout->size;
}

bool chunk_held(record_source& source, std::uint64_t row) {
    const std::uint64_t first = row - row % chunks_of(source).chunks.chunk_rows;
    return cache_holds(*source.cache, source.cache_owner, cache_kind::inflated_chunk, first);
}

std::size_t chunks_per_round(const record_source& source) {
    std::size_t n = source.cache->budget / (2 * chunks_of(source).chunks.chunk_bytes);
    return n < 1 ? 1 : n;
}

void limit_chunk_cache(record_source& source, std::size_t bytes) {
    std::size_t least = source.kind == reader_kind::chunks ? 2 * chunks_of(source).chunks.chunk_bytes : 0;
    cache_set_budget(*source.cache, bytes < least ? least : bytes);
}

std::uint64_t distinct_chunks(const std::vector<std::uint64_t>& firsts) {
    std::vector<std::uint64_t> sorted(firsts);
    std::sort(sorted.begin(), sorted.end());
    return static_cast<std::uint64_t>(std::unique(sorted.begin(), sorted.end()) - sorted.begin());
}

// ---------------------------------------------------------------------------
// The contiguous reader

namespace {

// Rows [start, start + n) read from the byte source at once. `served` false
// when the library's reads are to have them: rows past the end of the file,
// or a local read that failed (the library says what is wrong); a remote
// request that failed for good is a failure with its reason.
status read_contiguous_rows(record_source& source, hsize_t start, hsize_t n, void* buffer,
                            bool& served) {
    served = false;
    const std::size_t record = source.layout->size;
    const byte_range range{contiguous_of(source).address + start * record,
                           static_cast<std::size_t>(n * record)};
    if (!holds(source.bytes, range)) return status{};
    unsigned char* out = static_cast<unsigned char*>(buffer);
    status s = read_byte_ranges(source.bytes, &range, 1, &out);
    const bool remote = is_remote(source.bytes);
    if (!s.ok()) {
        if (!remote) return status{};
        s.path = dataset_name(source.dataset);
        return s;
    }
    served = true;
    if (source.stats != nullptr) ++(remote ? source.stats->remote_reads : source.stats->direct_reads);
    return s;
}

// The file's byte ranges of the rows of spans[0..n) of a contiguous
// dataset; false when one lies past the end of the file.
bool contiguous_ranges(const record_source& source, const row_span* spans, std::size_t n,
                       std::vector<byte_range>& ranges) {
    const std::size_t record = source.layout->size;
    ranges.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        ranges[i] = {contiguous_of(source).address + spans[i].first * record,
                     static_cast<std::size_t>(spans[i].end - spans[i].first) * record};
        if (!holds(source.bytes, ranges[i])) return false;
    }
    return true;
}

// The contiguous reader's want: the rows of every span, from a remote byte
// source, in one call.
status want_contiguous_rows(record_source& source, const row_span* spans, std::size_t n,
                            unsigned char* const* outs, bool& fetched) {
    fetched = false;
    if (!is_remote(source.bytes)) return status{};
    // Rows past the end of the file are not fetched: the searches read them
    // one by one, as for a short local file.
    std::vector<byte_range> ranges;
    if (!contiguous_ranges(source, spans, n, ranges)) return status{};
    if (n > 0) {
        status s = read_byte_ranges(source.bytes, ranges.data(), n, outs);
        if (!s.ok()) {
            s.path = dataset_name(source.dataset);
            return s;
        }
    }
    fetched = true;
    return status{};
}

// ---------------------------------------------------------------------------
// The library reader

status read_library_rows(record_source& source, hsize_t start, hsize_t n, void* buffer) {
    library_guard lock;
    if (source.stats != nullptr) ++source.stats->library_reads;
    library_reader& library = source.library;
    hid_t file_space = library.file_space.get();
    if (H5Sselect_hyperslab(file_space, H5S_SELECT_SET, &start, nullptr, &n, nullptr) < 0)
        return failure(status_code::library_failed);
    space_handle memory_space(H5Screate_simple(1, &n, nullptr));
    if (!memory_space.valid()) return failure(status_code::library_failed);
    if (H5Dread(source.dataset, library.memory_type.get(), memory_space.get(), file_space,
                H5P_DEFAULT, buffer) < 0)
        return failure(status_code::library_failed);
    return status{};
}

// Costs on a 2026 x86-64 machine with the file in the page cache, set from
// the benchmark: a read through the library (a loop of single-row reads), a
// read through pread (one block of a search), a byte copied out of the page
// cache (the whole-domain reads of the benchmark), a byte of a chunk
// inflated by libdeflate (bench/inflate_bench: 0.52 ms for a 768 KiB chunk);
// a request to a server: a round trip of some 20 ms to a cloud store, and a
// byte at some 100 MB/s.
const double library_read_ns = 20000;
const double direct_read_ns = 1500;
const double remote_read_ns = 20e6;
const double remote_byte_ns = 10;
const double copy_byte_ns = 0.3;
const double inflate_byte_ns = 0.7;

}  // namespace

// ---------------------------------------------------------------------------
// The operations, by reader

read_cost cost_of(const record_source& source) {
    const bool remote = is_remote(source.bytes);
    read_cost c;
    c.call_ns = remote ? remote_read_ns : library_read_ns;
    switch (source.kind) {
        case reader_kind::contiguous:
            if (!remote) c.call_ns = direct_read_ns;
            break;
        case reader_kind::chunks:
        case reader_kind::library:
            break;
    }
    c.byte_ns = remote ? remote_byte_ns : copy_byte_ns;
    c.inflate_byte_ns = source.chunk_rows > 0 ? inflate_byte_ns : 0;
    return c;
}

status compact_refusal(const record_source& source) {
    const library_reader& library = source.library;
    if (!library.compact_too_short) return status{};
    status s = failure(status_code::too_short, dataset_name(source.dataset));
    s.stored_bytes = library.stored_bytes;
    s.rows = source.extent;
    s.record_size = source.layout->size;
    return s;
}

status read_source_rows(record_source& source, hsize_t start, hsize_t n, void* buffer,
                        read_use use) {
    if (n == 0) return status{};
    if (source.library.compact_too_short) return compact_refusal(source);
    // Every way below, the library's included, walks the chunk index.
    if (source.index.applies) {
        const row_span span{start, start + n};
        status s = check_chunk_spans(source.index, source.dataset, &span, 1);
        if (!s.ok()) return s;
    }
    switch (source.kind) {
        case reader_kind::contiguous: {
            bool served = false;
            status s = read_contiguous_rows(source, start, n, buffer, served);
            if (served || !s.ok()) return s;
            break;
        }
        case reader_kind::chunks: {
            chunk_read result =
                read_chunk_rows(source, start, n, static_cast<unsigned char*>(buffer), use);
            if (result == chunk_read::failed) return failure(status_code::library_failed);
            if (result == chunk_read::done) {
                if (source.stats != nullptr) ++source.stats->inflated_reads;
                return status{};
            }
            break;  // a chunk never written: the library gives its fill values
        }
        case reader_kind::library:
            break;
    }
    return read_library_rows(source, start, n, buffer);
}

status keep_source_rows(record_source& source, const row_span* spans, std::size_t n) {
    if (source.kind != reader_kind::contiguous || !is_remote(source.bytes) || n == 0) return status{};
    std::vector<byte_range> ranges;
    if (!contiguous_ranges(source, spans, n, ranges)) return status{};
    status s = keep_byte_ranges(source.bytes, ranges.data(), n);
    if (!s.ok()) s.path = dataset_name(source.dataset);
    return s;
}

status want_source_rows(record_source& source, const row_span* spans, std::size_t n,
                        unsigned char* const* outs, bool& fetched) {
    fetched = false;
    switch (source.kind) {
        case reader_kind::contiguous:
            return want_contiguous_rows(source, spans, n, outs, fetched);
        case reader_kind::chunks: {
            std::vector<std::uint64_t> firsts;
            const std::uint64_t rows = chunks_of(source).chunks.chunk_rows;
            for (std::size_t i = 0; i < n; ++i)
                for (std::uint64_t f = spans[i].first - spans[i].first % rows; f < spans[i].end;
                     f += rows)
                    firsts.push_back(f);
            return want_chunks(source, firsts.data(), firsts.size(), fetched);
        }
        case reader_kind::library:
            break;
    }
    return status{};
}

}  // namespace resquery
