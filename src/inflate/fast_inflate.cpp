// The chunks of a deflate dataset: where each is stored, read from the file
// and inflated with libdeflate, failures reported as the library reports them.
#include "inflate/fast_inflate.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libdeflate.h>
#include <zlib.h>

#include "base/handle.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

std::atomic<std::uint64_t> count_inflated{0};
std::atomic<std::uint64_t> count_refused{0};

// Reports a failure as a failed library call does: the message goes on the
// library's error stack and the automatic error printer, when set, prints
// it (a failed library call has printed its own diagnostics already).
chunk_read report(unsigned line, const char* format, std::uint64_t a = 0, std::uint64_t b = 0,
                  std::uint64_t c = 0) {
    library_guard lock;
    char message[200];
    std::snprintf(message, sizeof message, format, static_cast<unsigned long long>(a),
                  static_cast<unsigned long long>(b), static_cast<unsigned long long>(c));
    // Asking for the printer clears the stack, so it comes first.
    H5E_auto2_t print = nullptr;
    void* data = nullptr;
    if (H5Eget_auto2(H5E_DEFAULT, &print, &data) < 0) print = nullptr;
    H5Epush2(H5E_DEFAULT, __FILE__, "read_inflated_chunk", line, H5E_ERR_CLS, H5E_DATASET, H5E_READERROR,
             "%s", message);
    if (print != nullptr) (void)print(H5E_DEFAULT, data);
    (void)H5Eclear2(H5E_DEFAULT);
    return chunk_read::failed;
}

// Inflates `in` into exactly `expected` bytes at `out`; any other length,
// and anything that is not a zlib stream with a good checksum, is refused.
// Bytes after the stream's end are ignored, as zlib does.
chunk_read inflate_chunk(libdeflate_decompressor* d, const unsigned char* in, std::size_t in_bytes,
                  unsigned char* out, std::size_t expected, hsize_t chunk_row) {
    std::size_t in_used = 0, out_used = 0;
    libdeflate_result r =
        libdeflate_zlib_decompress_ex(d, in, in_bytes, out, expected, &in_used, &out_used);
    if (r == LIBDEFLATE_SUCCESS && out_used == expected) {
        count_inflated.fetch_add(1, std::memory_order_relaxed);
        return chunk_read::done;
    }
    count_refused.fetch_add(1, std::memory_order_relaxed);
    if (r == LIBDEFLATE_INSUFFICIENT_SPACE)
        return report(__LINE__, "chunk at row %llu inflates to more than its %llu bytes", chunk_row,
                      expected);
    if (r == LIBDEFLATE_SUCCESS)
        return report(__LINE__, "chunk at row %llu inflates to %llu bytes, too few for a chunk",
                      chunk_row, out_used);
    return report(__LINE__, "chunk at row %llu is not a valid deflate stream", chunk_row);
}

// Inflates the beginning of `in` into exactly `want` bytes at `out`, and no
// further; a stream that ends before them, or is damaged before them, is
// refused.
chunk_read inflate_prefix(const unsigned char* in, std::size_t in_bytes, unsigned char* out,
                   std::size_t want, hsize_t chunk_row) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    if (inflateInit(&z) != Z_OK) return report(__LINE__, "cannot allocate a decompressor");
    std::size_t in_left = in_bytes, out_left = want;
    int r = Z_OK;
    z.next_in = const_cast<unsigned char*>(in);
    z.next_out = out;
    // zlib counts in 32-bit lengths.
    while (out_left > 0 && r == Z_OK) {
        const uInt give = in_left > (1u << 30) ? (1u << 30) : static_cast<uInt>(in_left);
        const uInt room = out_left > (1u << 30) ? (1u << 30) : static_cast<uInt>(out_left);
        z.avail_in = give;
        z.avail_out = room;
        r = inflate(&z, Z_SYNC_FLUSH);
        in_left -= give - z.avail_in;
        out_left -= room - z.avail_out;
        if (r == Z_BUF_ERROR && in_left > 0 && out_left > 0) r = Z_OK;  // more to give
    }
    inflateEnd(&z);
    if (out_left == 0 && (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR)) {
        count_inflated.fetch_add(1, std::memory_order_relaxed);
        return chunk_read::done;
    }
    count_refused.fetch_add(1, std::memory_order_relaxed);
    if (r == Z_STREAM_END || r == Z_BUF_ERROR)
        return report(__LINE__, "chunk at row %llu inflates to %llu bytes, too few for a chunk",
                      chunk_row, want - out_left);
    return report(__LINE__, "chunk at row %llu is not a valid deflate stream", chunk_row);
}

