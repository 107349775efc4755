// The texts of a record of a type read from the file (kinds/record_type.h):
// the report's header and record lines, and the fields of resquery-batch's
// CSV and JSON lines. Each writes into the caller's buffer, which must have
// room for the type's line bound (text_line_bound, csv_line_bound,
// json_line_bound), and returns the end; nothing is allocated per record.
//
// The report: the field names separated by ", " on the header line, then one
// line per record with its fields separated by ", ": integers in decimal
// with their sign or unsignedness (%lld, %llu), reals as %g (a 4-byte real
// as the double it is), the members of an array separated by spaces, and a
// text up to its first NUL, on a terminal each control character as '?'.
//
// CSV and JSON lines: fields under their names in the file, reals exact in
// the shortest form that reads back as the same value of their width (a
// 4-byte real as a 4-byte real), as the four kinds' are. An array field is
// flattened in C order: columns NAME_0, NAME_1, ... in CSV, one list in JSON.
#pragma once

#include <string>

#include "kinds/record_type.h"

namespace resquery {

// "NAME, NAME, ...\n", the names under the terminal rule when on_terminal.
std::string kind_header(const record_type& type, bool on_terminal);

// The report's line of the packed native record at `record`.
char* format_kind_line(char* p, const record_type& type, const unsigned char* record,
                       bool on_terminal);

// The CSV fields, with the line feed, of the record at `record`: what
// follows the "domain,kind," prefix of table_sink.
char* put_kind_csv_fields(char* p, const record_type& type, const unsigned char* record,
                          bool on_terminal);

// The JSON members "NAME":VALUE, ... and the closing "}\n" of the record at
// `record`: what follows the {"domain":..,"kind":.., prefix of table_sink.
char* put_kind_json_fields(char* p, const record_type& type, const unsigned char* record);

// The CSV header line "domain,kind,NAME,...\n" of records of `type`.
std::string kind_csv_header(const record_type& type);

}  // namespace resquery
