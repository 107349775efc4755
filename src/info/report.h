// The reports of resquery-info: aligned text for people, or one JSON document
// with fixed field names for scripts. Each writes to the stream it is given.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "info/info.h"

namespace resquery {

enum class report_format { text, json };

void print_summary(std::FILE* out, report_format format, const std::string& file,
                   const std::vector<kind_summary>& kinds);

void print_domains(std::FILE* out, report_format format, const std::string& file,
                   const result_kind_info& kind, const std::string& index_path,
                   const std::vector<domain_entry>& domains);

void print_found(std::FILE* out, report_format format, const std::string& file,
                 const result_kind_info& kind, const std::vector<find_result>& results);

void print_check(std::FILE* out, report_format format, const std::string& file,
                 const std::vector<kind_check>& kinds);

// `text` as a JSON string, quotes included: the characters JSON requires
// escaped are escaped, other control bytes as \u00XX, and bytes that do not
// form UTF-8 as \u00XX of their value, so the document is always valid.
std::string json_string(const std::string& text);

}  // namespace resquery