// Inflates (or copies) the first `want` bytes of the stored chunk at `first`
// into `out`; `want` below the chunk's size stops the inflating there.
chunk_read decode_chunk(const deflate_chunks& chunks, inflater& state, hsize_t first,
                        const unsigned char* stored, std::size_t stored_bytes, unsigned mask,
                        unsigned char* out, std::size_t want) {
    if (state.decompressor == nullptr) {
        state.decompressor = libdeflate_alloc_decompressor();
        if (state.decompressor == nullptr) return report(__LINE__, "cannot allocate a decompressor");
    }
    const bool partial = first + chunks.chunk_rows > chunks.extent;
    if (!chunks.deflated || (mask & 1u) != 0 || (partial && chunks.partial_unfiltered)) {
        // Stored without the filter: a partial edge chunk of a dataset made
        // not to filter those, or a chunk written raw.
        if (stored_bytes != chunks.chunk_bytes)
            return report(__LINE__, "unfiltered chunk at row %llu stores %llu bytes", first,
                          stored_bytes);
        std::memcpy(out, stored, want);
        return chunk_read::done;
    }
    if (want < chunks.chunk_bytes) return inflate_prefix(stored, stored_bytes, out, want, first);
    return inflate_chunk(state.decompressor, stored, stored_bytes, out, chunks.chunk_bytes, first);
}

// Reads the raw chunk at `first` and decodes its first `want` bytes.
chunk_read read_chunk_bytes(hid_t dataset, const deflate_chunks& chunks, inflater& state,
                            hsize_t first, unsigned char* out, std::size_t want) {
    std::size_t stored_bytes = 0;
    std::uint32_t skipped = 0;
    {
        // The library's lookup and raw read under its lock; the inflating
        // after them takes none.
        library_guard lock;
        std::uint64_t address = 0;
        unsigned mask = 0;
        chunk_read found = chunk_location(dataset, first, address, stored_bytes, mask);
        if (found != chunk_read::done) return found;
        if (state.stream.size < stored_bytes && !state.stream.allocate(stored_bytes))
            return report(__LINE__, "cannot hold a chunk of %llu bytes", stored_bytes);
        if (H5Dread_chunk(dataset, H5P_DEFAULT, &first, &skipped, state.stream.data) < 0)
            return chunk_read::failed;
    }
    return decode_chunk(chunks, state, first, state.stream.data, stored_bytes, skipped, out, want);
}

}  // namespace

