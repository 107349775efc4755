// A domain's rows found by a key search of the index of its result dataset.
#include "file_access/lookup.h"

#include <cstring>
#include <string>

#include "file_access/locate.h"
#include "file_access/record_source.h"
#include "file_access/row_fetch.h"
#include "file_access/key_search.h"
#include "records/records.h"

namespace resquery {

status open_index_rows(hid_t index, record_source& source, fetched_rows& rows,
                       block_cache& cache) {
    // The index is searched where it lies, a few rows read for each step of
    // the search: an index of millions of domains costs what one of a few
    // does.
    status s = open_record_source(index, record_traits<index_record>::layout, source, cache);
    if (!s.ok()) return s;
    return open_fetched_rows(source, 128, rows);
}

status find_in_index(fetched_rows& rows, const std::string& index_path, entity_id domain,
                     entity_id& row_offset, entity_id& row_count) {
    const std::uint64_t extent = rows.source->extent;
    std::uint64_t found = 0;
    if (!lower_bound_in(rows, 0, extent, domain, found)) return rows.failure;

    const unsigned char* bytes = found < extent ? fetch_row(rows, found) : nullptr;
    if (found < extent && bytes == nullptr) return rows.failure;
    index_record record;
    if (bytes != nullptr) std::memcpy(&record, bytes, sizeof record);
    if (bytes == nullptr || record.DOMAIN_ID != domain) {
        status s = failure(status_code::no_domain, index_path);
        s.domain = domain;
        return s;
    }
    row_offset = record.ROW_OFFSET;
    row_count = record.ROW_COUNT;
    return status{};
}

status lookup_domain(hid_t file, const char* result_name, entity_id domain, entity_id& row_offset,
                     entity_id& row_count) {
    const result_kind_info* kind = find_result_kind(result_name);
    if (kind == nullptr) return failure(status_code::unrecognised_name);
    return lookup_domain(file, *kind, domain, row_offset, row_count);
}

status lookup_domain(hid_t file, const result_kind_info& kind, entity_id domain,
                     entity_id& row_offset, entity_id& row_count) {
    dataset_handle index;
    std::string index_path;
    status s = locate_dataset(file, kind, true, index, index_path);
    if (!s.ok()) return s;
    block_cache cache;
    record_source source;
    fetched_rows rows;
    s = open_index_rows(index.get(), source, rows, cache);
    if (!s.ok()) return s;
    return find_in_index(rows, index_path, domain, row_offset, row_count);
}

}  // namespace resquery
