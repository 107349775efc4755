#include <limits>

#include "file_access.h"
#include "messages.h"

namespace resquery {

const field_layout index_record_fields[3] = {
    {"DOMAIN_ID", offsetof(index_record, DOMAIN_ID), atom_kind::integer, 1},
    {"ROW_OFFSET", offsetof(index_record, ROW_OFFSET), atom_kind::integer, 1},
    {"ROW_COUNT", offsetof(index_record, ROW_COUNT), atom_kind::integer, 1},
};

int lookup_domain(hid_t file, const char* result_name, entity_id domain, entity_id& row_offset,
                  entity_id& row_count) {
    dataset_handle index;
    std::string index_path;
    int status = locate_dataset(file, result_name, true, index, index_path);
    if (status != 0) return status;

    // The whole index: the reader cuts the count at the dataset's extent,
    // which it reads itself, and refuses an index whose rank is not 1.
    record_array<index_record> records;
    status = read_rows(index.get(), 0, std::numeric_limits<hsize_t>::max(), records);
    if (status != 0) return status;

    std::size_t found = find_key(records.data, records.size, domain);
    if (found == records.size) {
        print_message(MSG_NO_DOMAIN, domain, index_path.c_str());
        return -1;
    }
    row_offset = records[found].ROW_OFFSET;
    row_count = records[found].ROW_COUNT;
    return 0;
}

}  // namespace resquery
