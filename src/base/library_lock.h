// The lock around calls into the HDF5 library.
//
// The library is built without its own thread safety, so at most one thread
// may be inside it at a time: every call into it (opening, reading through
// the library, closing an identifier) is made while a `library_guard` lives.
// The tool's own readers (pread, its inflater, its chunk index) work on bytes
// and take no lock. The lock is recursive, so a function that holds it may
// call another that takes it again.
#pragma once

#include <mutex>

namespace resquery {

inline std::recursive_mutex& library_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

struct library_guard {
    library_guard() { library_mutex().lock(); }
    ~library_guard() { library_mutex().unlock(); }
    library_guard(const library_guard&) = delete;
    library_guard& operator=(const library_guard&) = delete;
};

}  // namespace resquery
