// The reports of resquery-info: aligned text for people, or one JSON document
// with fixed field names for scripts. Each writes to the stream it is given,
// checking every write: after the first that fails it writes no more and
// returns output_failed with its errno.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "base/status.h"
#include "info/info.h"

namespace resquery {

enum class report_format { text, json };

[[nodiscard]] status print_summary(std::FILE* out, report_format format, const std::string& file,
                                   const std::vector<kind_summary>& kinds);

[[nodiscard]] status print_domains(std::FILE* out, report_format format, const std::string& file,
                                   const result_kind_info& kind, const std::string& index_path,
                                   const std::vector<domain_entry>& domains);

[[nodiscard]] status print_found(std::FILE* out, report_format format, const std::string& file,
                                 const result_kind_info& kind, const std::vector<find_result>& results);

// `file_problems`: the problems of the file as a whole (no kind found).
[[nodiscard]] status print_check(std::FILE* out, report_format format, const std::string& file,
                                 const std::vector<kind_check>& kinds,
                                 const std::vector<problem>& file_problems);

// One problem as a JSON object.
std::string problem_json(const problem& p);

// `text` as a JSON string, quotes included: the characters JSON requires
// escaped are escaped, other control bytes as \u00XX, and bytes that do not
// form UTF-8 as \u00XX of their value, so the document is always valid.
std::string json_string(const std::string& text);

}  // namespace resquery
