// The version-dependent calls (group members, object keys), each written for
// HDF5 1.10 and for 1.12 on.
#include "file_access/hdf5_compat.h"

#include "base/handle.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

#if H5_VERSION_GE(1, 12, 0)
// Tells what a group's members are and which object each leads to, over the two forms of the HDF5
// calls. The member calls read the link first and the object only when the link is hard, so other
// links are classified without being resolved. key_from packs the file number and the token or
// address into a key, from which open_group_by_key later reopens the group. member_info and
// member_name both count in increasing name order, so one index means the same member in each.
// Each function outside the unnamed namespace holds library_guard for its whole body.
void key_from(const H5O_info2_t& info, object_key& key) {
    key = object_key{};
    key.fileno = info.fileno;
    static_assert(sizeof(info.token) <= sizeof key.bytes, "object token fits the key");
    std::memcpy(key.bytes, &info.token, sizeof info.token);
}
#else
void key_from(const H5O_info_t& info, object_key& key) {
    // operator< compares all 16 bytes, so the ones an address does not fill must be zero, or two
    // keys of one object could differ.
    key = object_key{};
    key.fileno = info.fileno;
    static_assert(sizeof(info.addr) <= sizeof key.bytes, "object address fits the key");
    std::memcpy(key.bytes, &info.addr, sizeof info.addr);
}
#endif

}  // namespace

member_read member_info(hid_t group, hsize_t index, member_kind& kind, object_key& key) {
    library_guard lock;
    kind = member_kind::other;
#if H5_VERSION_GE(1, 12, 0)
    H5L_info2_t link;
    if (H5Lget_info_by_idx2(group, ".", H5_INDEX_NAME, H5_ITER_INC, index, &link, H5P_DEFAULT) < 0)
        return member_read::links_damaged;
#else
    H5L_info_t link;
    if (H5Lget_info_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, index, &link, H5P_DEFAULT) < 0)
        return member_read::links_damaged;
#endif
    // A soft link whose target is gone ends here too, as `other` and not as a failure; key is left
    // as the caller passed it.
    if (link.type != H5L_TYPE_HARD) return member_read::ok;

#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    if (H5Oget_info_by_idx3(group, ".", H5_INDEX_NAME, H5_ITER_INC, index, &info, H5O_INFO_BASIC,
                            H5P_DEFAULT) < 0)
        return member_read::object_damaged;
#else
    H5O_info_t info;
    if (H5Oget_info_by_idx2(group, ".", H5_INDEX_NAME, H5_ITER_INC, index, &info, H5O_INFO_BASIC,
                            H5P_DEFAULT) < 0)
        return member_read::object_damaged;
#endif
    // A committed datatype matches neither test and stays `other`, though its key is still set.
    if (info.type == H5O_TYPE_GROUP)
        kind = member_kind::group;
    else if (info.type == H5O_TYPE_DATASET)
        kind = member_kind::dataset;
    key_from(info, key);
    return member_read::ok;
}

member_read named_member_info(hid_t group, const char* name, member_kind& kind) {
    library_guard lock;
    kind = member_kind::other;
#if H5_VERSION_GE(1, 12, 0)
    H5L_info2_t link;
    if (H5Lget_info2(group, name, &link, H5P_DEFAULT) < 0) return member_read::links_damaged;
#else
    H5L_info_t link;
    if (H5Lget_info(group, name, &link, H5P_DEFAULT) < 0) return member_read::links_damaged;
#endif
    // Reading the object by name would follow a soft link, so the link's type has to be settled
    // first.
    if (link.type != H5L_TYPE_HARD) return member_read::ok;

#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    if (H5Oget_info_by_name3(group, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
        return member_read::object_damaged;
#else
    H5O_info_t info;
    if (H5Oget_info_by_name2(group, name, &info, H5O_INFO_BASIC, H5P_DEFAULT) < 0)
        return member_read::object_damaged;
#endif
    if (info.type == H5O_TYPE_GROUP)
        kind = member_kind::group;
    else if (info.type == H5O_TYPE_DATASET)
        kind = member_kind::dataset;
    return member_read::ok;
}

int object_key_of(hid_t object, object_key& key) {
    library_guard lock;
#if H5_VERSION_GE(1, 12, 0)
    H5O_info2_t info;
    if (H5Oget_info3(object, &info, H5O_INFO_BASIC) < 0) return -1;
#else
    H5O_info_t info;
    if (H5Oget_info2(object, &info, H5O_INFO_BASIC) < 0) return -1;
#endif
    key_from(info, key);
    return 0;
}

hid_t open_group_by_key(hid_t location, const object_key& key) {
    library_guard lock;
#if H5_VERSION_GE(1, 12, 0)
    H5O_token_t token;
    // Takes back the leading bytes just as key_from stored them; key.fileno is not used here, so
    // location must belong to the file the key came from.
    std::memcpy(&token, key.bytes, sizeof token);
    hid_t object = H5Oopen_by_token(location, token);
#else
    haddr_t address;
    std::memcpy(&address, key.bytes, sizeof address);
    hid_t object = H5Oopen_by_addr(location, address);
#endif
    // An identity can lead to a dataset as well, so the type is checked, and an object that is not
    // a group is closed here because the caller never gets its identifier. A failed open skips
    // this test and its negative value is returned.
    if (object > 0 && H5Iget_type(object) != H5I_GROUP) {
        H5Oclose(object);
        return -1;
    }
    return object;
}

int member_count(hid_t group, hsize_t& count) {
    library_guard lock;
    H5G_info_t info;
    if (H5Gget_info(group, &info) < 0) return -1;
    // Every link takes bytes of the file, so a count beyond the file's size
    // comes from a damaged link index. HDF5 1.14 would size a table of that
    // many links (the size wraps around) and sort it, and crash.
    file_handle file(H5Iget_file_id(group));
    hsize_t file_size = 0;
    if (!file.valid() || H5Fget_filesize(file.get(), &file_size) < 0) return -1;
    // In a file of 5000 bytes a count of 5000 passes and 5001 is refused, with the caller's count
    // left unwritten.
    if (info.nlinks > file_size) return -1;
    count = info.nlinks;
    return 0;
}

int member_name(hid_t group, hsize_t index, char* name, std::size_t size) {
    library_guard lock;
    // The library returns the full length of the name even when the buffer cuts it, so a cut name
    // counts as success: with size 8, a 12-byte name leaves 7 bytes and the NUL.
    ssize_t n = H5Lget_name_by_idx(group, ".", H5_INDEX_NAME, H5_ITER_INC, index, name, size,
                                   H5P_DEFAULT);
    if (n < 0) {
        if (size > 0) name[0] = '\0';
        return -1;
    }
    return 0;
}

}  // namespace resquery
