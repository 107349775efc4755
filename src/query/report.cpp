// The report's sink: its record and header lines, its two streams and their
// order when they share a file.
#include "query/report.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/kcmp.h>
#include <sys/syscall.h>
#endif

#include "kinds/record_text.h"
#include "text/value_text.h"

namespace resquery {

namespace {

template <std::size_t N>
inline char* put_lit(char* p, const char (&text)[N]) {
    std::memcpy(p, text, N - 1);
    return p + (N - 1);
}

// "%g %g %g  %g %g %g": six values, a double space after the third.
inline char* put_six(char* p, const double* v) {
    p = put_g(p, v[0]);
    *p++ = ' ';
    p = put_g(p, v[1]);
    *p++ = ' ';
    p = put_g(p, v[2]);
    p = put_lit(p, "  ");
    p = put_g(p, v[3]);
    *p++ = ' ';
    p = put_g(p, v[4]);
    *p++ = ' ';
    return put_g(p, v[5]);
}

// "%g %g %g %g %g": five values separated by single spaces.
inline char* put_five(char* p, const double* v) {
    p = put_g(p, v[0]);
    for (int i = 1; i < 5; ++i) {
        *p++ = ' ';
        p = put_g(p, v[i]);
    }
    return p;
}

// One half of a QUAD_CN line: "%g %g %g %g %g, " for the FIDs, then
// " %g %g %g %g %g, %g %g %g %g %g, %g %g %g %g %g," for X, Y and TXY.
inline char* put_stress_group(char* p, const double* fid, const double* x, const double* y,
                              const double* txy) {
    p = put_five(p, fid);
    p = put_lit(p, ",  ");
    p = put_five(p, x);
    p = put_lit(p, ", ");
    p = put_five(p, y);
    p = put_lit(p, ", ");
    p = put_five(p, txy);
    *p++ = ',';
    return p;
}

// Same file or terminal: the test for the ordered flushing.
bool same_file(std::FILE* a, std::FILE* b) {
    struct stat sa, sb;
    if (fstat(fileno(a), &sa) != 0 || fstat(fileno(b), &sb) != 0) return true;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Same open file description, so one offset and one set of flags: bytes
// written through either descriptor land in the same sequence. False when
// the kernel cannot tell (no kcmp, or not permitted here).
bool same_description(std::FILE* a, std::FILE* b) {
#if defined(__linux__) && defined(SYS_kcmp)
    pid_t self = getpid();
    return syscall(SYS_kcmp, self, self, KCMP_FILE, fileno(a), fileno(b)) == 0;
#else
    (void)a;
    (void)b;
    return false;
#endif
}

}  // namespace

bool open_sink(report_sink& sink, std::FILE* out, std::FILE* err) {
    sink.out.file = out;
    sink.err.file = err;
    sink.shared = same_file(out, err);
    sink.merged = sink.shared && same_description(out, err);
    sink.misses = sink.merged ? &sink.out : &sink.err;
    sink.terminal = isatty(fileno(out)) == 1;
    sink.out.length = 0;
    sink.err.length = 0;
    sink.error = 0;
    if (!sink.buffers.allocate(2 * sink_capacity)) return false;
    sink.out.buffer = sink.buffers.data;
    sink.err.buffer = sink.buffers.data + sink_capacity;
    return true;
}

namespace {

// Writes n bytes to `file`, unless a write has failed; the first failure is
// recorded.
void write_checked(report_sink& sink, std::FILE* file, const char* bytes, std::size_t n) {
    if (n > 0 && sink.error == 0) {
        if (sink.before_write != nullptr) sink.before_write(sink.before_write_data, file, bytes, n);
        errno = 0;
        if (std::fwrite(bytes, 1, n, file) != n) sink.error = errno != 0 ? errno : EIO;
    }
}

}  // namespace

void flush_stream(report_sink& sink, sink_stream& stream) {
    write_checked(sink, stream.file, stream.buffer, stream.length);
    stream.length = 0;
}

void settle_output(report_sink& sink) {
    flush_stream(sink, sink.out);
    if (sink.shared && sink.error == 0) {
        errno = 0;
        if (std::fflush(sink.out.file) != 0) sink.error = errno != 0 ? errno : EIO;
    }
}

void settle_before_library(report_sink& sink) {
    // When the streams share a file only one of them can be pending.
    flush_stream(sink, sink.out);
    flush_stream(sink, sink.err);
    if (sink.error != 0) return;
    errno = 0;
    if ((sink.shared && std::fflush(sink.out.file) != 0) || std::fflush(sink.err.file) != 0)
        sink.error = errno != 0 ? errno : EIO;
}

namespace {

herr_t settle_then_print(hid_t stack, void* data) {
    library_diagnostics_after_report& guard = *static_cast<library_diagnostics_after_report*>(data);
    settle_before_library(*guard.sink);
    const report_sink& sink = *guard.sink;
    if (sink.before_write != nullptr) sink.before_write(sink.before_write_data, sink.err.file, nullptr, 0);
    const library_printer& wrapped = guard.printer;
    return wrapped.function != nullptr ? wrapped.function(stack, wrapped.data) : 0;
}

}  // namespace

library_diagnostics_after_report::library_diagnostics_after_report(report_sink& s) : sink(&s) {
    // Nothing to wrap when the diagnostics are off.
    (void)replace_library_printer(printer, settle_then_print, this, true);
}

void flush_sink(report_sink& sink) {
    // When the streams share a file only one of them can be pending, so the
    // order matters to neither case.
    flush_stream(sink, sink.out);
    flush_stream(sink, sink.err);
}

void put_text(report_sink& sink, const char* text) {
    std::size_t n = std::strlen(text);  // a header line, far below max_line_length
    char* p = begin_line(sink);
    std::memcpy(p, text, n);
    end_line(sink, p + n);
}

void report_misses(report_sink& sink, entity_id first, entity_id last) {
    // "Cannot find record of id %ld from dataset \n", written without printf
    // since a range can ask for billions of them.
    static const char head[] = "Cannot find record of id ";
    static const char tail[] = " from dataset \n";
    const std::size_t head_length = sizeof head - 1;
    const std::size_t tail_length = sizeof tail - 1;
    const std::size_t longest = head_length + max_i64_length + 1 + tail_length;
    if (sink.shared && !sink.merged) settle_output(sink);
    sink_stream& stream = *sink.misses;

    // The line of the current ID; from one ID to the next only its digits
    // change, so a run is written by copying the line and counting up in its
    // text, which keeps runs of billions of misses at memory speed.
    char line[longest];
    std::memcpy(line, head, head_length);
    std::size_t line_length = 0;
    char* digits_end = nullptr;
    auto build = [&](entity_id id) {
        digits_end = put_i64(line + head_length, id);
        std::memcpy(digits_end, tail, tail_length);
        line_length = static_cast<std::size_t>(digits_end + tail_length - line);
    };
    build(first);
    entity_id id = first;
    for (;;) {
        if (stream.length > sink_capacity - 10 * longest) {
            flush_stream(sink, stream);
            if (sink.error != 0) return;
        }
        char* out = stream.buffer + stream.length;
        if (id >= 0 && digits_end[-1] == '0' && last - id >= 9) {
            // Ten lines that differ in their last digit only: patch the copies,
            // not the line they are copied from, so no copy waits on a store.
            std::size_t digit_at = static_cast<std::size_t>(digits_end - 1 - line);
            for (int k = 0; k < 10; ++k) {
                std::memcpy(out, line, sizeof line);  // fixed size: a few moves
                out[digit_at] = static_cast<char>('0' + k);
                out += line_length;
            }
            stream.length += 10 * line_length;
            id += 9;
            digits_end[-1] = '9';
        } else {
            std::memcpy(out, line, sizeof line);
            stream.length += line_length;
        }
        if (id == last) break;
        if (id < 0) {
            build(++id);
            continue;
        }
        ++id;
        char* d = digits_end - 1;
        while (d >= line + head_length && *d == '9') *d-- = '0';
        if (d < line + head_length)
            build(id);  // one digit more
        else
            ++*d;
    }
}

void report_row_range(report_sink& sink, entity_id domain, entity_id row_offset,
                      entity_id row_count) {
    char* p = begin_line(sink);
    p = put_lit(p, "Row range of domain ");
    p = put_i64(p, domain);
    p = put_lit(p, ",  ");
    p = put_i128(p, static_cast<__int128>(row_offset) + 1);
    *p++ = ' ';
    p = put_i128(p, static_cast<__int128>(row_offset) + row_count);
    *p++ = '\n';
    end_line(sink, p);
}

// "%ld, %g %g %g  %g %g %g, %ld\n"
char* format_record(char* p, const displacement_record& r) {
    p = put_i64(p, r.ID);
    p = put_lit(p, ", ");
    p = put_six(p, r.VALUES);
    p = put_lit(p, ", ");
    p = put_i64(p, r.DOMAIN_ID);
    *p++ = '\n';
    return p;
}

// "%ld, %g %g %g  %g %g %g,  %g %g %g  %g %g %g,  %ld\n"
char* format_record(char* p, const displacement_cplx_record& r) {
    p = put_i64(p, r.ID);
    p = put_lit(p, ", ");
    p = put_six(p, r.VALUE_RE);
    p = put_lit(p, ",  ");
    p = put_six(p, r.VALUE_IM);
    p = put_lit(p, ",  ");
    p = put_i64(p, r.DOMAIN_ID);
    *p++ = '\n';
    return p;
}

// "%d, %g, %g, %g, %g, %g, %g, %g, %g, %d\n " (the line feed is followed by a
// space, so every later line starts with one)
char* format_record(char* p, const quad4_stress_record& r) {
    p = put_i64(p, r.EID);
    const double values[8] = {r.FID1, r.X1, r.Y1, r.XY1, r.FID2, r.X2, r.Y2, r.XY2};
    for (double v : values) {
        p = put_lit(p, ", ");
        p = put_g(p, v);
    }
    p = put_lit(p, ", ");
    p = put_i64(p, r.DOMAIN_ID);
    return put_lit(p, "\n ");
}

// Six pieces printed one after another:
//   "%ld, %s, %ld %ld %ld %ld %ld, "  "%g %g %g %g %g, "
//   " %g %g %g %g %g, %g %g %g %g %g, %g %g %g %g %g,"  "%g %g %g %g %g, "
//   " %g %g %g %g %g, %g %g %g %g %g, %g %g %g %g %g,"  "%ld\n"
char* format_record(char* p, const quad_cn_stress_record& r, bool on_terminal) {
    p = put_i64(p, r.EID);
    p = put_lit(p, ", ");
    p = put_shown_text(p, r.TERM, stored_text_length(r.TERM, sizeof r.TERM), on_terminal);
    p = put_lit(p, ", ");
    p = put_i64(p, r.GRID[0]);
    for (int i = 1; i < 5; ++i) {
        *p++ = ' ';
        p = put_i64(p, r.GRID[i]);
    }
    p = put_lit(p, ", ");

    p = put_stress_group(p, r.FID1, r.X1, r.Y1, r.TXY1);
    p = put_stress_group(p, r.FID2, r.X2, r.Y2, r.TXY2);

    p = put_i64(p, r.DOMAIN_ID);
    *p++ = '\n';
    return p;
}

namespace {

char* format_as(char* p, const quad_cn_stress_record& r, bool on_terminal) {
    return format_record(p, r, on_terminal);
}
template <class R>
char* format_as(char* p, const R& r, bool) {
    return format_record(p, r);
}

// A long run of records formatted in pieces on several threads
// (query/pieces.h) and written in order: the same bytes as one line after
// another into the report's buffer.
struct run_in_pieces {
    report_sink* sink;
    const unsigned char* records;
    std::size_t n;
    std::size_t size;        // bytes per record
    std::size_t per_piece;   // records per piece
    std::size_t line_bound;  // room one line may need
    char* (*line)(char* p, const unsigned char* record, const run_in_pieces& run);
};

bool format_piece(const void* context, std::size_t piece, piece_text& text) {
    const run_in_pieces& run = *static_cast<const run_in_pieces*>(context);
    const std::size_t first = piece * run.per_piece;
    const std::size_t end = run.n - first < run.per_piece ? run.n : first + run.per_piece;
    // Room at once for about twice the records' bytes, which the lines of
    // most kinds stay under; more is made as it is needed.
    if (text.bytes.size == 0 &&
        !make_text_room(text, 2 * (end - first) * run.size + run.line_bound))
        return false;
    for (std::size_t i = first; i < end; ++i) {
        if (!make_text_room(text, run.line_bound)) return false;
        char* p = text.bytes.data + text.length;
        text.length = static_cast<std::size_t>(run.line(p, run.records + i * run.size, run) - text.bytes.data);
    }
    return true;
}

bool write_piece(void* context, const char* bytes, std::size_t n) {
    report_sink& sink = *static_cast<run_in_pieces*>(context)->sink;
    write_checked(sink, sink.out.file, bytes, n);
    return !sink_failed(sink);
}

// Whether the run was written in pieces: false, with nothing written, when
// it is too short for threads to pay, and the caller writes it line by line.
bool print_in_pieces(report_sink& sink, const unsigned char* records, std::size_t n,
                     std::size_t size, std::size_t line_bound,
                     char* (*line)(char*, const unsigned char*, const run_in_pieces&)) {
    const unsigned threads = threads_for(sink.parallel, n * size);
    if (threads <= 1 || sink_failed(sink)) return false;
    // What the report holds goes first, as begin_line would hand it on.
    if (sink.err.length > 0 && sink.shared) flush_stream(sink, sink.err);
    flush_stream(sink, sink.out);
    run_in_pieces run{&sink, records, n, size, records_per_piece(sink.parallel, size, n, threads), line_bound,
                      line};
    const std::size_t pieces = (n + run.per_piece - 1) / run.per_piece;
    if (!format_in_order(threads, pieces, &format_piece, &write_piece, &run) && sink.error == 0)
        sink.error = ENOMEM;
    return true;
}

// A record's line from its bytes, copied into its type first when they are
// not aligned for it.
template <class R>
char* line_of(char* p, const unsigned char* record, const run_in_pieces& run) {
    const bool terminal = run.sink->terminal;
    if (reinterpret_cast<std::uintptr_t>(record) % alignof(R) == 0)
        return format_as(p, *reinterpret_cast<const R*>(record), terminal);
    R r;
    std::memcpy(&r, record, sizeof r);
    return format_as(p, r, terminal);
}

char* file_kind_line_of(char* p, const unsigned char* record, const run_in_pieces& run) {
    return format_kind_line(p, *run.sink->file_type, record, run.sink->terminal);
}

// The lines of n records of type R from their bytes: read in place when
// they are aligned for R (rows the readers hold in memory from malloc), else
// each copied into its type first. False after a failed write.
template <class R>
bool print_run(void* to, const unsigned char* records, std::size_t n) {
    report_sink& sink = *static_cast<report_sink*>(to);
    if (print_in_pieces(sink, records, n, sizeof(R), max_line_length, &line_of<R>))
        return !sink_failed(sink);
    if (reinterpret_cast<std::uintptr_t>(records) % alignof(R) == 0) {
        const R* r = reinterpret_cast<const R*>(records);
        for (std::size_t i = 0; i < n && !sink_failed(sink); ++i)
            end_line(sink, format_as(begin_line(sink), r[i], sink.terminal));
    } else {
        for (std::size_t i = 0; i < n && !sink_failed(sink); ++i) {
            R r;
            std::memcpy(&r, records + i * sizeof r, sizeof r);
            end_line(sink, format_as(begin_line(sink), r, sink.terminal));
        }
    }
    return !sink_failed(sink);
}

report_sink& sink_at(void* to) { return *static_cast<report_sink*>(to); }

// Text of any length into the report, in pieces of at most a line's room.
void put_long_text(report_sink& sink, const char* text, std::size_t n) {
    while (n > 0 && !sink_failed(sink)) {
        const std::size_t k = n < max_line_length ? n : max_line_length;
        char* p = begin_line(sink);
        std::memcpy(p, text, k);
        end_line(sink, p + k);
        text += k;
        n -= k;
    }
}

// The lines of n records of a kind read from the file: written in place
// when the type's longest line fits a line's room, else through long_line.
bool print_file_kind_run(void* to, const unsigned char* records, std::size_t n) {
    report_sink& sink = sink_at(to);
    const record_type& type = *sink.file_type;
    if (print_in_pieces(sink, records, n, type.size, type.text_line_bound, &file_kind_line_of))
        return !sink_failed(sink);
    const bool in_place = type.text_line_bound <= max_line_length;
    if (!in_place && sink.long_line.size < type.text_line_bound &&
        !sink.long_line.allocate(type.text_line_bound)) {
        sink.error = ENOMEM;
        return false;
    }
    for (std::size_t i = 0; i < n && !sink_failed(sink); ++i) {
        const unsigned char* record = records + i * type.size;
        if (in_place) {
            end_line(sink, format_kind_line(begin_line(sink), type, record, sink.terminal));
        } else {
            char* end = format_kind_line(sink.long_line.data, type, record, sink.terminal);
            put_long_text(sink, sink.long_line.data,
                          static_cast<std::size_t>(end - sink.long_line.data));
        }
    }
    return !sink_failed(sink);
}

}  // namespace

answer_sink answers_to(report_sink& sink) {
    answer_sink a;
    a.to = &sink;
    a.row_range = [](void* to, entity_id domain, entity_id row_offset, entity_id row_count) {
        report_row_range(sink_at(to), domain, row_offset, row_count);
    };
    a.header = [](answer_sink& self, const result_kind_info& kind) {
        if (kind.file_type != nullptr) {
            report_sink& sink = sink_at(self.to);
            sink.file_type = kind.file_type;
            const std::string header = kind_header(*kind.file_type, sink.terminal);
            put_long_text(sink, header.data(), header.size());
            self.records = &print_file_kind_run;
            return;
        }
        put_text(sink_at(self.to), kind.header);
        self.records = with_record_type(kind.kind, [](auto record) {
            return &print_run<decltype(record)>;
        });
    };
    a.settle = [](void* to) { settle_output(sink_at(to)); };
    a.records = nullptr;  // chosen by the header
    a.misses = [](void* to, entity_id first, entity_id last) {
        report_misses(sink_at(to), first, last);
        return !sink_failed(sink_at(to));
    };
    a.failed = [](const void* to) { return sink_failed(*static_cast<const report_sink*>(to)); };
    return a;
}

}  // namespace resquery
