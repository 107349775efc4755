// The one owner of the HDF5 library's automatic error printer: a move-only
// guard that sets another printer (or none) and puts the one before back.
//
// The library prints its error stack on standard error when a call fails,
// through a process-wide printer. Each program decides once what it prints
// (library_printer_off for those that say every failure in their own words);
// a guard changes it for a stretch of code only: no print-out while a file
// whose name holds a password opens, diagnostics gathered into a string for
// Python, or the report's pending bytes handed on first.
//
// The printer a guard sets is the library's, for every thread whose calls
// print through it: with threads, a guard whose life spans more than one
// hold of the library lock belongs on one thread alone; threads that each
// need their own use the thread's printer (base/library_diagnostics.h).
#pragma once

#include <hdf5.h>

#include "base/library_diagnostics.h"
#include "base/library_lock.h"

namespace resquery {

struct library_printer {
    H5E_auto2_t function = nullptr;  // the printer before, put back at the end
    void* data = nullptr;
    bool replaced = false;           // whether the guard has anything to put back

    library_printer() = default;
    library_printer(const library_printer&) = delete;
    library_printer& operator=(const library_printer&) = delete;
    library_printer(library_printer&& o) noexcept
        : function(o.function), data(o.data), replaced(o.replaced) {
        o.replaced = false;
    }
    library_printer& operator=(library_printer&& o) noexcept {
        if (this != &o) {
            restore();
            function = o.function;
            data = o.data;
            replaced = o.replaced;
            o.replaced = false;
        }
        return *this;
    }
    ~library_printer() { restore(); }

    // Puts the printer before back now (nothing when nothing was replaced).
    void restore() {
        if (replaced) {
            library_guard lock;
            (void)H5Eset_auto2(H5E_DEFAULT, function, data);
        }
        replaced = false;
    }
};

// Sets the library's printer to (function, data) until `guard` ends or is
// restored, keeping the one set now in `guard.function` and `guard.data`;
// a null function turns the print-out off. With `only_over_one`, nothing is
// changed when no printer is set (a printer that wraps the one before has
// nothing to wrap then). Returns whether the printer was set.
inline bool replace_library_printer(library_printer& guard, H5E_auto2_t function, void* data,
                                    bool only_over_one = false) {
    guard.restore();
    library_guard lock;
    guard.function = nullptr;
    guard.data = nullptr;
    (void)H5Eget_auto2(H5E_DEFAULT, &guard.function, &guard.data);
    if (only_over_one && guard.function == nullptr) return false;
    (void)H5Eset_auto2(H5E_DEFAULT, function, data);
    guard.replaced = true;
    return true;
}

// Turns the library's print-out off for the rest of the process: on this
// thread, and on the threads that print through the process's printer.
inline void library_printer_off() {
    library_guard lock;
    diagnostics_detail::printer_slot& process = diagnostics_detail::process_slot();
    process.function = nullptr;
    process.data = nullptr;
    process.set = true;
    (void)H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
}

}  // namespace resquery
