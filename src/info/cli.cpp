#include "info/cli.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <hdf5.h>

#include "messages/messages.h"
#include "base/handle.h"
#include "info/info.h"
#include "info/report.h"
#include "query/id_list.h"
#include "records/result_kinds.h"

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
    "  FILE          summary of the four result kinds: datasets, rows, storage,\n"
    "                record layout, domains\n"
    "  FILE KIND     one line per index entry: domain, first and last row,\n"
    "                row count, keys of the first and last row\n"
    "  --find IDS    for each ID, every domain holding it, with its row; IDS is\n"
    "                a list of IDs and FIRST:LAST ranges, may be repeated\n"
    "  --check       read every row once and report what would make the query\n"
    "                wrong, for KIND or for every kind in the file\n"
    "  --json        one JSON document instead of text\n"
    "  -h, --help    this text\n"
    "  -V, --version the version\n"
    "\n"
    "KIND is a short name (displacement, cplx, quad_cn, quad4) or what resquery\n"
    "takes as result_type, e.g. NODAL/DISPLACEMENT.\n"
    "Exit status: 0 all well, 1 the file cannot be opened, 2 usage error,\n"
    "3 --check found problems, 4 the kind cannot be found or read.\n";

// Most IDs one run searches for.
const std::uint64_t max_find_ids = 1000000;

int usage_error(std::FILE* err, const std::string& problem) {
    std::fprintf(err, "resquery-info: %s\n", problem.c_str());
    std::fputs(usage_text, err);
    std::fputs("Try 'resquery-info --help' for more information.\n", err);
    return info_usage;
}

// A whole signed 64-bit decimal number, nothing around it.
bool parse_id(const std::string& text, entity_id& id) {
    if (text.empty()) return false;
    const char* s = text.c_str();
    if (!(*s == '-' || *s == '+' || (*s >= '0' && *s <= '9'))) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(s, &end, 10);
    if (errno != 0 || *end != '\0' || end == s) return false;
    id = static_cast<entity_id>(v);
    return true;
}

// IDs and FIRST:LAST ranges separated by white space, added to `ids`.
bool parse_find_list(const char* text, std::vector<entity_id>& ids, std::string& problem) {
    const std::size_t length = std::strlen(text);
    std::size_t position = 0, end = 0;
    while (true) {
        next_token(text, length, position, end);
        if (position >= length) break;
        std::string token(text + position, end - position);
        position = end;
        std::size_t colon = token.find(':');
        entity_id first = 0, last = 0;
        bool good = colon == std::string::npos
                        ? parse_id(token, first) && ((last = first), true)
                        : parse_id(token.substr(0, colon), first) &&
                              parse_id(token.substr(colon + 1), last) && first <= last;
        if (!good) {
            problem = "bad ID or range in --find: '" + token + "'";
            return false;
        }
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

const result_kind_info* kind_named(const char* name) {
    const result_kind_info* kind = find_result_kind_by_short_name(name);
    return kind != nullptr ? kind : select_result_kind(name);
}

// The query's message for a failure, or one of ours when it has none.
void print_kind_failure(std::FILE* err, const result_kind_info& kind, const status& s) {
    std::string text = failure_text(s);
    if (text.empty())
        text = std::string("resquery-info: the datasets of ") + kind.canonical_name +
               " cannot be read\n";
    std::fputs(text.c_str(), err);
}

}  // namespace

int run_info(int argc, char** argv, std::FILE* out, std::FILE* err, std::FILE* progress) {
    report_format format = report_format::text;
    bool check = false, find = false;
    std::vector<entity_id> ids;
    std::vector<const char*> operands;

    int a = 1;
    for (; a < argc; ++a) {
        std::string arg = argv[a];
        if (arg == "--") {
            ++a;
            break;
        }
        if (arg.size() < 2 || arg[0] != '-') break;  // the first operand ends the options
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, out);
            std::fputs("\n", out);
            std::fputs(help_text, out);
            return info_ok;
        }
        if (arg == "-V" || arg == "--version") {
            std::fputs("resquery-info " RESQUERY_VERSION "\n", out);
            return info_ok;
        }
        if (arg == "--json") {
            format = report_format::json;
        } else if (arg == "--check") {
            check = true;
        } else if (arg == "--find" || arg.compare(0, 7, "--find=") == 0) {
            const char* list = nullptr;
            if (arg == "--find") {
                if (a + 1 >= argc) return usage_error(err, "--find needs a list of IDs");
                list = argv[++a];
            } else {
                list = argv[a] + 7;
            }
            std::string problem;
            if (!parse_find_list(list, ids, problem)) return usage_error(err, problem);
            find = true;
        } else {
            return usage_error(err, "unknown option '" + arg + "'");
        }
    }
    for (; a < argc; ++a) operands.push_back(argv[a]);

    if (check && find) return usage_error(err, "--check and --find do not go together");
    if (operands.empty()) return usage_error(err, "no file given");
    if (operands.size() > 2) return usage_error(err, std::string("too many operands, from '") + operands[2] + "'");
    if (find && operands.size() != 2) return usage_error(err, "--find needs a KIND");
    if (find && ids.empty()) return usage_error(err, "--find needs at least one ID");
    const result_kind_info* kind = nullptr;
    if (operands.size() == 2) {
        kind = kind_named(operands[1]);
        if (kind == nullptr) return usage_error(err, std::string("unknown kind '") + operands[1] + "'");
    }

    const char* path = operands[0];
    // Every failure this program meets is reported in its own words, so the
    // library's automatic print-out of its error stack is turned off.
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    file_handle file(H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT));
    if (!file.valid()) {
        std::fputs(cannot_open_text(path).c_str(), err);
        return info_cannot_open;
    }

    if (check) {
        check_options options;
        options.progress = progress;
        std::vector<kind_check> reports;
        for (const result_kind_info& k : result_kinds) {
            if (kind != nullptr && &k != kind) continue;
            kind_check report;
            status s = check_kind(file.get(), k, options, report);
            if (!s.ok()) {
                print_kind_failure(err, k, s);
                return info_kind_unreadable;
            }
            reports.push_back(std::move(report));
        }
        if (kind != nullptr && !reports[0].present) {
            std::fputs((reports[0].absent_reason + "\n").c_str(), err);
            return info_kind_unreadable;
        }
        print_check(out, format, path, reports);
        for (const kind_check& r : reports)
            if (!r.problems.empty()) return info_problems;
        return info_ok;
    }

    if (find) {
        std::vector<find_result> results;
        status s = find_ids(file.get(), *kind, ids, results);
        if (!s.ok()) {
            print_kind_failure(err, *kind, s);
            return info_kind_unreadable;
        }
        print_found(out, format, path, *kind, results);
        return info_ok;
    }

    if (kind != nullptr) {
        std::vector<domain_entry> domains;
        std::string index_path;
        status s = list_domains(file.get(), *kind, domains, index_path);
        if (!s.ok()) {
            print_kind_failure(err, *kind, s);
            return info_kind_unreadable;
        }
        print_domains(out, format, path, *kind, index_path, domains);
        return info_ok;
    }

    std::vector<kind_summary> summaries;
    for (const result_kind_info& k : result_kinds) {
        kind_summary summary;
        status s = summarize_kind(file.get(), k, summary);
        if (!s.ok()) {
            print_kind_failure(err, k, s);
            return info_kind_unreadable;
        }
        summaries.push_back(std::move(summary));
    }
    print_summary(out, format, path, summaries);
    return info_ok;
}

}  // namespace resquery
