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

#include <hdf5.h>

namespace resquery {

inline std::recursive_mutex& library_mutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

// How deep the calling thread is in library_guards.
inline int& library_guard_depth() {
    static thread_local int depth = 0;
    return depth;
}

struct library_guard {
    library_guard() {
        library_mutex().lock();
        ++library_guard_depth();
    }
    ~library_guard() {
#ifdef H5_HAVE_THREADSAFE
        // A library with its own thread safety keeps an error stack for each
        // thread, and one a thread leaves filled (its last call failed) is
        // never taken apart: the library then cannot close at exit and says
        // so on standard error. Leaving the library with it empty prevents
        // that; every library call empties it on entry anyway.
        if (library_guard_depth() == 1) (void)H5Eclear2(H5E_DEFAULT);
#endif
        --library_guard_depth();
        library_mutex().unlock();
    }
    library_guard(const library_guard&) = delete;
    library_guard& operator=(const library_guard&) = delete;
};

}  // namespace resquery
