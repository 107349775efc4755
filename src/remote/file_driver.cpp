// The HDF5 file driver of remote files: its reads for the library through the
// file's cache, and the calls of remote/remote.h on an open remote file.
#include "remote/file_driver.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "base/handle.h"
#include "remote/http_client.h"
#include "remote/vfd_compat.h"
#include "base/library_lock.h"

namespace resquery {

#ifdef RESQUERY_HAVE_CURL

namespace {

// What the fapl holds: a pointer to the caller's configuration.
struct fapl_info {
    remote_driver_config* config;
};

struct cache_state {
    range_pool pool;  // the connections the requests go through
    haddr_t eoa = 0;
    std::uint64_t eof = 0;
    std::string* open_failure = nullptr;  // while the library opens the file
    // Requests failed for good since the open, and the reason of the last.
    std::uint64_t failures = 0;
    std::string latest_failure;
    // The file's cache, where the driver keeps its blocks (remote_block, by
    // block number; each block_size bytes, the last one cut at the end of
    // the file) and the ranges fetched alone and kept (remote_range, by
    // address: the nodes of a chunk index, whose neighbours in the file are
    // chunks, which a block around them would fetch twice), and where the
    // readers of the sessions over the file keep theirs (remote_file_cache).
    // It lives and dies with the open file, so it outlives every handle of
    // the file and every reader, which holds a handle of a dataset in it.
    // A block may be given up between two reads: every read finds what it
    // needs anew and copies it out before it puts anything in.
    block_cache cache;
    std::uint64_t owner = 0;  // the driver's owner number in it
};

// The library allocates nothing for a driver's file: the driver returns a
// record that begins with the library's own part.
struct cached_file {
    H5FD_t pub;
    cache_state* state;
};

// The largest address (a signed file offset, as for local files).
const haddr_t max_address = (static_cast<haddr_t>(1) << 63) - 1;

// Requests for the pieces, all in flight together: bytes
// [ranges[i].offset, + ranges[i].size) of the file into outs[i]. A failure
// goes on the library's error stack with its reason, so that the failed
// read's diagnostics say what the server did; the pool keeps it too.
herr_t fetch_all(cache_state& s, const byte_range* ranges, std::size_t n,
                 unsigned char* const* outs, std::string& reason) {
    status fetched = fetch_ranges(s.pool, ranges, n, outs);
    if (fetched.ok()) return 0;
    reason = fetched.detail;
    ++s.failures;
    s.latest_failure = reason;
    if (s.open_failure != nullptr) *s.open_failure = reason;
    library_guard lock;
    H5Epush2(H5E_DEFAULT, __FILE__, "fetch", __LINE__, H5E_ERR_CLS, H5E_VFL, H5E_READERROR, "%s",
             reason.c_str());
    return -1;
}

herr_t fetch(cache_state& s, std::uint64_t addr, std::size_t n, void* out) {
    byte_range range;
    range.offset = addr;
    range.size = n;
    unsigned char* to = static_cast<unsigned char*>(out);
    std::string reason;
    return fetch_all(s, &range, 1, &to, reason);
}

std::uint64_t block_end(const cache_state& s, std::uint64_t block) {
    return std::min<std::uint64_t>((block + 1) * block_size, s.eof);
}

// The held block k, or nullptr; valid until the next block is put in.
const unsigned char* held_block(cache_state& s, std::uint64_t k) {
    return cache_find(s.cache, s.owner, cache_kind::remote_block, k);
}

// Puts block k, whose bytes start at `from`, into the cache.
void keep_block(cache_state& s, std::uint64_t k, const unsigned char* from) {
    const std::size_t size = static_cast<std::size_t>(block_end(s, k) - k * block_size);
    unsigned char* to = cache_insert(s.cache, s.owner, cache_kind::remote_block, k, size);
    if (to != nullptr) std::memcpy(to, from, size);
}

// Copies the part of [from, to) of the file that lies in block k from the
// held block `block` to `out`, which holds the file from `addr` on.
void copy_piece(const cache_state& s, std::uint64_t k, const unsigned char* block,
                std::uint64_t addr, std::uint64_t from, std::uint64_t to, unsigned char* out) {
    const std::uint64_t lo = std::max(from, k * block_size);
    const std::uint64_t hi = std::min(to, block_end(s, k));
    if (lo < hi) std::memcpy(out + (lo - addr), block + (lo - k * block_size), hi - lo);
}

// Bytes [addr, end) of the file into out through the blocks around them:
// the held ones copied, the missing ones fetched, each run of them in one
// request, the runs together, then copied out and kept.
herr_t read_through_blocks(cache_state& s, std::uint64_t addr, std::uint64_t end,
                           unsigned char* out) {
    const std::uint64_t first = addr / block_size, last = (end - 1) / block_size;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // first and last block
    for (std::uint64_t k = first; k <= last; ++k) {
        if (const unsigned char* block = held_block(s, k)) {
            copy_piece(s, k, block, addr, addr, end, out);
        } else if (!runs.empty() && runs.back().second + 1 == k) {
            runs.back().second = k;
        } else {
            runs.push_back({k, k});
        }
    }
    if (runs.empty()) return 0;
    // Files written in one go end with metadata: when only the file's last
    // block is left after the last run, it comes along.
    const std::uint64_t final_block = (s.eof - 1) / block_size;
    if (runs.back().second + 1 == final_block &&
        !cache_holds(s.cache, s.owner, cache_kind::remote_block, final_block))
        ++runs.back().second;
    std::vector<std::vector<unsigned char>> bytes(runs.size());
    std::vector<byte_range> ranges(runs.size());
    std::vector<unsigned char*> outs(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        ranges[i].offset = runs[i].first * block_size;
        ranges[i].size = block_end(s, runs[i].second) - ranges[i].offset;
        bytes[i].resize(ranges[i].size);
        outs[i] = bytes[i].data();
    }
    std::string reason;
    if (fetch_all(s, ranges.data(), ranges.size(), outs.data(), reason) < 0) return -1;
    for (std::size_t i = 0; i < runs.size(); ++i)
        for (std::uint64_t k = runs[i].first; k <= runs[i].second; ++k)
            copy_piece(s, k, bytes[i].data() + (k - runs[i].first) * block_size, addr, addr, end,
                       out);
    for (std::size_t i = 0; i < runs.size(); ++i)
        for (std::uint64_t k = runs[i].first; k <= runs[i].second; ++k)
            keep_block(s, k, bytes[i].data() + (k - runs[i].first) * block_size);
    return 0;
}

// Copies [addr, end) of the file from a range held alone that begins at
// addr and holds it all; false when none does.
bool copy_kept_range(cache_state& s, std::uint64_t addr, std::uint64_t end, unsigned char* out) {
    std::size_t size = 0;
    const unsigned char* kept = cache_find(s.cache, s.owner, cache_kind::remote_range, addr, &size);
    if (kept == nullptr || end - addr > size) return false;
    std::memcpy(out, kept, end - addr);
    return true;
}

extern "C" {

// The name is the URL the location gives; the size is that of the first
// answer, and every later answer must agree with it.
H5FD_t* cache_open(const char*, unsigned flags, hid_t fapl, haddr_t) {
    if ((flags & (H5F_ACC_RDWR | H5F_ACC_CREAT | H5F_ACC_TRUNC)) != 0) return nullptr;
    const fapl_info* info = static_cast<const fapl_info*>(H5Pget_driver_info(fapl));
    // The pool goes to the first open; there is no second.
    if (info == nullptr || info->config == nullptr || info->config->pool == nullptr ||
        info->config->pool->multi == nullptr)
        return nullptr;
    remote_driver_config& config = *info->config;

    cache_state* state = new (std::nothrow) cache_state;
    if (state == nullptr) return nullptr;
    // The connection of the first request goes on serving this file.
    state->pool = std::move(*config.pool);
    state->open_failure = &config.open_failure;
    state->eof = config.file_size;
    cache_set_budget(state->cache, remote_cache_bytes);
    state->owner = cache_owner(state->cache);
    if (config.first_bytes != nullptr && !config.first_bytes->empty()) {
        std::vector<unsigned char>& first = *config.first_bytes;
        std::uint64_t k = 0;
        for (std::uint64_t at = 0; at < first.size(); at += block_size, ++k) {
            std::uint64_t stop = std::min<std::uint64_t>(at + block_size, first.size());
            if (stop != block_end(*state, k)) break;  // keeps whole blocks only
            keep_block(*state, k, first.data() + at);
        }
        std::vector<unsigned char>().swap(first);
    }
    cached_file* file = new (std::nothrow) cached_file();
    if (file == nullptr) {
        delete state;
        return nullptr;
    }
    file->state = state;
    return &file->pub;
}

herr_t cache_close(H5FD_t* f) {
    cached_file* file = reinterpret_cast<cached_file*>(f);
    delete file->state;
    delete file;
    return 0;
}

herr_t cache_query(const H5FD_t*, unsigned long* flags) {
    // Small raw reads gathered by the library's sieve buffer.
    if (flags != nullptr) *flags = H5FD_FEAT_DATA_SIEVE;
    return 0;
}

haddr_t cache_get_eoa(const H5FD_t* f, H5FD_mem_t) {
    return reinterpret_cast<const cached_file*>(f)->state->eoa;
}

herr_t cache_set_eoa(H5FD_t* f, H5FD_mem_t, haddr_t addr) {
    reinterpret_cast<cached_file*>(f)->state->eoa = addr;
    return 0;
}

haddr_t cache_get_eof(const H5FD_t* f, H5FD_mem_t) {
    return static_cast<haddr_t>(reinterpret_cast<const cached_file*>(f)->state->eof);
}

herr_t cache_read(H5FD_t* f, H5FD_mem_t type, hid_t, haddr_t addr, size_t size, void* buffer) {
    cache_state& s = *reinterpret_cast<cached_file*>(f)->state;
    unsigned char* out = static_cast<unsigned char*>(buffer);
    if (addr == HADDR_UNDEF || addr > max_address || size > max_address - addr) return -1;
    std::uint64_t end = addr + size;
    // Past the end of the file reads as zeros, as with a local file.
    std::uint64_t data_end = std::min<std::uint64_t>(end, s.eof);
    if (data_end < end) {
        std::uint64_t zero_from = std::max<std::uint64_t>(addr, data_end);
        std::memset(out + (zero_from - addr), 0, end - zero_from);
    }
    if (addr >= data_end) return 0;

    bool small = type != H5FD_MEM_DRAW && size < block_size;
    if (small) {
        if (copy_kept_range(s, addr, data_end, out)) return 0;
        return read_through_blocks(s, addr, data_end, out);
    }
    // Serve the held blocks at either end; the rest in one request, not kept.
    std::uint64_t lo = addr;
    while (lo < data_end) {
        const std::uint64_t k = lo / block_size;
        const unsigned char* block = held_block(s, k);
        if (block == nullptr) break;
        std::uint64_t stop = std::min(data_end, block_end(s, k));
        copy_piece(s, k, block, addr, lo, stop, out);
        lo = stop;
    }
    std::uint64_t hi = data_end;
    while (hi > lo) {
        const std::uint64_t k = (hi - 1) / block_size;
        const unsigned char* block = held_block(s, k);
        if (block == nullptr) break;
        std::uint64_t start = std::max(lo, k * block_size);
        copy_piece(s, k, block, addr, start, hi, out);
        hi = start;
    }
    if (lo < hi) return fetch(s, lo, hi - lo, out + (lo - addr));
    return 0;
}

herr_t cache_write(H5FD_t*, H5FD_mem_t, hid_t, haddr_t, size_t, const void*) { return -1; }

// What H5Fget_vfd_handle gives: the driver's own record of the file.
herr_t cache_get_handle(H5FD_t* f, hid_t, void** handle) {
    if (handle == nullptr) return -1;
    *handle = f;
    return 0;
}

}  // extern "C"

hid_t driver_id() {
    library_guard lock;
    static hid_t id = -1;
    if (id >= 0 && H5Iis_valid(id) > 0) return id;
    static H5FD_class_t cls;
    std::memset(&cls, 0, sizeof cls);
    set_class_version(cls);
    cls.name = "resquery_block_cache";
    cls.maxaddr = max_address;
    cls.fc_degree = H5F_CLOSE_WEAK;
    cls.fapl_size = sizeof(fapl_info);
    cls.open = cache_open;
    cls.close = cache_close;
    cls.query = cache_query;
    cls.get_eoa = cache_get_eoa;
    cls.set_eoa = cache_set_eoa;
    cls.get_eof = cache_get_eof;
    cls.read = cache_read;
    cls.write = cache_write;
    cls.get_handle = cache_get_handle;
    id = H5FDregister(&cls);
    return id;
}

// The driver's state of the open file `object` is in, or nullptr when that
// file is not read through this driver.
cache_state* state_of(hid_t object) {
    library_guard lock;
    hid_t id = driver_id();
    if (id < 0) return nullptr;
    file_handle file(H5Iget_file_id(object));
    if (!file.valid()) return nullptr;
    plist_handle fapl(H5Fget_access_plist(file.get()));
    if (!fapl.valid() || H5Pget_driver(fapl.get()) != id) return nullptr;
    void* handle = nullptr;
    if (H5Fget_vfd_handle(file.get(), fapl.get(), &handle) < 0 || handle == nullptr)
        return nullptr;
    return reinterpret_cast<cached_file*>(handle)->state;
}

// A piece of a range to fetch: bytes [offset, offset + size) of the file go
// to `out`.
struct piece {
    std::uint64_t offset;
    std::uint64_t size;
    unsigned char* out;
};

// fetch_all for a caller of this layer's own functions: a failure for good
// is returned with its reason, which the caller carries up, so it is not
// given again (take_remote_failure).
status fetch_for_caller(cache_state& s, const std::vector<byte_range>& asked,
                        std::vector<unsigned char*>& to) {
    std::string reason;
    if (fetch_all(s, asked.data(), asked.size(), to.data(), reason) >= 0) return status{};
    s.pool.last_failure.clear();
    status failed = failure(status_code::library_failed);
    failed.remote_reason = std::move(reason);
    return failed;
}

}  // namespace

status read_remote_ranges(hid_t file, const byte_range* ranges, std::size_t n,
                          unsigned char* const* outs, bool keep) {
    cache_state* state = state_of(file);
    if (state == nullptr) return failure(status_code::library_failed);
    cache_state& s = *state;
    // What the held blocks have is copied; the rest is gathered in pieces.
    std::vector<piece> pieces;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t addr = ranges[i].offset;
        std::uint64_t end = addr + ranges[i].size;
        if (ranges[i].size == 0) continue;
        std::uint64_t data_end = std::min<std::uint64_t>(end, s.eof);
        if (data_end < end) {
            std::uint64_t zero_from = std::max<std::uint64_t>(addr, data_end);
            std::memset(outs[i] + (zero_from - addr), 0, end - zero_from);
        }
        std::uint64_t at = addr;
        while (at < data_end) {
            std::uint64_t k = at / block_size;
            std::uint64_t stop = std::min(data_end, block_end(s, k));
            if (const unsigned char* block = held_block(s, k)) {
                copy_piece(s, k, block, addr, at, stop, outs[i]);
            } else if (!pieces.empty() && pieces.back().out + pieces.back().size ==
                                              outs[i] + (at - addr) &&
                       pieces.back().offset + pieces.back().size == at) {
                pieces.back().size += stop - at;
            } else {
                pieces.push_back({at, stop - at, outs[i] + (at - addr)});
            }
            at = stop;
        }
    }
    if (pieces.empty()) return status{};
    // Overlapping and adjacent pieces are one request.
    std::sort(pieces.begin(), pieces.end(),
              [](const piece& a, const piece& b) { return a.offset < b.offset; });
    std::vector<byte_range> asked;
    for (const piece& p : pieces) {
        if (!asked.empty() && p.offset <= asked.back().offset + asked.back().size) {
            std::uint64_t end = std::max<std::uint64_t>(asked.back().offset + asked.back().size,
                                                        p.offset + p.size);
            asked.back().size = static_cast<std::size_t>(end - asked.back().offset);
        } else {
            byte_range r;
            r.offset = p.offset;
            r.size = static_cast<std::size_t>(p.size);
            asked.push_back(r);
        }
    }
    std::vector<std::vector<unsigned char>> bytes(asked.size());
    std::vector<unsigned char*> to(asked.size());
    for (std::size_t i = 0; i < asked.size(); ++i) {
        bytes[i].resize(asked[i].size);
        to[i] = bytes[i].data();
    }
    status fetched = fetch_for_caller(s, asked, to);
    if (!fetched.ok()) return fetched;
    std::size_t a = 0;
    for (const piece& p : pieces) {
        while (p.offset >= asked[a].offset + asked[a].size) ++a;
        std::memcpy(p.out, bytes[a].data() + (p.offset - asked[a].offset), p.size);
    }
    // Each range asked for is kept as it was asked (two nodes side by side
    // in the file are two ranges), when it lies within the file.
    if (keep)
        for (std::size_t i = 0; i < n; ++i) {
            const byte_range& r = ranges[i];
            if (r.size == 0 || r.size >= block_size || r.offset > s.eof || r.size > s.eof - r.offset)
                continue;
            unsigned char* to =
                cache_insert(s.cache, s.owner, cache_kind::remote_range, r.offset, r.size);
            if (to != nullptr) std::memcpy(to, outs[i], r.size);
        }
    return status{};
}

