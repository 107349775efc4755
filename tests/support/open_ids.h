// Counting HDF5 identifiers left open. Files and the objects in them are
// counted by the library; transient datatypes, dataspaces and property lists
// are not, but the library numbers the identifiers of each kind one after
// another, so those made between two marks and still valid are the ones left
// open. Header-only, so that the fuzz targets can use it too.
#pragma once

#include <hdf5.h>

namespace testing_support {

struct id_marks {
    hid_t type, space, plist;
};

inline id_marks mark_ids() {
    id_marks m{H5Tcopy(H5T_NATIVE_INT), H5Screate(H5S_SCALAR), H5Pcreate(H5P_FILE_ACCESS)};
    H5Tclose(m.type);
    H5Sclose(m.space);
    H5Pclose(m.plist);
    return m;
}

inline long valid_between(hid_t first, hid_t last) {
    long n = 0;
    for (hid_t id = first + 1; id < last; ++id) n += H5Iis_valid(id) > 0;
    return n;
}

// Identifiers of those kinds made between the marks and still open, plus the
// open file objects of `object_types` (H5F_OBJ_* flags) in every file.
inline long left_open(const id_marks& before, const id_marks& after, unsigned object_types) {
    return valid_between(before.type, after.type) + valid_between(before.space, after.space) +
           valid_between(before.plist, after.plist) +
           static_cast<long>(H5Fget_obj_count(H5F_OBJ_ALL, object_types));
}

}  // namespace testing_support
