// The one place where the file-driver interface differs between HDF5
// releases. 1.10 declares H5FD_class_t in H5FDpublic.h; 1.13 and later moved
// it to H5FDdevelop.h and added a version and a driver value in front,
// vector and selection reads, del and ctl. Drivers here fill the record
// field by field from a zeroed one, so every callback they leave out is
// null in every release, and only the fields below depend on the version.
#pragma once

#include <hdf5.h>

#if H5_VERSION_GE(1, 13, 0)
#include <H5FDdevelop.h>
#endif

namespace resquery {

// Driver values 256 to 511 are for drivers outside the library.
constexpr int block_cache_driver_value = 413;

inline void set_class_version(H5FD_class_t& cls) {
#if H5_VERSION_GE(1, 13, 0)
    cls.version = H5FD_CLASS_VERSION;
    cls.value = static_cast<H5FD_class_value_t>(block_cache_driver_value);
#else
    (void)cls;
#endif
}

}  // namespace resquery
