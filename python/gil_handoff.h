// Giving the GIL up for a question and taking it back, for threads that ask
// short questions side by side.
//
// A thread whose question ends while another holds the GIL sleeps in the
// interpreter until it is woken. On a virtual machine the waking costs tens
// of microseconds, near what a question of ten IDs costs in all: four
// threads asking such questions, a file each, spent a quarter to a third of
// their time being woken. So a thread whose question ended waits awake, for
// a few microseconds, while another thread of these questions holds the GIL
// for the Python it runs between its questions, and takes the GIL back when
// that one gives it up for its next question: the GIL is then free, and
// taking it costs no sleep.
//
// The waiting is only ever a delay before the interpreter's own way of
// taking the GIL back, never in its place, and it is bounded:
// - at most `wait_us` per question;
// - none when the thread holding the GIL took it more than `wait_us` ago
//   (it is running Python of its own, or has left these questions);
// - none when more threads are out of the interpreter than the process may
//   run at once, so that no thread waits for one that has no core to run on.
#pragma once

#include <pybind11/pybind11.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

namespace resquery {

namespace handoff_detail {

const std::uint64_t wait_us = 50;

inline std::uint64_t now_us() {
    const auto t = std::chrono::steady_clock::now().time_since_epoch();
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(t).count();
    return us > 0 ? static_cast<std::uint64_t>(us) : 1;
}

// When a thread took the GIL back after its question (now_us), or 0 once it
// gave it up again: while not 0, that thread holds the GIL, or is about to.
inline std::atomic<std::uint64_t>& taken_at() {
    static std::atomic<std::uint64_t> at{0};
    return at;
}

// The value this thread put in taken_at when it last took the GIL back.
inline std::uint64_t& own_stamp() {
    static thread_local std::uint64_t stamp = 0;
    return stamp;
}

// Threads that gave the GIL up for a question and have not taken it back.
inline std::atomic<int>& out_of_interpreter() {
    static std::atomic<int> n{0};
    return n;
}

inline int usable_cores() {
    static const int n = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int count = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        return count > 0 ? count : 1;
    }();
    return n;
}

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Waits, as the header says, until the GIL is likely free, and claims it
// for this thread among the waiting ones.
inline void wait_for_handoff() {
    if (out_of_interpreter().load(std::memory_order_relaxed) > usable_cores()) return;
    std::atomic<std::uint64_t>& at = taken_at();
    const std::uint64_t start = now_us();
    for (;;) {
        std::uint64_t taken = at.load(std::memory_order_acquire);
        const std::uint64_t now = now_us();
        if (taken == 0) {
            if (at.compare_exchange_weak(taken, now, std::memory_order_acq_rel)) return;
            continue;
        }
        if ((now > taken && now - taken > wait_us) || now - start > wait_us) return;
        relax();
    }
}

}  // namespace handoff_detail

// Gives the GIL up while it lives, as py::gil_scoped_release does, and takes
// it back through the handoff above. Only on a thread that holds the GIL.
struct gil_handoff {
    std::optional<pybind11::gil_scoped_release> released;

    gil_handoff() {
        released.emplace();
        // Given up: a waiting thread may take it now. Left as it is when
        // another thread took the GIL since this one did.
        std::uint64_t own = handoff_detail::own_stamp();
        if (own != 0)
            handoff_detail::taken_at().compare_exchange_strong(own, 0, std::memory_order_acq_rel);
        handoff_detail::out_of_interpreter().fetch_add(1, std::memory_order_relaxed);
    }
    ~gil_handoff() {
        handoff_detail::wait_for_handoff();
        handoff_detail::out_of_interpreter().fetch_sub(1, std::memory_order_relaxed);
        released.reset();
        const std::uint64_t stamp = handoff_detail::now_us();
        handoff_detail::own_stamp() = stamp;
        handoff_detail::taken_at().store(stamp, std::memory_order_release);
    }
    gil_handoff(const gil_handoff&) = delete;
    gil_handoff& operator=(const gil_handoff&) = delete;
};

}  // namespace resquery