chunks_found deflate_chunks_of(hid_t dataset, deflate_chunks& chunks) {
    library_guard lock;
    chunks = deflate_chunks();
    plist_handle dcpl(H5Dget_create_plist(dataset));
    if (!dcpl.valid()) return chunks_found::failed;
    H5D_layout_t layout = H5Pget_layout(dcpl.get());
    if (layout < 0) return chunks_found::failed;
    if (layout != H5D_CHUNKED) return chunks_found::no;
    int filters = H5Pget_nfilters(dcpl.get());
    if (filters < 0) return chunks_found::failed;
    if (filters > 1) return chunks_found::no;
    if (filters == 1) {
        unsigned flags = 0;
        std::size_t values = 0;
        H5Z_filter_t filter =
            H5Pget_filter2(dcpl.get(), 0, &flags, &values, nullptr, 0, nullptr, nullptr);
        if (filter < 0) return chunks_found::failed;
        if (filter != H5Z_FILTER_DEFLATE) return chunks_found::no;
    }

    space_handle space(H5Dget_space(dataset));
    if (!space.valid()) return chunks_found::failed;
    if (H5Sget_simple_extent_ndims(space.get()) != 1) return chunks_found::no;
    if (H5Sget_simple_extent_dims(space.get(), &chunks.extent, nullptr) < 0) return chunks_found::failed;

    hsize_t rows = 0;
    if (H5Pget_chunk(dcpl.get(), 1, &rows) != 1 || rows == 0) return chunks_found::no;
    type_handle type(H5Dget_type(dataset));
    if (!type.valid()) return chunks_found::failed;
    std::size_t record = H5Tget_size(type.get());
    if (record == 0) return chunks_found::failed;
    if (rows > SIZE_MAX / record) return chunks_found::no;
    unsigned options = 0;
    if (H5Pget_chunk_opts(dcpl.get(), &options) < 0) return chunks_found::failed;

    chunks.chunk_rows = rows;
    chunks.chunk_bytes = static_cast<std::size_t>(rows) * record;
    chunks.deflated = filters == 1;
    chunks.partial_unfiltered = (options & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) != 0;
    return chunks_found::yes;
}

inflater::inflater(inflater&& o) noexcept
    : decompressor(o.decompressor), stream(std::move(o.stream)) {
    o.decompressor = nullptr;
}

inflater& inflater::operator=(inflater&& o) noexcept {
    if (this != &o) {
        if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
        decompressor = o.decompressor;
        o.decompressor = nullptr;
        stream = std::move(o.stream);
    }
    return *this;
}

inflater::~inflater() {
    if (decompressor != nullptr) libdeflate_free_decompressor(decompressor);
}

chunk_read chunk_location(hid_t dataset, hsize_t first, std::uint64_t& address,
                          std::size_t& stored_bytes, unsigned& mask) {
    library_guard lock;
    hsize_t stored = 0;
    haddr_t at = HADDR_UNDEF;
    mask = 0;
    if (H5Dget_chunk_info_by_coord(dataset, &first, &mask, &at, &stored) < 0)
        return chunk_read::failed;
    if (at == HADDR_UNDEF) return chunk_read::not_stored;
    if (stored == 0 || stored > SIZE_MAX)
        return report(__LINE__, "chunk at row %llu stores %llu bytes", first, stored);
    // The raw read takes the size its own lookup gives, which a damaged
    // chunk index can make another than the one above: the buffer is sized
    // by one, the library writes the other.
    hsize_t read_size = 0;
    if (H5Dget_chunk_storage_size(dataset, &first, &read_size) < 0) return chunk_read::failed;
    if (read_size != stored)
        return report(__LINE__, "chunk at row %llu stores %llu bytes by its index, %llu by its lookup",
                      first, stored, read_size);
    address = at;
    stored_bytes = static_cast<std::size_t>(stored);
    return chunk_read::done;
}

chunk_read inflate_stored_chunk(const deflate_chunks& chunks, inflater& state, hsize_t first,
                                const unsigned char* stored, std::size_t stored_bytes,
                                unsigned mask, unsigned char* out) {
    return decode_chunk(chunks, state, first, stored, stored_bytes, mask, out, chunks.chunk_bytes);
}

chunk_read read_inflated_chunk(hid_t dataset, const deflate_chunks& chunks, inflater& state,
                        hsize_t first, unsigned char* out) {
    return read_chunk_bytes(dataset, chunks, state, first, out, chunks.chunk_bytes);
}

chunk_read read_inflated_prefix(hid_t dataset, const deflate_chunks& chunks, inflater& state,
                         hsize_t first, unsigned char* out, std::size_t bytes) {
    return read_chunk_bytes(dataset, chunks, state, first, out,
                            bytes < chunks.chunk_bytes ? bytes : chunks.chunk_bytes);
}

inflate_counts fast_inflate_counts() {
    return {count_inflated.load(std::memory_order_relaxed),
            count_refused.load(std::memory_order_relaxed)};
}

}  // namespace resquery
