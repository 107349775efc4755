#include "file_access/lookup.h"

#include <limits>
#include <string>

#include "file_access/locate.h"
#include "file_access/record_source.h"
#include "query/key_search.h"
#include "records/records.h"

namespace resquery {

status lookup_domain(hid_t file, const char* result_name, entity_id domain, entity_id& row_offset,
                     entity_id& row_count) {
    dataset_handle index;
    std::string index_path;
    status s = locate_dataset(file, result_name, true, index, index_path);
    if (!s.ok()) return s;

    // The whole index: the reader cuts the count at the dataset's extent.
    record_array<index_record> records;
    s = read_rows(index.get(), 0, std::numeric_limits<hsize_t>::max(), records);
    if (!s.ok()) return s;

    std::size_t found = find_key(records.data, records.size, domain);
    if (found == records.size) {
        s = failure(status_code::no_domain, index_path);
        s.domain = domain;
        return s;
    }
    row_offset = records[found].ROW_OFFSET;
    row_count = records[found].ROW_COUNT;
    return s;
}

}  // namespace resquery
