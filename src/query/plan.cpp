// The choice between a whole-domain read and searches, and the searches of
// many domains made ahead over a remote file.
#include "query/plan.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "file_access/key_search.h"

namespace resquery {

namespace {

// Above this the whole domain is never read in one piece: memory follows the
// question, not the domain.
const std::uint64_t whole_read_limit = std::uint64_t{64} << 20;
// The levels of a search that fall in one block of rows it fetches (blocks of
// 64 rows).
const unsigned block_levels = 6;

unsigned depth_of(std::uint64_t n) {
    unsigned depth = 0;
    while (n > 0) {
        ++depth;
        n >>= 1;
    }
    return depth;
}

// Whether one read of the whole domain costs less than the searches and
// windows of the ID list. The constants are rough costs on a machine of
// today, set from the benchmark: a read call through the library, one
// through pread, a byte copied, and a byte of a chunk inflated.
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
    if (is_remote(source.bytes)) {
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

}  // namespace

bool read_whole(const session_target& target, const query_options& options,
                const domain_span& domain, const id_list& ids) {
    read_strategy strategy = options.strategy;
    // The rows searched ahead are in the cache: searching them again costs
    // no round trip.
    if (target.searched_ahead && is_remote(target.result.bytes)) strategy = read_strategy::on_demand;
    if (strategy == read_strategy::automatic) return whole_read_pays(target.result, domain, ids);
    return strategy == read_strategy::whole;
}

std::size_t searches_of(const id_list& ids) {
    std::size_t n = 0;
    for (const id_span& span : ids.spans) n += span.first == span.last ? 1 : 2;
    return n;
}

namespace {

// search_ahead of both kinds: with `made`, domains read whole are kept, not
// searched.
void search_or_keep(query_session& session, session_target& target, const entity_id* domains,
                    const id_list* const* ids, std::size_t count, made_ahead* made) {
    if (made != nullptr) std::fill(made, made + count, made_ahead::nothing);
    if (count == 0 || !open_target_index(session, target).ok() || !is_remote(target.index.bytes)) return;
    // Lists of IDs too long to search for in every domain ahead are asked
    // question by question.
    const std::size_t most_searches = 1 << 16;
    std::size_t searches = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t n = searches_of(*ids[i]);
        searches += n;
        if (n == 0 || searches > most_searches) return;
    }

    // The domains, through the index, all together.
    std::vector<std::uint64_t> found(count), scratch(5 * count);
    if (!lower_bounds_together(target.index_rows, 0, target.index.extent, domains, count,
                               found.data(), scratch.data()))
        return;
    std::vector<std::uint64_t> firsts, ns;
    std::vector<entity_id> wanted;
    bool opened = false;
    // The domains read whole, and those searched, by their place.
    std::vector<row_span> kept;
    std::vector<std::size_t> kept_of, searched_of;
    std::uint64_t kept_bytes = 0, most_kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (found[i] >= target.index.extent) continue;
        const unsigned char* bytes = fetch_row(target.index_rows, found[i]);
        if (bytes == nullptr) return;
        index_record r;
        std::memcpy(&r, bytes, sizeof r);
        if (r.DOMAIN_ID != domains[i] || r.ROW_COUNT <= 0) continue;
        if (!opened) {
            if (!locate_target_result(session, target).ok() ||
                !open_target_result(session, target).ok() || !is_remote(target.result.bytes))
                return;
            opened = true;
            if (target.result.cache != nullptr) most_kept = target.result.cache->budget / 2;
        }
        hsize_t n = 0;
        if (!clip_rows(target.result, static_cast<hsize_t>(r.ROW_OFFSET),
                       static_cast<hsize_t>(r.ROW_COUNT), n)
                 .ok() ||
            n == 0)
            continue;
        if (made != nullptr && target.result.kind == reader_kind::contiguous &&
            whole_read_pays(target.result, domain_span{static_cast<std::uint64_t>(r.ROW_OFFSET), n},
                            *ids[i])) {
            // A domain beyond the room is left for a later round.
            const std::uint64_t bytes = n * target.result.layout->size;
            if (kept_bytes + bytes > most_kept) continue;
            kept_bytes += bytes;
            kept.push_back(row_span{static_cast<std::uint64_t>(r.ROW_OFFSET),
                                    static_cast<std::uint64_t>(r.ROW_OFFSET) + n});
            kept_of.push_back(i);
            continue;
        }
        searched_of.push_back(i);
        for (const id_span& span : ids[i]->spans) {
            firsts.push_back(static_cast<std::uint64_t>(r.ROW_OFFSET));
            ns.push_back(n);
            wanted.push_back(span.first);
            if (span.first != span.last) {
                firsts.push_back(static_cast<std::uint64_t>(r.ROW_OFFSET));
                ns.push_back(n);
                wanted.push_back(span.last);
            }
        }
    }
    if (!opened) return;
    if (!kept.empty() && keep_source_rows(target.result, kept.data(), kept.size()).ok())
        for (std::size_t i : kept_of) made[i] = made_ahead::kept;
    if (wanted.empty()) return;
    // The searches in the domains, as many together as the cache holds.
    const std::size_t group = searches_held(target.result_rows);
    std::vector<std::uint64_t> rows(wanted.size());
    for (std::size_t at = 0; at < wanted.size(); at += group) {
        std::size_t n = wanted.size() - at < group ? wanted.size() - at : group;
        scratch.resize(4 * n);
        if (!lower_bounds_apart(target.result_rows, firsts.data() + at, ns.data() + at,
                                wanted.data() + at, n, rows.data() + at, scratch.data()))
            return;
    }
    target.searched_ahead = true;
    if (made != nullptr)
        for (std::size_t i : searched_of) made[i] = made_ahead::searched;
}

}  // namespace

void search_ahead(query_session& session, session_target& target, const entity_id* domains,
                  std::size_t count, const id_list& ids) {
    std::vector<const id_list*> each(count, &ids);
    search_or_keep(session, target, domains, each.data(), count, nullptr);
}

void search_ahead(query_session& session, session_target& target, const entity_id* domains,
                  const id_list* const* ids, std::size_t count, made_ahead* made) {
    search_or_keep(session, target, domains, ids, count, made);
    // Each question's own turn says whether its rows were searched.
    target.searched_ahead = false;
}

}  // namespace resquery
