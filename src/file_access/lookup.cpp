#include "file_access/lookup.h"

#include <cstring>
#include <string>

#include "file_access/locate.h"
#include "file_access/record_source.h"
#include "file_access/row_fetch.h"
#include "query/key_search.h"
#include "records/records.h"

namespace resquery {

status lookup_domain(hid_t file, const char* result_name, entity_id domain, entity_id& row_offset,
                     entity_id& row_count) {
    dataset_handle index;
    std::string index_path;
    status s = locate_dataset(file, result_name, true, index, index_path);
    if (!s.ok()) return s;

    // The index is searched where it lies, a few rows read for each step of
    // the search: an index of millions of domains costs what one of a few
    // does.
    record_source source;
    s = open_record_source(index.get(), record_traits<index_record>::layout, source);
    if (!s.ok()) return s;
    fetched_rows rows;
    s = open_fetched_rows(source, 128, 8, rows);
    if (!s.ok()) return s;
    std::uint64_t found = 0;
    if (!lower_bound_in(rows, 0, source.extent, domain, found)) return rows.failure;

    const unsigned char* bytes = found < source.extent ? fetch_row(rows, found) : nullptr;
    if (found < source.extent && bytes == nullptr) return rows.failure;
    index_record record;
    if (bytes != nullptr) std::memcpy(&record, bytes, sizeof record);
    if (bytes == nullptr || record.DOMAIN_ID != domain) {
        s = failure(status_code::no_domain, index_path);
        s.domain = domain;
        return s;
    }
    row_offset = record.ROW_OFFSET;
    row_count = record.ROW_COUNT;
    return s;
}

}  // namespace resquery
