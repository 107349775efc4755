// The few HDF5 calls whose form depends on the library version. Everything
// else in the tool uses calls that are the same from 1.10 on.
#pragma once

#include <cstddef>
#include <cstring>

#include <hdf5.h>

namespace resquery {

// Identity of an object in an open file: the file number and the object's
// address (1.10) or token (1.12 on). Two hard links to one group give equal
// keys.
struct object_key {
    unsigned long fileno;
    unsigned char bytes[16];
};

inline bool operator<(const object_key& a, const object_key& b) {
    if (a.fileno != b.fileno) return a.fileno < b.fileno;
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) < 0;
}

enum class member_kind { group, dataset, other };

// What member `index` of `group` (in increasing name order) is. A member that
// is a soft, external or user-defined link is reported as `other` and is
// never followed, whatever the library version does by default. `key` is set
// for groups and datasets.
enum class member_read {
    ok,
    links_damaged,   // the link cannot be read: the group's list of links is
                     // damaged, and so are all later members
    object_damaged,  // the link can be read but not the object it leads to
};
member_read member_info(hid_t group, hsize_t index, member_kind& kind, object_key& key);

// The same for the member `name` of `group`, which must exist (a name
// without a slash): soft, external and user-defined links are `other`.
member_read named_member_info(hid_t group, const char* name, member_kind& kind);

// The key of an open object.
int object_key_of(hid_t object, object_key& key);

// Opens the group with identity `key` in the file of `location`. Opening by
// identity instead of by name keeps the library from tracking a path name
// per open group, which grows with the depth of the tree.
hid_t open_group_by_key(hid_t location, const object_key& key);

// Number of links in `group`; negative on failure, also when the group's
// link index claims more links than the file has bytes.
int member_count(hid_t group, hsize_t& count);

// Name of member `index` (increasing name order), cut to size - 1 bytes and
// NUL-terminated. Returns 0 or a negative status.
int member_name(hid_t group, hsize_t index, char* name, std::size_t size);

}  // namespace resquery