status keep_remote_blocks(hid_t file, const byte_range* ranges, std::size_t n) {
    cache_state* state = state_of(file);
    if (state == nullptr) return failure(status_code::library_failed);
    cache_state& s = *state;
    // The blocks not held, in runs of adjacent ones, over all the ranges.
    std::vector<std::uint64_t> missing;
    for (std::size_t i = 0; i < n; ++i) {
        if (ranges[i].size == 0 || ranges[i].offset >= s.eof) continue;
        const std::uint64_t end = std::min<std::uint64_t>(ranges[i].offset + ranges[i].size, s.eof);
        for (std::uint64_t k = ranges[i].offset / block_size; k <= (end - 1) / block_size; ++k)
            if (!cache_holds(s.cache, s.owner, cache_kind::remote_block, k)) missing.push_back(k);
    }
    if (missing.empty()) return status{};
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;  // first and last block
    for (std::uint64_t k : missing) {
        if (!runs.empty() && runs.back().second + 1 == k)
            runs.back().second = k;
        else
            runs.push_back({k, k});
    }
    std::vector<std::vector<unsigned char>> bytes(runs.size());
    std::vector<byte_range> asked(runs.size());
    std::vector<unsigned char*> to(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
        asked[i].offset = runs[i].first * block_size;
        asked[i].size = static_cast<std::size_t>(block_end(s, runs[i].second) - asked[i].offset);
        bytes[i].resize(asked[i].size);
        to[i] = bytes[i].data();
    }
    status fetched = fetch_for_caller(s, asked, to);
    if (!fetched.ok()) return fetched;
    for (std::size_t i = 0; i < runs.size(); ++i)
        for (std::uint64_t k = runs[i].first; k <= runs[i].second; ++k)
            keep_block(s, k, bytes[i].data() + (k - runs[i].first) * block_size);
    return status{};
}

