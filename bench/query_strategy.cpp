// The query with its read strategy chosen on the command line, for the
// benchmark's side-by-side runs of the whole-domain read and the on-demand
// reads. The tool itself always chooses by its cost estimate.
//
//   query_strategy whole|on_demand|automatic [--counts] h5_file domain_id
//                  result_type grid_id_string
//
// Opens the file as resquery does and prints the same bytes; with --counts,
// what the query read is printed to standard error at the end:
//   counts whole W block_reads B window_reads P rows_read R chunks_inflated C
//   chunks_distinct D
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include <hdf5.h>

#include "messages/messages.h"
#include "base/handle.h"
#include "query/id_list.h"
#include "query/ask.h"
#include "records/result_kinds.h"
#include "remote/remote.h"

namespace {

int usage() {
    std::fputs("usage: query_strategy whole|on_demand|automatic [--counts] h5_file domain_id "
               "result_type grid_id_string\n",
               stderr);
    return 2;
}

bool parse_strategy(const char* text, resquery::read_strategy& strategy) {
    if (std::strcmp(text, "whole") == 0) {
        strategy = resquery::read_strategy::whole;
    } else if (std::strcmp(text, "on_demand") == 0) {
        strategy = resquery::read_strategy::on_demand;
    } else if (std::strcmp(text, "automatic") == 0) {
        strategy = resquery::read_strategy::automatic;
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace resquery;
    query_options options;
    if (argc < 2 || !parse_strategy(argv[1], options.strategy)) return usage();
    int arg = 2;
    bool print_counts = false;
    if (arg < argc && std::strcmp(argv[arg], "--counts") == 0) {
        print_counts = true;
        ++arg;
    }
    if (argc - arg != 4) return usage();
    const char* h5_file = argv[arg];
    entity_id domain = read_number(argv[arg + 1]);
    const result_kind_info* kind = select_result_kind(argv[arg + 2]);
    const char* grid_id_string = argv[arg + 3];
    if (kind == nullptr) {
        std::fprintf(stderr, "query_strategy: unknown result type %s\n", argv[arg + 2]);
        return 2;
    }

    // Opened as the tool opens it (its chunk cache, remote names).
    file_handle file;
    status opened = open_result_file(h5_file, file, nullptr);
    if (!opened.ok()) {
        std::fflush(stdout);
        std::fputs(cannot_open_text(opened.path.c_str()).c_str(), stderr);
        return 1;
    }
    query_counts counts;
    status s = run_query(*kind, file.get(), domain, grid_id_string, stdout, stderr, options,
                         &counts);
    (void)print_message(stdout, stderr, failure_text(s));
    file.reset();
    std::fflush(stdout);
    if (print_counts)
        std::fprintf(stderr,
                     "counts whole %d block_reads %" PRIu64 " window_reads %" PRIu64
                     " rows_read %" PRIu64 " chunks_inflated %" PRIu64 " chunks_distinct %" PRIu64
                     "\n",
                     counts.whole ? 1 : 0, counts.block_reads, counts.window_reads,
                     counts.rows_read, counts.chunks_inflated, counts.chunks_distinct);
    return 0;
}
