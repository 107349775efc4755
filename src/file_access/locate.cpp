#include "file_access/locate.h"

#include <cstring>
#include <set>
#include <vector>

#include "file_access/hdf5_compat.h"
#include "records/result_kinds.h"

namespace resquery {

namespace {

const char result_root[] = "/KORVELD/RESULT/";
const char index_prefix[] = "/INDEX";

// Member names are read into a buffer of this size, so a name is compared on
// at most its first 255 bytes.
const std::size_t member_name_size = 256;

// One group being searched: its handle and the next member to look at.
struct search_frame {
    group_handle group;
    hsize_t count;
    hsize_t next;
};

}  // namespace

status find_dataset(hid_t group, const char* name, dataset_handle& dataset) {
    // Depth first with an explicit stack, so that trees nested tens of
    // thousands of levels deep cannot exhaust the call stack. Each group object
    // is searched once, keyed by its identity in the file: a cycle ends, and
    // groups shared through many hard links are not searched again and again.
    std::set<object_key> searched;
    std::vector<search_frame> stack;

    object_key root_key;
    if (object_key_of(group, root_key) == 0) searched.insert(root_key);

    // The caller's group is not ours to close: hold a second reference.
    if (H5Iinc_ref(group) < 0) return failure(status_code::dataset_not_found);
    search_frame root{group_handle(group), 0, 0};
    if (member_count(group, root.count) < 0) root.count = 0;
    stack.push_back(std::move(root));

    char member[member_name_size];
    while (!stack.empty()) {
        search_frame& top = stack.back();
        if (top.next >= top.count) {
            stack.pop_back();
            continue;
        }
        hsize_t index = top.next++;
        hid_t parent = top.group.get();

        member_kind kind;
        object_key key;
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
            if (!searched.insert(key).second) continue;
            group_handle child(open_group_by_key(parent, key));
            if (!child.valid()) continue;
            search_frame frame{std::move(child), 0, 0};
            // A group whose members cannot be counted counts as empty.
            if (member_count(frame.group.get(), frame.count) < 0) frame.count = 0;
            stack.push_back(std::move(frame));  // `top` is not used after this
        } else if (kind == member_kind::dataset) {
            if (member_name(parent, index, member, sizeof member) < 0) continue;
            if (std::strcmp(member, name) != 0) continue;
            dataset_handle found(H5Dopen2(parent, member, H5P_DEFAULT));
            if (!found.valid()) return failure(status_code::dataset_not_openable);
            dataset = std::move(found);
            return status{};
        }
    }
    return failure(status_code::dataset_not_found);
}

status locate_dataset(hid_t file, const char* result_name, bool index_flag,
                      dataset_handle& dataset, std::string& path) {
    const result_kind_info* kind = find_result_kind(result_name);
    if (kind == nullptr) return failure(status_code::unrecognised_name);
    return locate_dataset(file, *kind, index_flag, dataset, path);
}

status locate_dataset(hid_t file, const result_kind_info& kind, bool index_flag,
                      dataset_handle& dataset, std::string& path) {
    std::string name = kind.canonical_name;

    std::size_t slash = name.rfind('/');
    std::string group_part = name.substr(0, slash);
    std::string dataset_name = name.substr(slash + 1);

    std::string group_path;
    if (index_flag) group_path = index_prefix;
    group_path += result_root;
    group_path += group_part;

    status search = failure(status_code::dataset_not_found);
    dataset_handle found;
    {
        group_handle group(H5Gopen2(file, group_path.c_str(), H5P_DEFAULT));
        if (group.valid()) search = find_dataset(group.get(), dataset_name.c_str(), found);
    }
    path = group_path + "/" + dataset_name;
    if (!search.ok()) return failure(search.code, path);
    dataset = std::move(found);
    return status{};
}

status open_dataset_at(hid_t file, const std::string& path, dataset_handle& dataset) {
    // Each link of the path is looked for before it is followed, so that a
    // path that is not there is a miss of the tool's own, not a failed
    // library call.
    if (path.size() < 2 || path[0] != '/' || path.back() == '/')
        return failure(status_code::dataset_not_found, path);
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = slash == std::string::npos ? path : path.substr(0, slash);
        if (prefix.back() == '/' || H5Lexists(file, prefix.c_str(), H5P_DEFAULT) <= 0)
            return failure(status_code::dataset_not_found, path);
        if (slash == std::string::npos) break;
    }
    hid_t object = H5Oopen(file, path.c_str(), H5P_DEFAULT);
    if (object < 0) return failure(status_code::dataset_not_found, path);
    if (H5Iget_type(object) != H5I_DATASET) {
        H5Oclose(object);
        return failure(status_code::dataset_not_found, path);
    }
    dataset = dataset_handle(object);
    return status{};
}

}  // namespace resquery
