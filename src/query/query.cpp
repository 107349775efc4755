#include "query/query.h"

namespace resquery {

namespace detail {

namespace {

// Costs in nanoseconds on a 2026 x86-64 machine with the file in the page
// cache: a read through the library (a loop of single-row reads), a read
// through pread (one block of the on-demand cache), a byte copied out of the
// page cache (the whole-domain reads of the benchmark), a byte of a chunk
// inflated by libdeflate (bench/inflate_bench: 0.52 ms for a 768 KiB chunk).
const double library_read_ns = 20000;
const double direct_read_ns = 1500;
// A request to a server: a round trip of some 20 ms to a cloud store, and a
// byte at some 100 MB/s.
const double remote_read_ns = 20e6;
const double remote_byte_ns = 10;
const double copy_byte_ns = 0.3;
const double inflate_byte_ns = 0.7;
// Above this the whole domain is never read in one piece: memory follows the
// question, not the domain.
const std::uint64_t whole_read_limit = std::uint64_t{64} << 20;
// Rows per block of the on-demand cache: the last levels of a search fall in
// one block.
const unsigned block_levels = 6;

unsigned depth_of(std::uint64_t n) {
    unsigned depth = 0;
    while (n > 0) {
        ++depth;
        n >>= 1;
    }
    return depth;
}

}  // namespace

bool whole_read_pays(const record_source& source, const domain_span& domain, const id_list& ids) {
    const double size = static_cast<double>(source.layout->size);
    const std::uint64_t n = domain.n;
    if (n == 0) return true;
    if (static_cast<double>(n) * size > static_cast<double>(whole_read_limit)) return false;

    const double call = source.direct_fd >= 0 ? direct_read_ns
                        : source.remote       ? remote_read_ns
                                              : library_read_ns;
    const unsigned depth = depth_of(n);
    const double reads_per_search = depth > block_levels ? depth - block_levels + 1 : 1;
    double searches = 0, window_rows = 0;
    for (const id_span& span : ids.spans) {
        if (span.first == span.last) {
            searches += 1;
        } else {
            searches += 2;
            double length = static_cast<double>(span.last) - static_cast<double>(span.first) + 1;
            window_rows += length < static_cast<double>(n) ? length : static_cast<double>(n);
        }
    }
    const double byte = source.remote ? remote_byte_ns : copy_byte_ns;
    double reads = searches * reads_per_search;
    double demand = reads * call + window_rows * size * byte;
    double whole = call + static_cast<double>(n) * size * byte;
    if (source.chunk_rows > 0) {
        // Each chunk touched is inflated once (the chunk cache holds it).
        const double chunk_bytes = static_cast<double>(source.chunk_rows) * size;
        const double domain_chunks = static_cast<double>(n) / static_cast<double>(source.chunk_rows) + 1;
        double touched = reads + window_rows / static_cast<double>(source.chunk_rows);
        if (touched > domain_chunks) touched = domain_chunks;
        demand += touched * chunk_bytes * inflate_byte_ns;
        whole += domain_chunks * chunk_bytes * inflate_byte_ns;
    }
    return whole <= demand;
}

}  // namespace detail

}  // namespace resquery
