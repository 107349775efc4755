// The command line of resquery-info: its options, the file opened, and the
// report or the check asked for.
#include "info/cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <hdf5.h>

#include "base/handle.h"
#include "messages/messages.h"
#include "file_access/byte_source.h"
#include "file_access/select.h"
#include "query/whole_id_list.h"
#include "info/info.h"
#include "info/report.h"
#include "query/id_list.h"
#include "records/result_kinds.h"
#include "remote/remote.h"

#ifndef RESQUERY_VERSION
#define RESQUERY_VERSION "unknown"
#endif

namespace resquery {

namespace {

const char usage_text[] =
    "Usage: resquery-info [--json] FILE\n"
    "       resquery-info [--json] FILE KIND\n"
    "       resquery-info [--json] --find IDS FILE KIND\n"
    "       resquery-info [--json] --check FILE [KIND]\n";

const char help_text[] =
    "What a result file holds, which domains hold an ID, and whether its index\n"
    "and rows can be trusted by resquery.\n"
    "\n"
    "  FILE          summary of the four result kinds, then of every other result\n"
    "                dataset: datasets, rows, storage, record layout, domains\n"
    "  FILE KIND     one line per index entry: domain, first and last row,\n"
    "                row count, keys of the first and last row\n"
    "  --find IDS    for each ID, every domain holding it, with its row; IDS is\n"
    "                a list of IDs and FIRST:LAST ranges, may be repeated\n"
    "  --check       read every row once and report what would make the query\n"
    "                wrong, for KIND or for every kind in the file\n"
    "  --json        one JSON document instead of text\n"
    "  --verbose     the HDF5 library's diagnostics too (or RESQUERY_DIAGNOSTICS=1)\n"
    "  -h, --help    this text\n"
    "  -V, --version the version\n"
    "\n"
    "KIND is a short name (displacement, cplx, quad_cn, quad4) or a result type\n"
    "as resquery-batch takes it, e.g. NODAL/DISPLACEMENT, or the path of one\n"
    "dataset, e.g. /KORVELD/RESULT/NODAL/LC2/DISPLACEMENT.\n"
    "Options may stand anywhere among the operands; -- ends them.\n"
    "Exit status: 0 all well, 1 the file cannot be opened, 2 a usage error or a\n"
    "failed write, 3 --check found problems, 4 the kind cannot be found or read.\n";

// Writes `text` to `stream`; output_failed when the write fails.
status put(std::FILE* stream, const std::string& text) {
    errno = 0;
    if (std::fputs(text.c_str(), stream) < 0) return write_failure();
    return status();
}

// Most IDs one run searches for.
const std::uint64_t max_find_ids = 1000000;

status usage_error(std::FILE* err, const std::string& problem, int& exit_status) {
    exit_status = info_usage;
    return put(err, "resquery-info: " + problem + "\n" + usage_text +
                        "Try 'resquery-info --help' for more information.\n");
}

// IDs and FIRST:LAST ranges separated by white space, added to `ids`.
bool parse_find_list(const char* text, std::vector<entity_id>& ids, std::string& problem) {
    const std::size_t length = std::strlen(text);
    std::size_t position = 0, end = 0;
    while (true) {
        next_token(text, length, position, end);
        if (position >= length) break;
        id_span span{0, 0};
        // Numbers whole, as resquery-batch and Python read them; a reversed
        // range, which asks for nothing, is refused as a mistake here.
        if (read_id_token(text + position, text + end, span) != number_problem::none ||
            span.first > span.last) {
            problem = "bad ID or range in --find: '" + shown_text(text + position, end - position, 0) +
                      "'";
            return false;
        }
        position = end;
        const entity_id first = span.first, last = span.last;
        if (static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first) >=
            max_find_ids - ids.size()) {
            problem = "more than " + std::to_string(max_find_ids) + " IDs for --find";
            return false;
        }
        for (entity_id id = first;; ++id) {
            ids.push_back(id);
            if (id == last) break;
        }
    }
    return true;
}

// The KIND operand as a result type: a short name is its kind's canonical
// name.
std::string kind_text(const char* operand) {
    const result_kind_info* kind = find_result_kind_by_short_name(operand);
    return kind != nullptr ? kind->canonical_name : operand;
}

// IDs beyond the signed 32-bit range that resquery reads its IDs in: it asks
// for the nearest bound in their place, so it cannot answer what --find
// found for them. One line for those above the range, one for those below.
status note_wide_ids(std::FILE* err, const std::vector<entity_id>& ids) {
    const entity_id largest = std::numeric_limits<std::int32_t>::max();
    const entity_id smallest = std::numeric_limits<std::int32_t>::min();
    for (int above = 1; above >= 0; --above) {
        std::uint64_t n = 0;
        entity_id low = 0, high = 0;
        for (entity_id id : ids) {
            if (above ? id <= largest : id >= smallest) continue;
            if (n == 0 || id < low) low = id;
            if (n == 0 || id > high) high = id;
            ++n;
        }
        if (n == 0) continue;
        std::string bound = std::to_string(above ? largest : smallest);
        std::string text =
            n == 1 ? "resquery-info: ID " + std::to_string(low) +
                         " is beyond the 32-bit range that resquery reads IDs in; resquery asks for " +
                         bound + " in its place\n"
                   : "resquery-info: " + std::to_string(n) + " IDs, " + std::to_string(low) + " to " +
                         std::to_string(high) +
                         ", are beyond the 32-bit range that resquery reads IDs in; resquery asks for " +
                         bound + " in their place\n";
        status s = put(err, text);
        if (!s.ok()) return s;
    }
    return status();
}

// A request to the remote file that failed for good during the steps so
// far: their report would tell a dataset the library could not read as
// missing, or a read as a problem of the file. `s` then carries the reason.
bool remote_read_failed(hid_t file, status& s) {
    std::string why;
    if (failed_requests(file, why) == 0) return false;
    if (s.ok()) s = failure(status_code::library_failed);
    s.remote_reason = why;
    return true;
}

// The query's message for a failure, or one of ours, naming the kind's
// datasets by `name`, when it has none.
status print_kind_failure(std::FILE* err, const std::string& name, const status& s) {
    std::string text = failure_text(s);
    if (text.empty()) text = "resquery-info: the datasets of " + name + " cannot be read\n";
    return put(err, text);
}

// The run up to its last write: its exit status, and whether every write
// went through.
status run(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* progress,
           int& exit_status) {
    exit_status = info_ok;
    report_format format = report_format::text;
    bool check = false, find = false, verbose = false;
    std::vector<entity_id> ids;
    std::vector<const char*> operands;

    // Options may stand anywhere among the operands; "--" ends them, and a
    // lone "-" is an operand.
    bool options_ended = false;
    for (int a = 1; a < argc; ++a) {
        std::string arg = argv[a];
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            operands.push_back(argv[a]);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        if (arg == "-h" || arg == "--help") {
            exit_status = info_ok;
            return put(out, std::string(usage_text) + "\n" + help_text);
        }
        if (arg == "-V" || arg == "--version") {
            exit_status = info_ok;
            return put(out, "resquery-info " RESQUERY_VERSION "\n");
        }
        if (arg == "--json") {
            format = report_format::json;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--find" || arg.compare(0, 7, "--find=") == 0) {
            const char* list = nullptr;
            if (arg == "--find") {
                if (a + 1 >= argc) return usage_error(err, "--find needs a list of IDs", exit_status);
                list = argv[++a];
            } else {
                list = argv[a] + 7;
            }
            std::string problem;
            if (!parse_find_list(list, ids, problem)) return usage_error(err, problem, exit_status);
            find = true;
        } else {
            return usage_error(err, "unknown option '" + shown_text(arg.data(), arg.size(), 0) + "'",
                               exit_status);
        }
    }

    if (check && find) return usage_error(err, "--check and --find do not go together", exit_status);
    if (operands.empty()) return usage_error(err, "no file given", exit_status);
    if (operands.size() > 2)
        return usage_error(err,
                           "too many operands, from '" +
                               shown_text(operands[2], std::strlen(operands[2]), 0) + "'",
                           exit_status);
    if (find && operands.size() != 2) return usage_error(err, "--find needs a KIND", exit_status);
    if (find && ids.empty()) return usage_error(err, "--find needs at least one ID", exit_status);
    const bool kind_given = operands.size() == 2;
    const std::string asked = kind_given ? kind_text(operands[1]) : std::string();
    // A text that cannot name a dataset in any file is refused before the
    // file is opened; the others once the file says what they name.
    if (kind_given && !may_name_result(asked))
        return usage_error(
            err, "unknown kind '" + shown_text(operands[1], std::strlen(operands[1]), 0) + "'",
            exit_status);

    const char* path = operands[0];
    // Every failure this program meets is reported in its own words, so the
    // library's automatic print-out of its error stack is off unless asked for.
    keep_library_diagnostics_if_asked(verbose);
    // Local files and URLs are opened as resquery opens them.
    file_handle file;
    // The name the reports give: a URL's user:password@ masked.
    const std::string shown_name = is_remote_name(path) ? mask_url(path) : std::string(path);
    status opened = open_result_file(path, file, nullptr);
    if (!opened.ok()) {
        exit_status = info_cannot_open;
        std::string text = cannot_open_text(opened.path.c_str());
        if (!opened.detail.empty()) text += opened.detail + "\n";
        return put(err, text);
    }

    // The dataset KIND names, chosen as resquery-batch and Python choose it.
    result_selection chosen;
    if (kind_given) {
        status s = select_result(file.get(), asked, selection_rules::exact, chosen, true);
        if (s.code == status_code::unrecognised_name)
            return usage_error(
            err, "unknown kind '" + shown_text(operands[1], std::strlen(operands[1]), 0) + "'",
            exit_status);
        if (remote_read_failed(file.get(), s) || !s.ok()) {
            exit_status = info_kind_unreadable;
            return put(err, failure_text(s));
        }
    }
    const result_kind_info* kind = chosen.kind;

    if (check) {
        check_options options;
        options.progress = progress;
        std::vector<kind_check> reports;
        for (const result_kind_info& k : result_kinds) {
            if (kind != nullptr && &k != kind) continue;
            kind_check report;
            status s = kind != nullptr ? check_kind(file.get(), chosen, options, report)
                                       : check_kind(file.get(), k, options, report);
            if (remote_read_failed(file.get(), s) || !s.ok()) {
                exit_status = info_kind_unreadable;
                return print_kind_failure(err, k.canonical_name, s);
            }
            reports.push_back(std::move(report));
        }
        if (kind != nullptr && kind->file_type != nullptr) {
            // A kind read from the file, chosen by its path.
            kind_check report;
            status s = check_kind(file.get(), chosen, options, report);
            if (remote_read_failed(file.get(), s) || !s.ok()) {
                exit_status = info_kind_unreadable;
                return print_kind_failure(err, kind->canonical_name, s);
            }
            report.other = true;
            report.name = kind->canonical_name;
            reports.push_back(std::move(report));
        }
        if (kind != nullptr && !reports[0].present) {
            exit_status = info_kind_unreadable;
            return put(err, reports[0].absent_reason + "\n");
        }
        // The whole file's check goes on to every other result.
        bool any_unreadable = false;
        if (kind == nullptr) {
            for (const other_result& r : other_results(file.get())) {
                kind_check report;
                status s = check_other(file.get(), r, options, report);
                if (remote_read_failed(file.get(), s) || !s.ok()) {
                    exit_status = info_kind_unreadable;
                    return print_kind_failure(err, r.name, s);
                }
                any_unreadable = any_unreadable || !report.unreadable_reason.empty();
                reports.push_back(std::move(report));
            }
        }
        std::vector<problem> file_problems;
        bool any_present = false;
        for (const kind_check& r : reports) {
            // A dataset of one of the four kinds' layouts outside the groups
            // their query looks in is answered by its path only: the no_kind
            // problem names it.
            const bool four_kind_elsewhere =
                r.other && r.unreadable_reason.empty() && r.kind != nullptr && r.kind->file_type == nullptr;
            any_present = any_present || (r.present && !four_kind_elsewhere);
        }
        if (!any_present) file_problems.push_back(no_kind_problem(file.get()));
        // Damage found is what the check is for; a result it cannot read
        // is a dataset that cannot be read, as for a question of it.
        exit_status = file_problems.empty() ? info_ok : info_problems;
        if (exit_status == info_ok && any_unreadable) exit_status = info_kind_unreadable;
        for (const kind_check& r : reports)
            if (!r.problems.empty()) exit_status = info_problems;
        return print_check(out, format, shown_name, reports, file_problems);
    }

    if (find) {
        std::vector<find_result> results;
        status s = find_ids(file.get(), chosen, ids, results);
        if (remote_read_failed(file.get(), s) || !s.ok()) {
            exit_status = info_kind_unreadable;
            return print_kind_failure(err, kind->canonical_name, s);
        }
        s = print_found(out, format, shown_name, *kind, results);
        if (!s.ok()) return s;
        // After the report, so that with both streams in one file the
        // note comes last.
        s = flush_checked(out);
        if (!s.ok()) return s;
        return note_wide_ids(err, ids);
    }

    if (kind != nullptr) {
        std::vector<domain_entry> domains;
        std::string index_path;
        status s = list_domains(file.get(), chosen, domains, index_path);
        if (remote_read_failed(file.get(), s) || !s.ok()) {
            exit_status = info_kind_unreadable;
            return print_kind_failure(err, kind->canonical_name, s);
        }
        return print_domains(out, format, shown_name, *kind, index_path, domains);
    }

    std::vector<kind_summary> summaries;
    for (const result_kind_info& k : result_kinds) {
        kind_summary summary;
        status s = summarize_kind(file.get(), k, summary);
        if (remote_read_failed(file.get(), s) || !s.ok()) {
            exit_status = info_kind_unreadable;
            return print_kind_failure(err, k.canonical_name, s);
        }
        summaries.push_back(std::move(summary));
    }
    for (const other_result& r : other_results(file.get())) {
        kind_summary summary;
        status s = summarize_other(file.get(), r, summary);
        if (remote_read_failed(file.get(), s) || !s.ok()) {
            exit_status = info_kind_unreadable;
            return print_kind_failure(err, r.name, s);
        }
        summaries.push_back(std::move(summary));
    }
    return print_summary(out, format, shown_name, summaries);
}

}  // namespace

int run_info(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* progress) {
    int exit_status = info_ok;
    status s = run(argc, argv, out, err, progress, exit_status);
    if (s.ok()) s = flush_checked(out);
    if (s.ok()) s = flush_checked(err);
    if (!s.ok()) {
        // Attempted on `err` even when `err` is what failed: there is
        // nowhere else to say it.
        std::fputs(failure_text(s).c_str(), err);
        std::fflush(err);
        return write_failed_status;
    }
    return exit_status;
}

}  // namespace resquery
