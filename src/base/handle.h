// Move-only owners for HDF5 identifiers.
//
// Every identifier the tool opens lives in one of these, so that each early
// `return status;` still closes what was opened. The close function is fixed by
// the owner's type; an owner never holds an identifier that is not valid.
#pragma once

#include <hdf5.h>

#include "base/library_lock.h"

namespace resquery {

using close_fn = herr_t (*)(hid_t);

template <close_fn Close>
struct hid_owner {
    hid_t id = -1;

    hid_owner() = default;
    explicit hid_owner(hid_t h) : id(h > 0 ? h : -1) {}
    hid_owner(const hid_owner&) = delete;
    hid_owner& operator=(const hid_owner&) = delete;
    hid_owner(hid_owner&& other) noexcept : id(other.id) { other.id = -1; }
    hid_owner& operator=(hid_owner&& other) noexcept {
        if (this != &other) {
            reset();
            id = other.id;
            other.id = -1;
        }
        return *this;
    }
    ~hid_owner() { reset(); }

    bool valid() const { return id > 0; }
    hid_t get() const { return id; }

    // Closes the identifier now, under the library lock; returns the close
    // call's status (0 when nothing was held).
    herr_t reset() {
        herr_t status = 0;
        if (id > 0) {
            library_guard lock;
            status = Close(id);
        }
        id = -1;
        return status;
    }

    // Gives up ownership without closing.
    hid_t release() {
        hid_t h = id;
        id = -1;
        return h;
    }
};

using file_handle = hid_owner<H5Fclose>;
using group_handle = hid_owner<H5Gclose>;
using dataset_handle = hid_owner<H5Dclose>;
using space_handle = hid_owner<H5Sclose>;
using type_handle = hid_owner<H5Tclose>;
using plist_handle = hid_owner<H5Pclose>;

}  // namespace resquery
