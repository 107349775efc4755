// Opening a result file: a local one with H5Fopen, a remote one through the
// HTTP client's first request and the file driver.
#include "remote/lazy_libraries.h"
#include "remote/remote.h"

#include <cstdlib>

#include <hdf5.h>

#include "base/library_printer.h"
#include "remote/file_driver.h"
#include "remote/http_client.h"
#include "remote/settings.h"
#include "remote/timeout.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

// The library's cache of decompressed chunks is off for the datasets of the
// file: the tool holds the chunks it inflates in its own cache, and a
// dataset the library reads itself (shuffle and deflate, say) is given a
// chunk cache of its own where it is opened for reading, its bytes counted
// against the session's budget (session/session.cpp).
void set_chunk_cache(hid_t fapl) { (void)H5Pset_cache(fapl, 0, 12421, 0, 1.0); }

}  // namespace

namespace {

const char* read_env(const char* name) { return std::getenv(name); }

status cannot_open(std::string why) { return failure_because(status_code::cannot_open, why); }

status open_remote(const remote_location& loc, env_reader env, file_handle& file,
                   remote_stats* stats) {
#ifndef RESQUERY_HAVE_CURL
    (void)loc;
    (void)env;
    (void)file;
    (void)stats;
    return failure_because(status_code::remote_not_built,
                           "This build has no HTTP client (built without libcurl), which remote "
                           "files need");
#else
    std::string reason;
    if (!load_remote_libraries(loc.authenticate, reason)) return cannot_open(reason);
    if (!usable_remote_settings(env, reason))
        return failure_because(status_code::remote_not_built, reason);
    unsigned timeout = timeout_from_env(env("RESQUERY_REMOTE_TIMEOUT"));

    // One pool of connections serves the file from its first request on.
    range_pool pool;
    status s = open_range_pool(loc, timeout,
                               connections_from_env(env("RESQUERY_REMOTE_CONNECTIONS")), stats,
                               pool);
    if (!s.ok()) return cannot_open(s.detail);
    first_block first;
    s = fetch_first_block(pool, block_size, first);
    if (!s.ok()) return cannot_open(s.detail);

    remote_driver_config config;
    config.pool = &pool;
    config.first_bytes = &first.bytes;
    config.file_size = first.file_size;
    // The requests above go out without the library lock; the open, and
    // the reads the library asks the driver for, hold it.
    library_guard lock;
    plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
    if (!fapl.valid()) return cannot_open("Cannot make a file access property list");
    s = set_remote_driver_fapl(fapl.get(), &config);
    if (!s.ok()) return s;
    set_chunk_cache(fapl.get());
    {
        // No print-out: the library's diagnostics of a failed open name the
        // file, password and all.
        library_printer quiet;
        (void)replace_library_printer(quiet, nullptr, nullptr);
        file = file_handle(H5Fopen(loc.url.c_str(), H5F_ACC_RDONLY, fapl.get()));
    }
    if (file.valid()) remote_driver_opened(file.get());
    if (!file.valid() && !config.open_failure.empty()) return cannot_open(config.open_failure);
    if (!file.valid())
        return cannot_open(loc.shown_url +
                           ": the server sent the file, but it is not an HDF5 file, is damaged, "
                           "or changed while being read");
    return status{};
#endif
}

}  // namespace

status open_result_file_with(const char* h5_file, env_reader env, file_handle& file,
                             remote_stats* stats) {
    file.reset();
    remote_location loc;
    status s = resolve_location(h5_file, env, loc);
    if (s.ok() && !loc.remote) {
        library_guard lock;
        plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
        if (fapl.valid()) set_chunk_cache(fapl.get());
        // The read-only flag runs the library's header version check first.
        file = file_handle(H5Fopen(h5_file, H5F_ACC_RDONLY, fapl.valid() ? fapl.get() : H5P_DEFAULT));
        if (!file.valid()) s = cannot_open(std::string());
    } else if (s.ok()) {
        s = open_remote(loc, env, file, stats);
    }
    // The name to print: a URL's user:password@ masked.
    if (!s.ok()) s.path = loc.remote ? loc.shown_name : std::string(h5_file);
    return s;
}

status open_result_file(const char* h5_file, file_handle& file, remote_stats* stats) {
    return open_result_file_with(h5_file, read_env, file, stats);
}

}  // namespace resquery
