// The byte source: pread of a local file, the remote layer's reads of ranges,
// or a copy out of memory.
#include "file_access/byte_source.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

#include "base/handle.h"
#include "remote/remote.h"
#include "base/library_lock.h"

namespace resquery {

bool byte_source_of(hid_t object, byte_source& bytes) {
    library_guard lock;
    // Cleared first, so each early return below leaves an empty source, which read_byte_ranges
    // refuses.
    bytes = byte_source();
    // The library's POSIX driver gives its descriptor; the remote driver
    // says the file's size.
    file_handle file(H5Iget_file_id(object));
    if (!file.valid()) return false;
    plist_handle fapl(H5Fget_access_plist(file.get()));
    if (!fapl.valid()) return false;
    // Every driver but the POSIX one is put to the remote layer; one it gives no size for has no
    // bytes to offer here.
    if (H5Pget_driver(fapl.get()) != H5FD_SEC2) {
        std::uint64_t size = 0;
        if (!remote_file_size(object, size)) return false;
        bytes.remote = object;
        bytes.size = size;
        return true;
    }
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file.get(), fapl.get(), &handle) < 0 || handle == nullptr) return false;
    // The handle points at the library's own descriptor. It is copied without being duplicated, so
    // it must not be closed here and serves only while the library keeps the file open.
    const int fd = *static_cast<int*>(handle);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size < 0) return false;
    bytes.fd = fd;
    bytes.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

status read_byte_ranges(const byte_source& bytes, const byte_range* ranges, std::size_t n,
                        unsigned char* const* outs, bool keep) {
    // All ranges are checked before the first read, so a bad one leaves every buffer untouched.
    // With a size of 100, 20 bytes at 90 fail, since only 10 remain.
    for (std::size_t i = 0; i < n; ++i)
        if (!holds(bytes, ranges[i])) return failure(status_code::library_failed);
    if (bytes.fd >= 0) {
        for (std::size_t i = 0; i < n; ++i)
            if (!read_exactly(bytes.fd, outs[i], ranges[i].size, ranges[i].offset))
                return failure(status_code::library_failed);
        return status{};
    }
    if (bytes.memory != nullptr) {
        for (std::size_t i = 0; i < n; ++i)
            if (ranges[i].size > 0)
                std::memcpy(outs[i], bytes.memory + ranges[i].offset, ranges[i].size);
        return status{};
    }
    if (is_remote(bytes)) return read_remote_ranges(bytes.remote, ranges, n, outs, keep);
    // An empty source gets here when n is 0 or its ranges are all empty ones at offset 0, which
    // pass the check above.
    return failure(status_code::library_failed);
}

status keep_byte_ranges(const byte_source& bytes, const byte_range* ranges, std::size_t n) {
    if (!is_remote(bytes) || n == 0) return status{};
    for (std::size_t i = 0; i < n; ++i)
        if (!holds(bytes, ranges[i])) return failure(status_code::library_failed);
    return keep_remote_blocks(bytes.remote, ranges, n);
}

std::size_t ranges_in_flight(const byte_source& bytes) {
    return is_remote(bytes) ? remote_connections(bytes.remote) : 0;
}

block_cache* remote_cache_of(hid_t object) { return remote_file_cache(object); }

status& note_remote_failure(hid_t object, status& s, bool even_if_ok) {
    // Returns before the failure is taken, so it stays recorded for a later call.
    if (s.ok() && !even_if_ok) return s;
    std::string why;
    if (!take_remote_failure(object, why)) return s;
    // A reason the status already carries wins; the one just taken is then dropped.
    if (s.remote_reason.empty()) s.remote_reason = why;
    return s;
}

std::uint64_t failed_requests(hid_t object, std::string& latest) {
    return remote_failures(object, latest);
}

bool read_exactly(int fd, void* buffer, std::uint64_t bytes, std::uint64_t offset) {
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (bytes > 0) {
        // pread leaves the descriptor's file position alone, which matters as the library uses the
        // same descriptor. It may return less than asked: if 100 bytes at 40 yield 60, the next
        // turn asks for 40 at 100.
        ssize_t n = pread(fd, p, bytes, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<std::uint64_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

}  // namespace resquery
