#include "file_access/row_fetch.h"

#include <cstring>

namespace resquery {

namespace {

const std::uint64_t empty_block = ~std::uint64_t{0};

}  // namespace

status open_fetched_rows(record_source& source, std::uint64_t block_rows, std::size_t block_count,
                         fetched_rows& rows) {
    rows = fetched_rows();
    rows.source = &source;
    rows.block_rows = block_rows > 0 ? block_rows : 1;
    rows.block_count = block_count > 0 ? block_count : 1;
    std::size_t record = source.layout->size;
    if (rows.block_rows > SIZE_MAX / record / rows.block_count ||
        !rows.bytes.allocate(static_cast<std::size_t>(rows.block_rows) * record * rows.block_count) ||
        !rows.first.allocate(rows.block_count) || !rows.used.allocate(rows.block_count))
        return failure(status_code::out_of_memory);
    for (std::size_t b = 0; b < rows.block_count; ++b) {
        rows.first[b] = empty_block;
        rows.used[b] = 0;
    }
    return status{};
}

const unsigned char* fetch_row(fetched_rows& rows, std::uint64_t row) {
    const std::size_t record = rows.source->layout->size;
    const std::size_t block_bytes = static_cast<std::size_t>(rows.block_rows) * record;
    const std::uint64_t start = row - row % rows.block_rows;
    auto at = [&](std::size_t b) {
        return rows.bytes.data + b * block_bytes + static_cast<std::size_t>(row - start) * record;
    };
    if (rows.first[rows.last_hit] == start) {
        rows.used[rows.last_hit] = ++rows.clock;
        return at(rows.last_hit);
    }
    std::size_t victim = 0;
    for (std::size_t b = 0; b < rows.block_count; ++b) {
        if (rows.first[b] == start) {
            rows.last_hit = b;
            rows.used[b] = ++rows.clock;
            touch_chunk(*rows.source, start);
            return at(b);
        }
        if (rows.used[b] < rows.used[victim]) victim = b;
    }

    const std::uint64_t extent = rows.source->extent;
    if (row >= extent) {
        rows.failure = failure(status_code::start_past_end);
        return nullptr;
    }
    std::uint64_t n = extent - start < rows.block_rows ? extent - start : rows.block_rows;
    const std::size_t b = victim;
    rows.first[b] = empty_block;
    rows.used[b] = ++rows.clock;
    status s = read_source_rows(*rows.source, start, n, rows.bytes.data + b * block_bytes);
    ++rows.reads;
    if (!s.ok()) {
        rows.failure = s;
        return nullptr;
    }
    rows.rows_read += n;
    rows.first[b] = start;
    rows.last_hit = b;
    return at(b);
}

bool fetched_rows::key(std::uint64_t row, entity_id& key) {
    const unsigned char* bytes = fetch_row(*this, row);
    if (bytes == nullptr) return false;
    std::memcpy(&key, bytes, sizeof key);  // every record's first field is its key
    return true;
}

}  // namespace resquery
