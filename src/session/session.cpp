// A session's targets opened once and kept, the searches of many domains
// asked together over a remote file, and one question's run.
#include "session/session.h"

#include "remote/remote.h"

#include <cstring>
#include <vector>

namespace resquery {

namespace {

// The cache the session's readers use: an open remote file's own, where its
// driver keeps its blocks too, under one budget; else the session's.
block_cache& cache_of(query_session& session) {
    block_cache* file_cache = remote_file_cache(session.file);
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
                                record_source& source) {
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
    return open_record_source(dataset.get(), layout, source, true, &cache);
}

}  // namespace

void open_session(hid_t file, query_session& session, const query_options& options) {
    session.file = file;
    session.options = options;
    session.targets.clear();
    if (options.chunk_cache_bytes > 0) cache_set_budget(cache_of(session), options.chunk_cache_bytes);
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

// The dataset of a target: the kind's search, or the one at the chosen path
// (in the /INDEX tree for the index).
status locate_for(const query_session& session, const session_target& target, bool index_flag,
                  dataset_handle& dataset, std::string& path) {
    return locate_chosen(session.file, *target.kind, target.chosen_path, index_flag, dataset, path);
}

}  // namespace

status open_target_index(query_session& session, session_target& target) {
    if (target.index_tried) return target.index_status;
    target.index_tried = true;
    status s = locate_for(session, target, true, target.index_dataset, target.index_path);
    block_cache& cache = cache_of(session);
    if (s.ok()) s = open_index_rows(target.index_dataset.get(), target.index, target.index_rows, &cache);
    if (s.ok() && target.index.kind == reader_kind::library && target.index.chunk_rows > 0) {
        s = give_library_chunk_cache(session, cache, target.index_dataset,
                                     record_traits<index_record>::layout, target.index);
        if (s.ok())
            s = open_index_rows(target.index_dataset.get(), target.index, target.index_rows, &cache);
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
                   detail::domain_rows& where) {
    status s = open_target_index(session, target);
    if (!s.ok()) return s;
    s = find_in_index(target.index_rows, target.index_path, domain, where.row_offset,
                      where.row_count);
    return note_remote_failure(session.file, s);
}

status locate_target_result(query_session& session, session_target& target) {
    if (!target.result_located) {
        target.result_located = true;
        target.located =
            locate_for(session, target, false, target.result_dataset, target.result_path);
        note_remote_failure(session.file, target.located);
    }
    return target.located;
}

status open_target_result(query_session& session, session_target& target) {
    if (!target.result_opened) {
        target.result_opened = true;
        const query_options& options = session.options;
        block_cache& cache = cache_of(session);
        status s = open_record_source(target.result_dataset.get(), *target.kind->layout,
                                      target.result, true, &cache);
        if (s.ok())
            s = give_library_chunk_cache(session, cache, target.result_dataset,
                                         *target.kind->layout, target.result);
        if (s.ok() && options.chunk_cache_bytes > 0)
            limit_chunk_cache(target.result, options.chunk_cache_bytes);
        else if (s.ok() && target.result.remote && cache.budget < remote_cache_bytes)
            cache_set_budget(cache, remote_cache_bytes);
        // The searches' blocks: the last levels of a search fall in one.
        if (s.ok())
            s = open_fetched_rows(target.result, options.block_rows > 0 ? options.block_rows : 64,
                                  target.result_rows);
        target.opened = note_remote_failure(session.file, s);
    }
    return target.opened;
}

void search_ahead(query_session& session, session_target& target, const entity_id* domains,
                  std::size_t count, const id_list& ids) {
    if (count == 0 || !open_target_index(session, target).ok() || !target.index.remote) return;
    // A list of IDs too long to search for in every domain ahead is asked
    // question by question.
    const std::size_t most_searches = 1 << 16;
    std::size_t per_domain = 0;
    for (const id_span& span : ids.spans) per_domain += span.first == span.last ? 1 : 2;
    if (per_domain == 0 || per_domain * count > most_searches) return;

    // The domains, through the index, all together.
    std::vector<std::uint64_t> found(count), scratch(5 * count);
    if (!lower_bounds_together(target.index_rows, 0, target.index.extent, domains, count,
                               found.data(), scratch.data()))
        return;
    std::vector<std::uint64_t> firsts, ns;
    std::vector<entity_id> wanted;
    bool opened = false;
    for (std::size_t i = 0; i < count; ++i) {
        if (found[i] >= target.index.extent) continue;
        const unsigned char* bytes = fetch_row(target.index_rows, found[i]);
        if (bytes == nullptr) return;
        index_record r;
        std::memcpy(&r, bytes, sizeof r);
        if (r.DOMAIN_ID != domains[i] || r.ROW_COUNT <= 0) continue;
        if (!opened) {
            if (!locate_target_result(session, target).ok() ||
                !open_target_result(session, target).ok() || !target.result.remote)
                return;
            opened = true;
        }
        hsize_t n = 0;
        if (!clip_rows(target.result, static_cast<hsize_t>(r.ROW_OFFSET),
                       static_cast<hsize_t>(r.ROW_COUNT), n)
                 .ok() ||
            n == 0)
            continue;
        for (const id_span& span : ids.spans) {
            firsts.push_back(static_cast<std::uint64_t>(r.ROW_OFFSET));
            ns.push_back(n);
            wanted.push_back(span.first);
            if (span.first != span.last) {
                firsts.push_back(static_cast<std::uint64_t>(r.ROW_OFFSET));
                ns.push_back(n);
                wanted.push_back(span.last);
            }
        }
    }
    if (!opened) return;
    // The searches in the domains, as many together as the cache holds.
    const std::size_t group = searches_held(target.result_rows);
    std::vector<std::uint64_t> rows(wanted.size());
    for (std::size_t at = 0; at < wanted.size(); at += group) {
        std::size_t n = wanted.size() - at < group ? wanted.size() - at : group;
        scratch.resize(4 * n);
        if (!lower_bounds_apart(target.result_rows, firsts.data() + at, ns.data() + at,
                                wanted.data() + at, n, rows.data() + at, scratch.data()))
            return;
    }
    target.searched_ahead = true;
}

template <class R>
status query_results(hid_t file, entity_id domain, const char* grid_id_string, std::FILE* out,
                     std::FILE* err, const query_options& options, query_counts* counts,
                     const std::string& path) {
    report_sink sink;
    if (!open_sink(sink, out, err)) return failure(status_code::out_of_memory);
    library_diagnostics_after_report ordered(sink);
    query_session session;
    open_session(file, session, options);
    session_target& target = target_of(session, kind_of<R>(), path);
    status s = ask<R>(session, target, domain, parse_id_list(grid_id_string), sink, counts);
    flush_sink(sink);
    if (sink_failed(sink)) return output_failure(sink.error);
    return s;
}

RESQUERY_SESSION_INSTANCE(, displacement_record);
RESQUERY_SESSION_INSTANCE(, displacement_cplx_record);
RESQUERY_SESSION_INSTANCE(, quad4_stress_record);
RESQUERY_SESSION_INSTANCE(, quad_cn_stress_record);

status run_query(const result_kind_info& kind, hid_t file, entity_id domain,
                 const char* grid_id_string, std::FILE* out, std::FILE* err,
                 const query_options& options, query_counts* counts) {
    result_selection chosen;
    chosen.kind = &kind;
    return run_query(chosen, file, domain, grid_id_string, out, err, options, counts);
}

status run_query(const result_selection& chosen, hid_t file, entity_id domain,
                 const char* grid_id_string, std::FILE* out, std::FILE* err,
                 const query_options& options, query_counts* counts) {
    return with_record_type(chosen.kind->kind, [&](auto record) {
        using R = decltype(record);
        return query_results<R>(file, domain, grid_id_string, out, err, options, counts,
                                chosen.path);
    });
}

}  // namespace resquery
