// The walk over the result datasets of a file and the description of each.
#include "file_access/discover.h"

#include <cstring>

#include "base/handle.h"
#include "file_access/hdf5_compat.h"
#include "file_access/locate.h"
#include "file_access/record_source.h"
#include "file_access/tree_walk.h"
#include "records/records.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

// discover_results hands this to the walk as the name of its starting group. The index of a result
// has the result's full path behind index_prefix: /KORVELD/RESULT/A has its index at
// /INDEX/KORVELD/RESULT/A.
const char result_root[] = "/KORVELD/RESULT";
const char index_prefix[] = "/INDEX";

// The group /KORVELD/RESULT of `file`, reached by hard links only; invalid
// when there is none.
group_handle open_result_root(hid_t file) {
    library_guard lock;
    group_handle group(H5Gopen2(file, "/", H5P_DEFAULT));
    for (const char* name : {"KORVELD", "RESULT"}) {
        // Goes one name at a time because H5Lexists answers for the last link of a path and fails
        // when a group before it is missing. A link can exist and lead nowhere, so the member's
        // kind is checked before it is opened.
        if (!group.valid() || H5Lexists(group.get(), name, H5P_DEFAULT) <= 0)
            return group_handle();
        member_kind kind = member_kind::other;
        if (named_member_info(group.get(), name, kind) != member_read::ok ||
            kind != member_kind::group)
            return group_handle();
        // The next group is opened through the current handle before the assignment replaces it.
        // If the last open fails, the handle returned is invalid, and the caller tests for that.
        group = group_handle(H5Gopen2(group.get(), name, H5P_DEFAULT));
    }
    return group;
}

}  // namespace

// Tests the index dataset in order: that it opens, its rank, its record size, its record type. The
// first failure is returned with the values its message needs. `rows` is written in the last step
// alone, so it has no meaning unless the status is ok.
status check_result_index(hid_t file, const std::string& index_path, hsize_t& rows) {
    library_guard lock;
    dataset_handle index;
    status found = open_dataset_at(file, index_path, index);
    if (!found.ok()) return found;
    space_handle space(H5Dget_space(index.get()));
    int rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (rank < 0) return failure(status_code::library_failed, index_path);
    // Must come before the extent is read: `rows` has room for one dimension, and
    // H5Sget_simple_extent_dims would write one value for each.
    if (rank != 1) {
        status s = failure(status_code::rank_refused, index_path);
        s.rank = rank;
        return s;
    }
    const record_layout& layout = record_traits<index_record>::layout;
    type_handle stored(H5Dget_type(index.get()));
    if (!stored.valid()) return failure(status_code::library_failed, index_path);
    std::size_t stored_size = H5Tget_size(stored.get());
    // Compared before the full type so that a mismatch in size is reported with both sizes, which
    // tells more than a refused type.
    if (stored_size != layout.size) {
        status s = failure(status_code::record_size_refused, index_path);
        s.stored_size = stored_size;
        s.record_size = layout.size;
        s.type_name = layout.type_name;
        return s;
    }
    if (!stored_as(index.get(), layout)) {
        status s = failure(status_code::record_type_refused, index_path);
        s.type_name = layout.type_name;
        return s;
    }
    if (H5Sget_simple_extent_dims(space.get(), &rows, nullptr) < 0)
        return failure(status_code::library_failed, index_path);
    return status{};
}

const char* storage_name(storage_kind kind) {
    switch (kind) {
        case storage_kind::contiguous: return "contiguous";
        case storage_kind::chunked: return "chunked";
        case storage_kind::compact: return "compact";
        case storage_kind::virtual_layout: return "virtual";
        case storage_kind::unknown: return "unknown";
    }
    // Reached only by a value outside the listed kinds. With no default in the switch, a compiler
    // can warn when a new kind has no name here.
    return "unknown";
}

// Describes the storage as far as the library will tell. A failed call leaves the defaults in
// place and is not reported, so the description cannot make a readable dataset fail.
dataset_storage storage_of(hid_t dataset) {
    library_guard lock;
    dataset_storage storage;
    plist_handle dcpl(H5Dget_create_plist(dataset));
    if (!dcpl.valid()) return storage;
    switch (H5Pget_layout(dcpl.get())) {
        case H5D_CONTIGUOUS: storage.kind = storage_kind::contiguous; break;
        case H5D_COMPACT: storage.kind = storage_kind::compact; break;
        case H5D_VIRTUAL: storage.kind = storage_kind::virtual_layout; break;
        case H5D_CHUNKED: {
            storage.kind = storage_kind::chunked;
            hsize_t chunk[H5S_MAX_RANK];
            // H5Pget_chunk returns the chunk's rank and fills in that many sizes; only the first,
            // along the rows, is kept. The array has room for the highest rank the library allows.
            if (H5Pget_chunk(dcpl.get(), H5S_MAX_RANK, chunk) >= 1) storage.chunk_rows = chunk[0];
            int filters = H5Pget_nfilters(dcpl.get());
            // A failed count is negative, so the loop then does not run. Filters are listed in the
            // order of the pipeline.
            for (int i = 0; i < filters; ++i) {
                unsigned flags = 0, config = 0;
                std::size_t values = 0;
                char name[256] = {0};
                // With a count of 0 and a null pointer the filter's parameters are not asked for;
                // its id and name are enough here.
                H5Z_filter_t id = H5Pget_filter2(dcpl.get(), static_cast<unsigned>(i), &flags,
                                                 &values, nullptr, sizeof name, name, &config);
                if (id < 0) continue;
                // The library may fill the buffer without a closing null when a name is too long,
                // so the last byte is set before the name is read as a string.
                name[sizeof name - 1] = '\0';
                storage.filters.push_back(storage_filter{static_cast<int>(id), name});
            }
            break;
        }
        default: break;
    }
    return storage;
}

