// The choice between a whole-domain read and searches, and the answers of a
// domain's IDs from either.
#include "query/query.h"

namespace resquery {

namespace detail {

namespace {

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

    const read_cost cost = cost_of(source);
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
    double reads = searches * reads_per_search;
    double demand = reads * cost.call_ns + window_rows * size * cost.byte_ns;
    if (source.remote) {
        // Remotely the searches advance together, a round of requests in
        // flight at once for two levels or more of all of them: what costs
        // is the rounds, and each window's request.
        double windows = 0;
        for (const id_span& span : ids.spans) windows += span.first == span.last ? 0 : 1;
        demand = (reads_per_search / 2 + 1 + windows) * cost.call_ns +
                 (reads * size + window_rows * size) * cost.byte_ns;
    }
    double whole = cost.call_ns + static_cast<double>(n) * size * cost.byte_ns;
    if (source.chunk_rows > 0) {
        // Each chunk touched is inflated once (the chunk cache holds it).
        const double chunk_bytes = static_cast<double>(source.chunk_rows) * size;
        const double domain_chunks = static_cast<double>(n) / static_cast<double>(source.chunk_rows) + 1;
        double touched = reads + window_rows / static_cast<double>(source.chunk_rows);
        if (touched > domain_chunks) touched = domain_chunks;
        demand += touched * chunk_bytes * cost.inflate_byte_ns;
        whole += domain_chunks * chunk_bytes * cost.inflate_byte_ns;
    }
    return whole <= demand;
}

}  // namespace detail

}  // namespace resquery
