// Memory whose size comes from a file or the command line, and so may be too
// large to allocate. It is taken with malloc, so that a failed allocation is a
// status the caller sees (allocate returns false, nothing is held), never an
// exception or an abort, and so that large reads do not pay for zero-filling
// first. Every such buffer of the tool is one of these owners.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace resquery {

template <class T>
struct heap_array {
    T* data = nullptr;
    std::size_t size = 0;

    heap_array() = default;
    heap_array(const heap_array&) = delete;
    heap_array& operator=(const heap_array&) = delete;
    heap_array(heap_array&& o) noexcept : data(o.data), size(o.size) {
        o.data = nullptr;
        o.size = 0;
    }
    heap_array& operator=(heap_array&& o) noexcept {
        if (this != &o) {
            std::free(data);
            data = o.data;
            size = o.size;
            o.data = nullptr;
            o.size = 0;
        }
        return *this;
    }
    ~heap_array() { std::free(data); }

    // Replaces what is held by room for n elements (uninitialised); false,
    // holding nothing, when that much memory cannot be had.
    [[nodiscard]] bool allocate(std::size_t n) {
        reset();
        if (n == 0) return true;
        if (n > SIZE_MAX / sizeof(T)) return false;
        data = static_cast<T*>(std::malloc(n * sizeof(T)));
        if (data == nullptr) return false;
        size = n;
        return true;
    }

    void reset() {
        std::free(data);
        data = nullptr;
        size = 0;
    }

    const T& operator[](std::size_t i) const { return data[i]; }
    T& operator[](std::size_t i) { return data[i]; }
};

// The records of a run of rows.
template <class R>
using record_array = heap_array<R>;

}  // namespace resquery
