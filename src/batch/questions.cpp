// The reading of resquery-batch's question lines: the domains, the IDs and
// the result dataset each question names.
#include <cstring>

#include "batch/batch.h"
#include "file_access/select.h"
#include "query/whole_id_list.h"

namespace resquery {

namespace {

const char result_prefix[] = "/KORVELD/RESULT/";

// A text shown in a message: control bytes escaped, cut to a readable length.
std::string shown(const char* text, std::size_t n) { return shown_text(text, n); }

bool read_domain_number(const char* p, const char* end, entity_id& value) {
    return read_whole_number(p, end, value) == number_problem::none;
}

// `all`, or items separated by commas, each a number or `first:last`.
bool read_domains(const char* p, const char* end, domain_choice& domains) {
    domains.all = false;
    domains.runs.clear();
    if (end - p == 3 && std::memcmp(p, "all", 3) == 0) {
        domains.all = true;
        return true;
    }
    for (;;) {
        const char* comma = static_cast<const char*>(std::memchr(p, ',', end - p));
        const char* item_end = comma != nullptr ? comma : end;
        const char* colon = static_cast<const char*>(std::memchr(p, ':', item_end - p));
        id_span run{0, 0};
        if (colon == nullptr) {
            if (!read_domain_number(p, item_end, run.first)) return false;
            run.last = run.first;
        } else if (!read_domain_number(p, colon, run.first) ||
                   !read_domain_number(colon + 1, item_end, run.last) || run.first > run.last) {
            return false;
        }
        domains.runs.push_back(run);
        if (comma == nullptr) return true;
        p = comma + 1;
    }
}

}  // namespace

line_reading read_question(const char* line, std::size_t length, question& q,
                           std::string& problem) {
    std::size_t at = 0, end = 0;
    next_token(line, length, at, end);
    if (at == length || line[at] == '#') return line_reading::skipped;

    if (!read_domains(line + at, line + end, q.domains)) {
        problem = "the domains are not a number, a range, a list or all: " +
                  shown(line + at, end - at);
        return line_reading::malformed;
    }

    at = end;
    next_token(line, length, at, end);
    if (at == length) {
        problem = "no result type";
        return line_reading::malformed;
    }
    q.result_type.assign(line + at, end - at);
    q.kind = nullptr;
    q.path.clear();
    q.label.clear();
    q.refused = status();

    std::size_t ids_at = end, ids_end = 0;
    next_token(line, length, ids_at, ids_end);
    if (ids_at == length) {
        problem = "no IDs";
        return line_reading::malformed;
    }
    // The IDs: the rest of the line, in resquery's syntax, every number whole.
    id_list_problem bad;
    if (!read_whole_id_list(line + end, length - end, q.ids, bad)) {
        problem = "in the IDs, " + id_problem_text(bad);
        return line_reading::malformed;
    }
    return line_reading::question;
}

line_reading choose_dataset(hid_t file, question& q, std::string& problem) {
    result_selection chosen;
    q.refused = select_result(file, q.result_type, selection_rules::exact, chosen, true);
    if (q.refused.code == status_code::unrecognised_name) {
        problem = "the result type selects no kind: " + shown(q.result_type.data(), q.result_type.size());
        return line_reading::malformed;
    }
    q.kind = chosen.kind;
    q.read_kind = chosen.read_kind;
    q.path = chosen.path;
    // Named as written when it is a path; else by the path of the dataset a
    // relative path chose (or failed to), or by the kind.
    if (q.result_type.compare(0, sizeof result_prefix - 1, result_prefix) == 0)
        q.label = q.result_type;
    else if (!q.refused.ok())
        q.label = q.refused.path;
    else if (chosen.by_path)
        q.label = chosen.path;
    else
        q.label = q.kind->canonical_name;
    return line_reading::question;
}

}  // namespace resquery
