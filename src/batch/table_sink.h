// The sinks of resquery-batch's CSV and JSON lines, and the writing of
// messages into a report's streams in order with its lines.
//
// Both forms put one record a line on standard output: the domain, the kind,
// then the record's fields by their names in the file, every real in the
// shortest form that reads back as the same double (std::to_chars), every
// integer in full. CSV expands array members into columns (VALUES_0 ...
// VALUES_5, from 0) and writes a header line before the first record and again
// whenever the record type changes; its misses and failures are resquery's
// messages on standard error. JSON lines keep arrays as arrays and write
// misses and failures as lines of their own on standard output.
#pragma once

#include <cstddef>
#include <string>

#include "batch/batch.h"
#include "query/report.h"
#include "records/result_kinds.h"

namespace resquery {

// Appends `n` bytes of `text` to the stream `into` of the sink, in pieces
// when they do not fit: for texts of any length (paths from the questions).
void put_bytes(report_sink& sink, sink_stream& into, const char* text, std::size_t n);

// A message line (with its line feed) on the sink's error stream, in order
// with the report's lines as report_misses keeps it: before it, what the
// report holds is handed on when both streams share a file, and it goes into
// the report's own buffer when they are one open file.
void put_message(report_sink& sink, const std::string& text);

// Bytes on the sink's output stream, after the pending messages when both
// streams share a file.
void put_out(report_sink& sink, const char* text, std::size_t n);

struct table_sink {
    report_sink base;
    batch_format format = batch_format::csv;
    // The start of every line of the current domain and kind:
    // `7,NODAL/DISPLACEMENT,` or `{"domain":7,"kind":"NODAL/DISPLACEMENT",`.
    std::string prefix;
    const record_layout* headed = nullptr;  // CSV: the columns of the last header
    // CSV: the header of the first question's record type, once there was one.
    bool asked = false;
    std::string first_header;
    const record_layout* records = nullptr;  // the layout of the records being answered
    // The record type of a kind read from the file, when its records are answered.
    const record_type* file_type = nullptr;
    // JSON lines: the run of misses not written yet, which the next miss
    // may extend; a record, a failure, another domain or the end of the
    // question writes it. The same runs as Python's missing lists.
    bool miss_pending = false;
    entity_id miss_first = 0, miss_last = 0;
    // Set while the sink answers one question of many answered at once: the
    // header lines go here instead, for the one writer of the output, which
    // alone knows the columns of the line before (the previous question's).
    void (*header_to)(table_sink& sink, const record_layout& layout,
                      const std::string& header) = nullptr;
    void* header_data = nullptr;
};

// A CSV header line for the records of `layout` to come, unless the last
// header written was theirs; or handed to header_to when it is set.
void put_csv_header(table_sink& sink, const record_layout& layout, const std::string& header);

// Around each question: before it, the record type it asks for; after it,
// the run of misses still pending. At the end of the run, a CSV answer with
// no record still gets its header (of the first question's record type, or
// "domain,kind" when no question was asked), so that it reads as a table.
void begin_question(table_sink& sink, const result_kind_info& kind);
void end_question(table_sink& sink);
void end_table(table_sink& sink);

// Sets the line prefix for `domain` (with `has_domain` false, JSON gives
// null: a failure before any domain, as of the index of `all`).
void start_domain(table_sink& sink, const std::string& label, bool has_domain, entity_id domain);

// A failure of the current question, its text as failure_text gives it:
// on the error stream for CSV, a line `{..., "error":"TEXT"}` for JSON lines.
void report_failure(table_sink& sink, const std::string& text);

// One record of `layout` at `record`.
void put_table_record(table_sink& sink, const record_layout& layout, const void* record);

// The sink functions the answers call (query/answer.h).
inline void report_row_range(table_sink&, entity_id, entity_id, entity_id) {}
inline void print_header(table_sink& sink, const result_kind_info& kind) {
    sink.records = kind.layout;
    sink.file_type = kind.file_type;
}
inline void settle_output(table_sink& sink) { settle_output(sink.base); }
void print_records(table_sink& sink, const unsigned char* records, std::size_t n);
void report_misses(table_sink& sink, entity_id first, entity_id last);
inline bool sink_failed(const table_sink& sink) { return sink_failed(sink.base); }

// The fields of a record in either form, written at p (room: max_line_length);
// returns the end. For the tests as well.
char* put_csv_fields(char* p, const record_layout& layout, const unsigned char* record,
                     bool on_terminal);
char* put_json_fields(char* p, const record_layout& layout, const unsigned char* record);
// The header line of a CSV table of `layout`, with its line feed.
std::string csv_header(const record_layout& layout);

}  // namespace resquery
