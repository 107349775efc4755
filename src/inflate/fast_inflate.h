// Deflate-compressed chunks inflated by the tool itself, with libdeflate,
// which inflates the same streams about twice as fast as the zlib filter
// inside the HDF5 library, into the same bytes.
//
// The library does not let a program replace its deflate filter (H5Zregister
// refuses the predefined filter ids), so the chunks are read raw with
// H5Dread_chunk and inflated here. Every chunk of a dataset inflates to the
// same known size (chunk rows times the stored record size; edge chunks are
// stored full size), so a stream that inflates to more or fewer bytes, or is
// not a valid zlib stream, is refused: the read fails with the library's
// error report, where the library's own filter would accept a long stream
// and, given a short one, copy a whole chunk out of it and read past its end.
// A read that needs only a chunk's beginning may inflate just that far
// (read_inflated_prefix).
#pragma once

#include <cstddef>
#include <cstdint>

#include <hdf5.h>

#include "base/memory.h"

struct libdeflate_decompressor;

namespace resquery {

// The chunks of a dataset whose pipeline is the deflate filter alone, or
// empty (chunks stored as they are, which must then hold a whole chunk: the
// library itself would copy a whole chunk out of a shorter one).
struct deflate_chunks {
    bool deflated = true;         // false: no filter at all
    std::size_t chunk_bytes = 0;  // what a chunk inflates to
    hsize_t chunk_rows = 0;
    hsize_t extent = 0;
    bool partial_unfiltered = false;  // partial edge chunks are stored without the filter
};

// Whether the tool reads the chunks of `dataset` itself: one-dimensional,
// chunked, with a pipeline of the deflate filter alone or with no filter.
enum class chunks_found { yes, no, failed };
[[nodiscard]] chunks_found deflate_chunks_of(hid_t dataset, deflate_chunks& chunks);

// How a chunk read went.
enum class chunk_read {
    done,
    not_stored,  // the chunk was never written: it holds the fill value, which
                 // the library supplies
    failed,      // it cannot be read or is damaged, reported like a failed
                 // library call (the error stack through the automatic error
                 // printer), so that the lines scripts look for are the same
                 // as for a chunk the library refuses
};

// A decompressor and room for one stored chunk; move-only.
struct inflater {
    libdeflate_decompressor* decompressor = nullptr;
    heap_array<unsigned char> stream;

    inflater() = default;
    inflater(const inflater&) = delete;
    inflater& operator=(const inflater&) = delete;
    inflater(inflater&& o) noexcept;
    inflater& operator=(inflater&& o) noexcept;
    ~inflater();
};

// Reads the chunk whose first row is `first` and inflates it (or copies it,
// for a dataset without filters) into `out` (chunks.chunk_bytes bytes).
[[nodiscard]] chunk_read read_inflated_chunk(hid_t dataset, const deflate_chunks& chunks,
                                      inflater& state, hsize_t first, unsigned char* out);

// Where the chunk whose first row is `first` is stored: its address in the
// file, its stored size and its filter mask; not_stored when it was never
// written. For a reader that fetches the stored bytes of many chunks itself.
[[nodiscard]] chunk_read chunk_location(hid_t dataset, hsize_t first, std::uint64_t& address,
                                        std::size_t& stored_bytes, unsigned& mask);

// Inflates (or copies) a chunk whose stored bytes the caller read itself,
// with the checks of read_inflated_chunk.
[[nodiscard]] chunk_read inflate_stored_chunk(const deflate_chunks& chunks, inflater& state,
                                              hsize_t first, const unsigned char* stored,
                                              std::size_t stored_bytes, unsigned mask,
                                              unsigned char* out);

// The same for the first `bytes` bytes of the chunk only (at most
// chunks.chunk_bytes), for a read that needs the beginning of a chunk and
// nothing after it. The stream is inflated only as far as those bytes, with
// zlib, which can stop there (libdeflate inflates whole streams only); one
// that ends before them, or is not a valid stream up to them, is refused. Its
// checksum, at the stream's end, is not reached.
[[nodiscard]] chunk_read read_inflated_prefix(hid_t dataset, const deflate_chunks& chunks,
                                       inflater& state, hsize_t first, unsigned char* out,
                                       std::size_t bytes);

// Chunks inflated and chunks refused in this process, for the tests and the
// benchmark.
struct inflate_counts {
    std::uint64_t inflated;
    std::uint64_t refused;
};
inflate_counts fast_inflate_counts();

}  // namespace resquery
