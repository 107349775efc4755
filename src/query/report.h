// The report: header and record lines on standard output, miss messages on
// standard error, both built in memory and handed to the streams in large
// pieces.
#pragma once

#include <cstddef>
#include <cstdio>

#include "file_access/memory.h"
#include "query/format.h"
#include "records/result_kinds.h"

namespace resquery {

// Room reserved for one line; the longest (QUAD_CN) is well under 1.5 KiB.
const std::size_t max_line_length = 2048;
const std::size_t sink_capacity = 1 << 16;

// Buffers for the two streams. When both streams are the same file or
// terminal (`> out 2>&1`), switching from one to the other first hands the
// pending bytes of the other on, so lines appear in the order of the IDs.
struct report_sink {
    std::FILE* out = nullptr;
    std::FILE* err = nullptr;
    bool shared = false;
    std::size_t out_length = 0;
    std::size_t err_length = 0;
    char* out_buffer = nullptr;  // sink_capacity bytes each, in `buffers`
    char* err_buffer = nullptr;
    heap_array<char> buffers;
};

// Sets the sink up for `out` and `err`, finding out whether they are the
// same. False when its buffers cannot be allocated.
[[nodiscard]] bool open_sink(report_sink& sink, std::FILE* out, std::FILE* err);

// Hands every pending byte to the streams.
void flush_sink(report_sink& sink);

// Hands the pending report bytes to the output stream, and flushes the
// stream as well when it shares its file with the error stream; called before
// anything else may write to standard error.
void settle_output(report_sink& sink);

void flush_out(report_sink& sink);
void flush_err(report_sink& sink);

// Space for one line of the report; write it and pass the end to end_line.
inline char* begin_line(report_sink& sink) {
    if (sink.shared && sink.err_length > 0) flush_err(sink);
    if (sink.out_length > sink_capacity - max_line_length) flush_out(sink);
    return sink.out_buffer + sink.out_length;
}
inline void end_line(report_sink& sink, char* end) {
    sink.out_length = static_cast<std::size_t>(end - sink.out_buffer);
}

// Appends raw text to the report.
void put_text(report_sink& sink, const char* text);

// "Cannot find record of id %ld from dataset \n" for each ID of [first, last].
void report_misses(report_sink& sink, entity_id first, entity_id last);

// "Row range of domain %ld,  %ld %ld\n": the domain and its first and last
// row counted from 1, computed without overflow.
void report_row_range(report_sink& sink, entity_id domain, entity_id row_offset,
                      entity_id row_count);

// Record line of each kind, written at p; returns the end.
char* format_record(char* p, const displacement_record& r);
char* format_record(char* p, const displacement_cplx_record& r);
char* format_record(char* p, const quad4_stress_record& r);
char* format_record(char* p, const quad_cn_stress_record& r);

template <class R>
void print_header(report_sink& sink) {
    put_text(sink, kind_of<R>().header);
}

template <class R>
void print_record(report_sink& sink, const R& record) {
    end_line(sink, format_record(begin_line(sink), record));
}

}  // namespace resquery
