// The walk of a group tree that the locator makes, for everyone that looks
// for datasets the way it does: depth first, members in increasing name
// order, each subgroup searched completely before the members after it.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <hdf5.h>

#include "base/handle.h"
#include "file_access/hdf5_compat.h"
#include "base/library_lock.h"

namespace resquery {

// One group being searched: its handle, its name (read only when asked
// for), and the next member to look at.
struct walk_frame {
    group_handle group;
    std::string name;
    hsize_t count = 0;
    hsize_t next = 0;
};

// Member names are read into a buffer of this size, so a name is compared on
// at most its first 255 bytes.
const std::size_t member_name_size = 256;

// Walks the tree below `group` (the caller's, not closed here) and calls
// visit(parent, index, key, stack) for every dataset member, where `stack`
// holds the groups from `group` down to `parent`; the walk stops when visit
// returns false. With an explicit stack, so that trees nested tens of
// thousands of levels deep cannot exhaust the call stack; each group object
// is searched once, keyed by its identity in the file, so that a cycle ends
// and groups shared through many hard links are not searched again and
// again. With `named_groups`, each group's name is read for the stack (a
// group whose name cannot be read is passed over), and `root_name` names
// `group` itself.
template <class Visit>
void walk_datasets(hid_t group, bool named_groups, const std::string& root_name, Visit&& visit) {
    library_guard lock;
    std::set<object_key> searched;
    object_key key;
    if (object_key_of(group, key) == 0) searched.insert(key);
    // The caller's group is not ours to close: hold a second reference.
    if (H5Iinc_ref(group) < 0) return;
    std::vector<walk_frame> stack;
    stack.push_back(walk_frame{group_handle(group), root_name, 0, 0});
    if (member_count(group, stack.back().count) < 0) stack.back().count = 0;

    char member[member_name_size];
    while (!stack.empty()) {
        walk_frame& top = stack.back();
        if (top.next >= top.count) {
            stack.pop_back();
            continue;
        }
        hsize_t index = top.next++;
        hid_t parent = top.group.get();
        member_kind kind;
        member_read inspected = member_info(parent, index, kind, key);
        if (inspected == member_read::links_damaged) {
            // The group's list of links is damaged: the library fails on
            // this member and every later one, and the member count, read
            // from the same damaged file, may be any number. Searching on
            // would not end.
            top.next = top.count;
            continue;
        }
        if (inspected == member_read::object_damaged) continue;
        if (kind == member_kind::group) {
            if (named_groups && member_name(parent, index, member, sizeof member) < 0) continue;
            if (!searched.insert(key).second) continue;
            group_handle child(open_group_by_key(parent, key));
            if (!child.valid()) continue;
            walk_frame frame{std::move(child), named_groups ? member : "", 0, 0};
            // A group whose members cannot be counted counts as empty.
            if (member_count(frame.group.get(), frame.count) < 0) frame.count = 0;
            stack.push_back(std::move(frame));  // `top` is not used after this
        } else if (kind == member_kind::dataset) {
            if (!visit(parent, index, key, stack)) return;
        }
    }
}

}  // namespace resquery
