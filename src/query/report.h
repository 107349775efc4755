// The report: header and record lines on standard output, miss messages on
// standard error, both built in memory and handed to the streams in large
// pieces.
#pragma once

#include <cstddef>
#include <cstdio>

#include <hdf5.h>

#include "base/library_printer.h"
#include "base/memory.h"
#include "query/answer.h"
#include "query/pieces.h"
#include "text/format.h"
#include "records/result_kinds.h"

namespace resquery {

// Room reserved for one line; the longest (QUAD_CN) is well under 1.5 KiB.
const std::size_t max_line_length = 2048;
const std::size_t sink_capacity = 1 << 16;

// The pending bytes of one stream.
struct sink_stream {
    std::FILE* file = nullptr;
    char* buffer = nullptr;  // sink_capacity bytes, in report_sink::buffers
    std::size_t length = 0;
};

// Buffers for the two streams. When both streams are the same file or
// terminal (`> out 2>&1`), switching from one to the other first hands the
// pending bytes of the other on, so lines appear in the order of the IDs;
// when they are even the same open file description (one file opened once,
// both descriptors duplicates of it), the misses go into the report's own
// buffer instead, which gives the same bytes in the same order in far fewer
// writes.
//
// Every write is checked. The first one that fails is recorded in `error`
// and nothing is written after it; the answer loops look at sink_failed
// and stop.
struct report_sink {
    sink_stream out;
    sink_stream err;
    sink_stream* misses = nullptr;  // &err, or &out when merged
    bool shared = false;
    bool merged = false;
    bool terminal = false;  // `out` is a terminal: control characters of TERM print as '?'
    int error = 0;          // errno of the first failed write, 0 while none has failed
    heap_array<char> buffers;
    // The record type of a kind read from the file, set by its header, and
    // room for one of its lines when they may be longer than max_line_length.
    const record_type* file_type = nullptr;
    heap_array<char> long_line;
    // A long run of records (a whole domain) is formatted in pieces over
    // this many threads (query/pieces.h).
    parallel_settings parallel;
    // When set, called before each write to either file with the file and
    // the bytes about to be written (and before the library prints its
    // diagnostics, with no bytes): resquery-batch erases its progress line
    // there, and draws it again only after a whole line.
    void (*before_write)(void* data, std::FILE* file, const char* bytes, std::size_t n) = nullptr;
    void* before_write_data = nullptr;
};

// Sets the sink up for `out` and `err`, finding out whether they are the
// same and whether `out` is a terminal. False when its buffers cannot be
// allocated.
[[nodiscard]] bool open_sink(report_sink& sink, std::FILE* out, std::FILE* err);

inline bool sink_failed(const report_sink& sink) { return sink.error != 0; }

// Hands every pending byte to the streams.
void flush_sink(report_sink& sink);

// Hands the pending report bytes to the output stream, and flushes the
// stream as well when it shares its file with the error stream; called before
// anything else may write to standard error.
void settle_output(report_sink& sink);

// Hands every pending byte of both streams to their files, before a library
// call that may print diagnostics on standard error.
void settle_before_library(report_sink& sink);

// While one lives, the library's automatic diagnostics, printed on standard
// error when a call fails, first hand on what the report holds, so that with
// both streams in one file the lines keep their order. It wraps the error
// print function in place when it is made, and puts it back when it ends.
struct library_diagnostics_after_report {
    report_sink* sink;
    library_printer printer;  // the print function wrapped

    explicit library_diagnostics_after_report(report_sink& s);
    library_diagnostics_after_report(const library_diagnostics_after_report&) = delete;
    library_diagnostics_after_report& operator=(const library_diagnostics_after_report&) = delete;
};

// Hands the stream's pending bytes to its file, unless a write has failed.
void flush_stream(report_sink& sink, sink_stream& stream);

// Space for one line of the report; write it and pass the end to end_line.
inline char* begin_line(report_sink& sink) {
    if (sink.err.length > 0 && sink.shared) flush_stream(sink, sink.err);
    if (sink.out.length > sink_capacity - max_line_length) flush_stream(sink, sink.out);
    return sink.out.buffer + sink.out.length;
}
inline void end_line(report_sink& sink, char* end) {
    sink.out.length = static_cast<std::size_t>(end - sink.out.buffer);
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
// With `on_terminal`, each control character of TERM (below 0x20, and 0x7f)
// is written as '?', so that bytes of the file cannot drive the terminal.
char* format_record(char* p, const quad_cn_stress_record& r, bool on_terminal = false);

// The sink of the answers (query/answer.h) that writes the text report: the
// row-range and header lines, each record's line by its kind, the misses.
answer_sink answers_to(report_sink& sink);

}  // namespace resquery
