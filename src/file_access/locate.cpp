// Finding a dataset in a group, the result and index datasets of a kind, and
// a dataset by its path, every step of the path checked.
#include "file_access/locate.h"

#include <cstring>
#include <set>
#include <vector>

#include "file_access/hdf5_compat.h"
#include "file_access/tree_walk.h"
#include "records/result_kinds.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

// Opens datasets by two routes: by a kind's canonical name, whose last part is searched for below
// the kind's group, or by an exact path followed link by link from the root. locate_chosen takes
// the second when a path was chosen. Index datasets use the same routes with /INDEX in front. A
// dataset is opened into a local handle and moved to the caller's only on success. locate_dataset
// holds library_guard while calling find_dataset, which takes it again, so the guard must allow
// re-entry by its own thread.
const char result_root[] = "/KORVELD/RESULT/";
const char index_prefix[] = "/INDEX";

}  // namespace

status find_dataset(hid_t group, const char* name, dataset_handle& dataset) {
    library_guard lock;
    // This stays the answer when the walk ends without a match.
    status result = failure(status_code::dataset_not_found);
    walk_datasets(group, false, std::string(),
                  [&](hid_t parent, hsize_t index, const object_key&,
                      const std::vector<walk_frame>&) {
                      char member[member_name_size];
                      if (member_name(parent, index, member, sizeof member) < 0) return true;
                      if (std::strcmp(member, name) != 0) return true;
                      dataset_handle found(H5Dopen2(parent, member, H5P_DEFAULT));
                      if (!found.valid()) {
                          // A matching name that will not open ends the search, so the caller
                          // learns of it instead of getting a later dataset of the same name.
                          result = failure(status_code::dataset_not_openable);
                          return false;
                      }
                      dataset = std::move(found);
                      result = status{};
                      return false;
                  });
    return result;
}

status locate_dataset(hid_t file, const char* result_name, bool index_flag,
                      dataset_handle& dataset, std::string& path) {
    library_guard lock;
    const result_kind_info* kind = find_result_kind(result_name);
    if (kind == nullptr) return failure(status_code::unrecognised_name);
    return locate_dataset(file, *kind, index_flag, dataset, path);
}

status locate_dataset(hid_t file, const result_kind_info& kind, bool index_flag,
                      dataset_handle& dataset, std::string& path) {
    library_guard lock;
    std::string name = kind.canonical_name;

    // A/B/C splits into group part A/B and dataset name C. Without a slash rfind gives npos, and
    // since npos + 1 wraps to 0, both parts are the whole name.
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
        // A group that cannot be opened leaves the status at dataset_not_found, the same answer as
        // a group without the dataset.
        if (group.valid()) search = find_dataset(group.get(), dataset_name.c_str(), found);
    }
    // Set before the status is looked at, so the caller has a path on failure too.
    path = group_path + "/" + dataset_name;
    if (!search.ok()) return failure(search.code, path);
    dataset = std::move(found);
    return status{};
}

status open_dataset_at(hid_t file, const std::string& path, dataset_handle& dataset) {
    library_guard lock;
    // Each name is looked for before it is followed, so that a path that is
    // not there is a miss of the tool's own, not a failed library call.
    const status missing = failure(status_code::dataset_not_found, path);
    if (path.size() < 2 || path[0] != '/') return missing;
    group_handle group(H5Gopen2(file, "/", H5P_DEFAULT));
    if (!group.valid()) return missing;
    // For /A/B the first round takes A from position 1 and opens it as a group; the second starts
    // at 3, finds no further slash and takes B as the last name.
    for (std::size_t at = 1;;) {
        std::size_t slash = path.find('/', at);
        const bool last = slash == std::string::npos;
        std::string name = path.substr(at, last ? std::string::npos : slash - at);
        // A doubled or trailing slash gives an empty name, and "." stands for the group itself and
        // is no link; neither may reach H5Lexists, whose negative result counts as a miss like its
        // zero.
        if (name.empty() || name == "." || H5Lexists(group.get(), name.c_str(), H5P_DEFAULT) <= 0)
            return missing;
        member_kind kind = member_kind::other;
        if (named_member_info(group.get(), name.c_str(), kind) != member_read::ok) return missing;
        if (last) {
            if (kind != member_kind::dataset) return missing;
            dataset_handle found(H5Dopen2(group.get(), name.c_str(), H5P_DEFAULT));
            if (!found.valid()) return failure(status_code::dataset_not_openable, path);
            dataset = std::move(found);
            return status{};
        }
        // Soft and external links come back as `other`, so a path that runs through one is a miss
        // even when its target exists.
        if (kind != member_kind::group) return missing;
        group_handle next(H5Gopen2(group.get(), name.c_str(), H5P_DEFAULT));
        if (!next.valid()) return missing;
        // The parent is replaced only now because both the check and the opening of the next group
        // needed it open.
        group = std::move(next);
        at = slash + 1;
    }
}

status locate_chosen(hid_t file, const result_kind_info& kind, const std::string& chosen_path,
                     bool index_flag, dataset_handle& dataset, std::string& path) {
    if (chosen_path.empty()) return locate_dataset(file, kind, index_flag, dataset, path);
    // A chosen path already begins with a slash, so /KORVELD/RESULT/A gives
    // /INDEX/KORVELD/RESULT/A.
    path = index_flag ? index_prefix + chosen_path : chosen_path;
    return open_dataset_at(file, path, dataset);
}

}  // namespace resquery