// Always returns a description, with what stopped it in `readable`. Fields filled before a failure
// stay, so a dataset that cannot be read still shows its paths and storage, and often its type.
discovered_result describe_result(hid_t file, hid_t dataset, const std::string& path) {
    library_guard lock;
    discovered_result result;
    result.path = path;
    result.index_path = index_prefix + path;
    result.storage = storage_of(dataset);

    space_handle space(H5Dget_space(dataset));
    result.rank = space.valid() ? H5Sget_simple_extent_ndims(space.get()) : -1;
    if (result.rank < 0) {
        result.readable = failure(status_code::library_failed, path);
        return result;
    }
    // `rows` holds one dimension, so the extent is read only at rank 1; a higher rank would write
    // past it.
    if (result.rank == 1 && H5Sget_simple_extent_dims(space.get(), &result.rows, nullptr) < 0) {
        result.readable = failure(status_code::library_failed, path);
        return result;
    }

    type_handle stored(H5Dget_type(dataset));
    if (!stored.valid()) {
        result.readable = failure(status_code::library_failed, path);
        return result;
    }
    // The type is read before the rank is refused, so that a dataset of the wrong rank still has
    // its type described. When both are wrong, the rank is the one reported.
    status typed = read_record_type(stored.get(), result.type);
    result.type_read = typed.ok();
    if (result.rank != 1) {
        result.readable = failure(status_code::rank_refused, path);
        result.readable.rank = result.rank;
        return result;
    }
    if (!typed.ok()) {
        // read_record_type is given only the type, so the dataset's path is added to its failure
        // here.
        typed.path = path;
        result.readable = typed;
        return result;
    }
    // The dataset itself has passed by now, so whether it is readable depends on its index, whose
    // row count goes into `domains`.
    result.readable = check_result_index(file, result.index_path, result.domains);
    return result;
}

// Lists every dataset the walk names, including those that cannot be opened or read, each with its
// reason. A file without the result group gives an empty list and no error. The guard is held
// throughout and taken again by the functions called from here, so it must allow nesting.
std::vector<discovered_result> discover_results(hid_t file) {
    library_guard lock;
    std::vector<discovered_result> found;
    group_handle root = open_result_root(file);
    if (!root.valid()) return found;
    walk_datasets(root.get(), true, result_root,
                  [&](hid_t parent, hsize_t index, const object_key&,
                      const std::vector<walk_frame>& stack) {
                      char member[member_name_size];
                      // A member whose name cannot be read has no path to report, so it is passed
                      // over. Returning true lets the walk go on.
                      if (member_name(parent, index, member, sizeof member) < 0) return true;
                      std::string path;
                      // The walk reads names into buffers of member_name_size
                      // bytes: a name that fills one may have been cut.
                      bool cut = std::strlen(member) + 1 >= member_name_size;
                      // Joins the names of the open groups, outermost first. No slash is put
                      // before the first, so the path is absolute only if that frame's name begins
                      // with one.
                      for (const walk_frame& frame : stack) {
                          if (!path.empty()) path += '/';
                          path += frame.name;
                          cut = cut || frame.name.size() + 1 >= member_name_size;
                      }
                      path += '/';
                      path += member;
                      dataset_handle dataset;
                      // A cut name could match a different member, so it is not opened. The handle
                      // stays invalid, and the dataset is listed below as not openable under the
                      // name as far as it was read.
                      if (!cut) dataset = dataset_handle(H5Dopen2(parent, member, H5P_DEFAULT));
                      if (!dataset.valid()) {
                          discovered_result result;
                          result.path = path;
                          result.index_path = index_prefix + path;
                          result.readable = failure(status_code::dataset_not_openable, path);
                          found.push_back(std::move(result));
                          return true;
                      }
                      found.push_back(describe_result(file, dataset.get(), path));
                      return true;
                  });
    return found;
}

}  // namespace resquery
