// The plan of a question: the domain's rows read whole or searched where they
// lie, and over a remote file the searches of many domains made ahead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "query/id_list.h"
#include "query/pieces.h"
#include "session/session.h"

namespace resquery {

// How a question reads the domain's rows. The answers are the same either
// way; only the cost differs.
enum class read_strategy {
    automatic,  // by the cost estimate of read_whole
    whole,      // the whole domain in one read, every ID answered from memory
    on_demand,  // rows fetched for each search, each span's window read in pieces
};

struct query_options {
    read_strategy strategy = read_strategy::automatic;
    // Rows per piece of a window read in pieces; 0: 64 MiB, and a larger
    // window in one piece when memory allows.
    std::uint64_t piece_rows = 0;
    session_options session;  // what the session of a single question holds
    // The threads a whole domain is read and formatted over (query/pieces.h).
    parallel_settings parallel;
};

// The domain's rows, cut at the dataset's end: [first, first + n).
struct domain_span {
    std::uint64_t first = 0;
    std::uint64_t n = 0;
};

// Whether the question reads the domain whole: as the options say, else by
// whether one read of the whole domain costs less than the searches and
// windows of the ID list, searching when the rows were searched ahead.
bool read_whole(const session_target& target, const query_options& options,
                const domain_span& domain, const id_list& ids);

// For a remote file: the index searches of `domains` and the searches of
// `ids` in each of them, made together in rounds of requests, their rows left
// in the cache, so that asking the domains one after the other afterwards
// waits for no round trip of its own (the time history of a node over
// hundreds of domains). Nothing for a local file, whose reads cost no round
// trip. Failures are left for the questions to meet and report.
void search_ahead(query_session& session, session_target& target, const entity_id* domains,
                  std::size_t count, const id_list& ids);
// What search_ahead made ready of a question's domain.
enum class made_ahead : unsigned char { nothing, searched, kept };

// The same for questions of one domain each, of their own IDs: domain i for
// those of ids[i] (resquery-batch's questions waiting in its input). The
// contiguous domain of a question that will read it whole (read_whole,
// automatic) is fetched whole with the others' in one round and kept in the
// file's cache, as many as fill half of it (the others left); the other
// domains are searched. made[i] says what was done for domain i.
void search_ahead(query_session& session, session_target& target, const entity_id* domains,
                  const id_list* const* ids, std::size_t count, made_ahead* made);
// The searches a list of IDs makes in a domain: one an ID, two a range.
std::size_t searches_of(const id_list& ids);

}  // namespace resquery
