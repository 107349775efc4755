// A session's targets: each dataset located and opened once, its failure
// kept and given again to every later question.
#include "session/session.h"

#include "file_access/locate.h"
#include "file_access/lookup.h"
#include "kinds/record_type.h"
#include "base/library_lock.h"

namespace resquery {

namespace {

// The cache the session's readers use: an open remote file's own, where its
// driver keeps its blocks too, under one budget; else the session's.
block_cache& cache_of(query_session& session) {
    block_cache* file_cache = remote_cache_of(session.file);
    return file_cache != nullptr ? *file_cache : session.cache;
}

// A dataset the library reads itself (chunked, with filters the tool does
// not inflate: shuffle and deflate, others) gets the library's chunk cache,
// its bytes reserved from the session's cache: it is opened again with a
// chunk cache of that size (a dataset's chunk cache is fixed when it is
// opened), and its source made anew. Every other dataset has none (the
// file's default, remote/open.cpp): the tool holds their chunks in its own
// cache, once. The reservation is held as long as the cache is.
status give_library_chunk_cache(query_session& session, block_cache& cache,
                                dataset_handle& dataset, const record_layout& layout,
                                record_source& source, hid_t memory_type = -1) {
    library_guard lock;
    if (source.kind != reader_kind::library || source.chunk_rows == 0) return status{};
    char name[4096];
    const ssize_t length = H5Iget_name(dataset.get(), name, sizeof name);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) return status{};
    plist_handle dapl(H5Pcreate(H5P_DATASET_ACCESS));
    if (!dapl.valid()) return status{};
    const std::size_t bytes = cache_reserve(cache, library_chunk_cache_bytes);
    if (H5Pset_chunk_cache(dapl.get(), 12421, bytes, 1.0) < 0) {
        cache_release(cache, bytes);
        return status{};
    }
    source = record_source();
    dataset.reset();
    dataset = dataset_handle(H5Dopen2(session.file, name, dapl.get()));
    if (!dataset.valid()) return failure(status_code::library_failed);
    if (memory_type >= 0)
        return open_typed_record_source(dataset.get(), layout, memory_type, source, cache);
    return open_record_source(dataset.get(), layout, source, cache);
}

}  // namespace

void open_session(hid_t file, query_session& session, const session_options& options) {
    session.file = file;
    session.options = options;
    session.targets.clear();
    if (options.shared_budget != nullptr)
        cache_join_pool(cache_of(session), *options.shared_budget);
    else if (options.chunk_cache_bytes > 0)
        cache_set_budget(cache_of(session), options.chunk_cache_bytes);
}

session_target& target_of(query_session& session, const result_kind_info& kind,
                          const std::string& path) {
    for (std::unique_ptr<session_target>& t : session.targets)
        if (t->kind == &kind && t->chosen_path == path) return *t;
    session.targets.push_back(std::make_unique<session_target>());
    session_target& t = *session.targets.back();
    t.kind = &kind;
    t.chosen_path = path;
    return t;
}

namespace {

// The index's or the result dataset's search, made once: its outcome is kept
// and given again to every later question.
status locate_once(query_session& session, const session_target& target, bool index, bool& done,
                   status& found, dataset_handle& dataset, std::string& path) {
    if (!done) {
        done = true;
        found = locate_chosen(session.file, *target.kind, target.chosen_path, index, dataset, path);
        note_remote_failure(session.file, found);
    }
    return found;
}

}  // namespace

status locate_target_index(query_session& session, session_target& target) {
    return locate_once(session, target, true, target.index_located, target.index_found,
                       target.index_dataset, target.index_path);
}

status open_target_index(query_session& session, session_target& target) {
    if (target.index_tried) return target.index_status;
    target.index_tried = true;
    status s = locate_target_index(session, target);
    block_cache& cache = cache_of(session);
    if (s.ok()) s = open_index_rows(target.index_dataset.get(), target.index, target.index_rows, cache);
    if (s.ok() && target.index.kind == reader_kind::library && target.index.chunk_rows > 0) {
        s = give_library_chunk_cache(session, cache, target.index_dataset,
                                     record_traits<index_record>::layout, target.index);
        if (s.ok())
            s = open_index_rows(target.index_dataset.get(), target.index, target.index_rows, cache);
    }
    target.index_status = note_remote_failure(session.file, s);
    return s;
}

status read_index_rows(session_target& target, std::uint64_t first, std::uint64_t n,
                       index_record* rows) {
    status s = read_source_rows(target.index, first, n, rows);
    return note_remote_failure(target.index.dataset, s);
}

status find_domain(query_session& session, session_target& target, entity_id domain,
                   domain_rows& where) {
    status s = open_target_index(session, target);
    if (!s.ok()) return s;
    s = find_in_index(target.index_rows, target.index_path, domain, where.row_offset,
                      where.row_count);
    return note_remote_failure(session.file, s);
}

status locate_target_result(query_session& session, session_target& target) {
    return locate_once(session, target, false, target.result_located, target.located,
                       target.result_dataset, target.result_path);
}

status open_target_result(query_session& session, session_target& target) {
    if (!target.result_opened) {
        target.result_opened = true;
        const session_options& options = session.options;
        block_cache& cache = cache_of(session);
        status s = locate_target_result(session, target);
        // A kind read from the file's own type is read as its memory type.
        const hid_t memory_type =
            target.kind->file_type != nullptr ? target.kind->file_type->memory_type.get() : -1;
        if (s.ok() && memory_type >= 0)
            s = open_typed_record_source(target.result_dataset.get(), *target.kind->layout,
                                         memory_type, target.result, cache);
        else if (s.ok())
            s = open_record_source(target.result_dataset.get(), *target.kind->layout,
                                   target.result, cache);
        if (s.ok())
            s = give_library_chunk_cache(session, cache, target.result_dataset,
                                         *target.kind->layout, target.result, memory_type);
        if (s.ok() && options.chunk_cache_bytes > 0)
            limit_chunk_cache(target.result, options.chunk_cache_bytes);
        else if (s.ok() && is_remote(target.result.bytes) && cache.share.pool == nullptr &&
                 cache.budget < remote_cache_bytes)
            cache_set_budget(cache, remote_cache_bytes);
        // The searches' blocks: the last levels of a search fall in one.
        if (s.ok())
            s = open_fetched_rows(target.result, options.block_rows > 0 ? options.block_rows : 64,
                                  target.result_rows);
        target.opened = note_remote_failure(session.file, s);
    }
    return target.opened;
}

}  // namespace resquery
