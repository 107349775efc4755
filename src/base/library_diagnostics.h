// The library's diagnostics of one thread: where the print-out of a failing
// HDF5 call made on this thread goes, whatever the other threads do.
//
// The library has one automatic error printer for the whole process. The
// first `thread_library_printer` set takes it over with a dispatcher that
// hands each print-out to the printer of the thread whose call failed (the
// failing call runs on that thread, under the library lock), or, on a thread
// that has none set, to the printer it took over (the library's own print-out
// on standard error, or none when the program turned it off). So a thread
// without a printer of its own prints exactly what it printed before.
//
// Use, on a thread that answers questions beside others:
//
//     collected_diagnostics collected(true);   // only when diagnostics are on
//     ... calls into the library, each under a library_guard ...
//     emit(collected.text);                    // what standard error would have had
//
// or, for a printer of one's own, `set_thread_library_printer(guard, f, data)`.
// A guard belongs to the thread that set it and must end on that thread.
// While threads print through their own printers, no guard of
// base/library_printer.h may change the process's printer for longer than
// one hold of the library lock: such a guard's printer would print for every
// thread.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include <hdf5.h>

#include "base/library_lock.h"

namespace resquery {

namespace diagnostics_detail {

struct printer_slot {
    H5E_auto2_t function = nullptr;
    void* data = nullptr;
    bool set = false;  // whether this thread has a printer of its own
};

// The printer of the calling thread, set or not.
inline printer_slot& thread_slot() {
    static thread_local printer_slot slot;
    return slot;
}

// The printer the dispatcher took over: what threads without one print with.
// Read and written under the library lock only.
inline printer_slot& process_slot() {
    static printer_slot slot;
    return slot;
}

inline herr_t dispatch(hid_t stack, void*) {
    const printer_slot& own = thread_slot();
    const printer_slot& use = own.set ? own : process_slot();
    return use.function != nullptr ? use.function(stack, use.data) : 0;
}

// The library's own default printer, as a new error stack has it.
inline H5E_auto2_t library_default_printer() {
    static const H5E_auto2_t function = [] {
        H5E_auto2_t f = nullptr;
        void* data = nullptr;
        hid_t stack = H5Ecreate_stack();
        if (stack < 0) return f;
        if (H5Eget_auto2(stack, &f, &data) < 0) f = nullptr;
        (void)H5Eclose_stack(stack);
        return f;
    }();
    return function;
}

// Makes the dispatcher the printer of the calling thread's calls (the
// process's, when the library keeps one printer for all threads). A printer
// found in its place that the program set itself (not the library's own
// default) becomes the process's printer. Under the library lock.
inline void install_dispatch() {
    H5E_auto2_t function = nullptr;
    void* data = nullptr;
    if (H5Eget_auto2(H5E_DEFAULT, &function, &data) < 0) return;
    if (function == &dispatch) return;
    printer_slot& process = process_slot();
#ifdef H5_HAVE_THREADSAFE
    // A thread's printer starts as the library's default: on a thread that
    // has not set one, that is no printer the program chose.
    const bool chosen = !process.set || function != library_default_printer() || data != nullptr;
#else
    const bool chosen = true;  // one printer for all threads: the program's
#endif
    if (chosen) {
        process.function = function;
        process.data = data;
        process.set = true;
    }
    (void)H5Eset_auto2(H5E_DEFAULT, &dispatch, nullptr);
}

}  // namespace diagnostics_detail

// The calling thread's own printer while it lives; the one before (the
// thread's earlier one, or none) comes back when it ends. Move-only, and
// only on the thread that set it.
struct thread_library_printer {
    diagnostics_detail::printer_slot before;
    bool replaced = false;

    thread_library_printer() = default;
    thread_library_printer(const thread_library_printer&) = delete;
    thread_library_printer& operator=(const thread_library_printer&) = delete;
    thread_library_printer(thread_library_printer&& o) noexcept
        : before(o.before), replaced(o.replaced) {
        o.replaced = false;
    }
    thread_library_printer& operator=(thread_library_printer&& o) noexcept {
        if (this != &o) {
            restore();
            before = o.before;
            replaced = o.replaced;
            o.replaced = false;
        }
        return *this;
    }
    ~thread_library_printer() { restore(); }

    void restore() {
        if (replaced) diagnostics_detail::thread_slot() = before;
        replaced = false;
    }
};

// The printer a failing call on this thread prints with now: the thread's
// own when set, else the process's.
inline void thread_library_printer_now(H5E_auto2_t& function, void*& data) {
    library_guard lock;
    diagnostics_detail::install_dispatch();
    const diagnostics_detail::printer_slot& own = diagnostics_detail::thread_slot();
    const diagnostics_detail::printer_slot& use = own.set ? own : diagnostics_detail::process_slot();
    function = use.function;
    data = use.data;
}

// Sets the calling thread's printer to (function, data) until `guard` ends;
// a null function silences this thread's print-out. With `only_over_one`,
// nothing changes when this thread prints nothing now (diagnostics turned
// off). Returns whether the printer was set.
inline bool set_thread_library_printer(thread_library_printer& guard, H5E_auto2_t function,
                                       void* data, bool only_over_one = false) {
    guard.restore();
    H5E_auto2_t now = nullptr;
    void* now_data = nullptr;
    thread_library_printer_now(now, now_data);
    if (only_over_one && now == nullptr) return false;
    diagnostics_detail::printer_slot& slot = diagnostics_detail::thread_slot();
    guard.before = slot;
    guard.replaced = true;
    slot.function = function;
    slot.data = data;
    slot.set = true;
    return true;
}

// Appends the print-out of the error stack `stack` (what the library's own
// printer writes on standard error) to `text`.
inline void append_library_diagnostics(hid_t stack, std::string& text) {
    char* bytes = nullptr;
    std::size_t length = 0;
    std::FILE* f = open_memstream(&bytes, &length);
    if (f == nullptr) return;
    (void)H5Eprint2(stack, f);
    std::fclose(f);
    text.append(bytes, length);
    std::free(bytes);
}

// While one lives on a thread, the library's print-out of that thread's
// failing calls is appended to `text` in place of being printed. With
// `only_when_printing`, nothing is collected when this thread would print
// nothing (the program turned the diagnostics off). Not movable: the
// printer points at it.
struct collected_diagnostics {
    std::string text;
    thread_library_printer printer;

    explicit collected_diagnostics(bool only_when_printing = false) {
        (void)set_thread_library_printer(printer, collect, this, only_when_printing);
    }
    collected_diagnostics(const collected_diagnostics&) = delete;
    collected_diagnostics& operator=(const collected_diagnostics&) = delete;

    static herr_t collect(hid_t stack, void* self) {
        append_library_diagnostics(stack, static_cast<collected_diagnostics*>(self)->text);
        return 0;
    }
};

}  // namespace resquery