block_cache* remote_file_cache(hid_t file) {
    cache_state* state = state_of(file);
    return state != nullptr ? &state->cache : nullptr;
}

void remote_driver_opened(hid_t file) {
    cache_state* state = state_of(file);
    if (state != nullptr) state->open_failure = nullptr;
}

std::size_t remote_connections(hid_t file) {
    cache_state* state = state_of(file);
    return state != nullptr ? state->pool.max_connections : 0;
}

bool take_remote_failure(hid_t file, std::string& reason) {
    cache_state* state = state_of(file);
    if (state == nullptr || state->pool.last_failure.empty()) return false;
    reason.swap(state->pool.last_failure);
    state->pool.last_failure.clear();
    return true;
}

std::uint64_t remote_failures(hid_t file, std::string& latest) {
    cache_state* state = state_of(file);
    if (state == nullptr) return 0;
    latest = state->latest_failure;
    return state->failures;
}

bool remote_file_size(hid_t file, std::uint64_t& size) {
    cache_state* state = state_of(file);
    if (state == nullptr) return false;
    size = state->eof;
    return true;
}

status set_remote_driver_fapl(hid_t fapl, remote_driver_config* config) {
    library_guard lock;
    hid_t id = driver_id();
    fapl_info info{config};
    if (id < 0 || H5Pset_driver(fapl, id, &info) < 0)
        return failure_because(status_code::remote_not_built,
                               "Cannot set up the block cache driver of the HDF5 library");
    return status{};
}

#else

status set_remote_driver_fapl(hid_t, remote_driver_config*) {
    return failure_because(status_code::remote_not_built,
                           "This build has no HTTP client (built without libcurl), which remote "
                           "files need");
}

status read_remote_ranges(hid_t, const byte_range*, std::size_t, unsigned char* const*, bool) {
    return failure(status_code::library_failed);
}

bool take_remote_failure(hid_t, std::string&) { return false; }

block_cache* remote_file_cache(hid_t) { return nullptr; }

bool remote_file_size(hid_t, std::uint64_t&) { return false; }

std::uint64_t remote_failures(hid_t, std::string&) { return 0; }

std::size_t remote_connections(hid_t) { return 0; }

void remote_driver_opened(hid_t) {}

#endif

}  // namespace resquery

