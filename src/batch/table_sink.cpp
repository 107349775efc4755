// The CSV and JSON sinks of resquery-batch and the writing of messages in
// order with the report's lines.
#include "batch/table_sink.h"

#include <cerrno>
#include <cstring>

#include "kinds/record_text.h"
#include "text/format.h"
#include "text/value_text.h"

namespace resquery {

// Each pass copies what fits and flushes only when the buffer is already full and bytes remain, so
// a text that exactly fills it stays buffered. With room for 10 bytes and n = 25, the first pass
// copies 10 and the next one flushes before copying more. Once sink.error is set, the rest of the
// text is dropped.
void put_bytes(report_sink& sink, sink_stream& into, const char* text, std::size_t n) {
    while (n > 0 && sink.error == 0) {
        if (into.length == sink_capacity) flush_stream(sink, into);
        std::size_t room = sink_capacity - into.length;
        std::size_t k = n < room ? n : room;
        std::memcpy(into.buffer + into.length, text, k);
        into.length += k;
        text += k;
        n -= k;
    }
}

void put_message(report_sink& sink, const std::string& text) {
    if (text.empty()) return;
    // Lines still buffered were reported before this message. Without this they would reach the
    // shared file after it.
    if (sink.shared && !sink.merged) settle_output(sink);
    put_bytes(sink, *sink.misses, text.data(), text.size());
}

void put_out(report_sink& sink, const char* text, std::size_t n) {
    // The reverse case of put_message: messages waiting in the error buffer are older than these
    // bytes, so they go to the shared file first.
    if (sink.err.length > 0 && sink.shared) flush_stream(sink, sink.err);
    put_bytes(sink, sink.out, text, n);
}

namespace {

template <class T>
T element(const unsigned char* record, std::size_t offset, unsigned i) {
    T v;
    // Elements lie 8 bytes apart whatever their kind: offset 16 and i = 2 read from byte 32.
    // Copying the bytes puts no alignment demand on the record, which a cast pointer would.
    std::memcpy(&v, record + offset + 8 * i, sizeof v);
    return v;
}

// The bytes of a text element up to its first NUL.
std::size_t text_length(const char* text) { return stored_text_length(text, 8); }

std::string json_text(const std::string& text) {
    std::string s(6 * text.size() + 2, '\0');
    char* end = put_json_text(&s[0], text.data(), text.size());
    s.resize(static_cast<std::size_t>(end - s.data()));
    return s;
}

std::string csv_text(const std::string& text) {
    std::string s;
    // Only a text that would break the row is quoted, and its own quotes are then doubled: A,"B"
    // becomes "A,""B""", while NODAL/DISPLACEMENT stays as it is.
    bool quote = text.find_first_of(",\"\n\r") != std::string::npos;
    if (quote) s += '"';
    for (char c : text) {
        if (c == '"' && quote) s += '"';
        s += c;
    }
    if (quote) s += '"';
    return s;
}

std::string number_text(entity_id v) {
    char buffer[max_i64_length + 1];
    // The string is built from the range up to the end put_i64 returns, so the digits need no NUL
    // after them.
    return std::string(buffer, put_i64(buffer, v));
}

}  // namespace

namespace {

// The prefixes that fit are written with their line in one piece, so that a
// line goes to the file whole or not at all; a longer one (a long path) goes
// ahead in pieces.
const std::size_t whole_prefix_length = 512;

// Returns where the rest of the line goes; the caller closes the line with end_line. For a long
// prefix, begin_line must come after put_out, which itself adds to the output buffer and may flush
// it.
char* begin_prefixed_line(table_sink& sink) {
    report_sink& base = sink.base;
    if (sink.prefix.size() > whole_prefix_length) {
        put_out(base, sink.prefix.data(), sink.prefix.size());
        return begin_line(base);
    }
    char* p = begin_line(base);
    std::memcpy(p, sink.prefix.data(), sink.prefix.size());
    return p + sink.prefix.size();
}

}  // namespace

char* put_csv_fields(char* p, const record_layout& layout, const unsigned char* record,
                     bool on_terminal) {
    for (unsigned f = 0; f < layout.field_count; ++f) {
        const field_layout& field = layout.fields[f];
        for (unsigned i = 0; i < field.count; ++i) {
            // The prefix already ends in a comma, so the very first value gets none. Array
            // elements are separated just as fields are, which keeps the values in step with the
            // columns of csv_header.
            if (f > 0 || i > 0) *p++ = ',';
            switch (field.kind) {
                case atom_kind::integer:
                    p = put_i64(p, element<entity_id>(record, field.offset, i));
                    break;
                case atom_kind::real:
                    p = put_csv_real(p, element<double>(record, field.offset, i));
                    break;
                case atom_kind::text: {
                    const char* text = reinterpret_cast<const char*>(record + field.offset + 8 * i);
                    // A text that fills its 8 bytes has no NUL and the next element follows
                    // directly, so the length is passed along with the pointer.
                    p = put_csv_text(p, text, text_length(text), on_terminal);
                    break;
                }
            }
        }
    }
    *p++ = '\n';
    return p;
}

// Writes the inside of an object whose opening brace is in the line's prefix, and closes it. Field
// names are copied unescaped, so they must hold no quote, backslash or control character.
char* put_json_fields(char* p, const record_layout& layout, const unsigned char* record) {
    for (unsigned f = 0; f < layout.field_count; ++f) {
        const field_layout& field = layout.fields[f];
        if (f > 0) *p++ = ',';
        *p++ = '"';
        std::size_t n = std::strlen(field.name);
        std::memcpy(p, field.name, n);
        p += n;
        *p++ = '"';
        *p++ = ':';
        // A field of one element is a plain value, not an array of one.
        if (field.count > 1) *p++ = '[';
        for (unsigned i = 0; i < field.count; ++i) {
            if (i > 0) *p++ = ',';
            switch (field.kind) {
                case atom_kind::integer:
                    p = put_i64(p, element<entity_id>(record, field.offset, i));
                    break;
                case atom_kind::real:
                    p = put_json_real(p, element<double>(record, field.offset, i));
                    break;
                case atom_kind::text: {
                    const char* text = reinterpret_cast<const char*>(record + field.offset + 8 * i);
                    p = put_json_text(p, text, text_length(text));
                    break;
                }
            }
        }
        if (field.count > 1) *p++ = ']';
    }
    *p++ = '}';
    *p++ = '\n';
    return p;
}

// The first two columns are the ones the line prefix fills. An ID followed by an array X of 3
// gives domain,kind,ID,X_0,X_1,X_2.
std::string csv_header(const record_layout& layout) {
    std::string s = "domain,kind";
    for (unsigned f = 0; f < layout.field_count; ++f) {
        const field_layout& field = layout.fields[f];
        if (field.count == 1) {
            s += ',';
            s += field.name;
            continue;
        }
        // Numbered from 0, as the array's elements are in JSON lines and
        // in Python's frames (VALUES_0 ... VALUES_5).
        for (unsigned i = 0; i < field.count; ++i) {
            s += ',';
            s += field.name;
            s += '_';
            s += number_text(i);
        }
    }
    s += '\n';
    return s;
}

namespace {

void put_missing_line(table_sink& sink, entity_id first, entity_id last);

// The pending run of misses, written.
void write_misses(table_sink& sink) {
    // In CSV this does nothing, since report_misses sets no run pending there.
    if (!sink.miss_pending) return;
    sink.miss_pending = false;
    put_missing_line(sink, sink.miss_first, sink.miss_last);
}

}  // namespace

void put_csv_header(table_sink& sink, const record_layout& layout, const std::string& header) {
    // Layouts are told apart by address, not by content. The layout is noted below even when the
    // header is handed to header_to, so the records that follow under it do not hand it on again.
    if (sink.header_to != nullptr)
        sink.header_to(sink, layout, header);
    else if (sink.headed != &layout)
        put_out(sink.base, header.data(), header.size());
    sink.headed = &layout;
}

void begin_question(table_sink& sink, const result_kind_info& kind) {
    // Only the first question leaves its header, kept as text for end_table to use if no record
    // ever comes.
    if (sink.asked) return;
    sink.asked = true;
    sink.first_header =
        kind.file_type != nullptr ? kind_csv_header(*kind.file_type) : csv_header(*kind.layout);
}

void end_question(table_sink& sink) { write_misses(sink); }

void end_table(table_sink& sink) {
    write_misses(sink);
    // A null headed means no record brought a header, whether written or handed on.
    if (sink.format != batch_format::csv || sink.headed != nullptr) return;
    std::string header = sink.asked ? sink.first_header : std::string("domain,kind\n");
    put_out(sink.base, header.data(), header.size());
}

void start_domain(table_sink& sink, const std::string& label, bool has_domain, entity_id domain) {
    // This must come before the prefix changes: put_missing_line uses the current prefix, so
    // misses of domain 7 would otherwise be written under domain 8.
    write_misses(sink);
    // Without a domain the text is empty, so a CSV line starts with a comma and its first column
    // is blank.
    std::string domain_text = has_domain ? number_text(domain) : std::string();
    if (sink.format == batch_format::csv)
        sink.prefix = domain_text + ',' + csv_text(label) + ',';
    else
        sink.prefix = "{\"domain\":" + (has_domain ? domain_text : std::string("null")) +
                      ",\"kind\":" + json_text(label) + ',';
}

void report_failure(table_sink& sink, const std::string& text) {
    if (text.empty()) return;
    write_misses(sink);
    if (sink.format == batch_format::csv) {
        put_message(sink.base, text);
        return;
    }
    // The comparison counts as 1 or 0, so one closing line feed is cut: a text of 8 characters
    // ending in one keeps 7. The text is not empty here, as back() requires. The line may be of
    // any length, hence put_out below.
    std::string line = sink.prefix + "\"error\":" +
                       json_text(text.substr(0, text.size() - (text.back() == '\n'))) + "}\n";
    put_out(sink.base, line.data(), line.size());
}

void put_table_record(table_sink& sink, const record_layout& layout, const void* record) {
    report_sink& base = sink.base;
    if (sink.format == batch_format::csv && sink.headed != &layout)
        put_csv_header(sink, layout, csv_header(layout));
    // The missing line begins and ends a line of its own, so it must be done before this record's
    // line is begun.
    write_misses(sink);
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    char* p = begin_prefixed_line(sink);
    if (sink.format == batch_format::csv)
        p = put_csv_fields(p, layout, bytes, base.terminal);
    else
        p = put_json_fields(p, layout, bytes);
    end_line(base, p);
}

namespace {

// One record of a kind read from the file, `layout` its layout for the CSV
// header's turn: in place when its longest line fits a line's room after
// the prefix, else through the sink's long line.
void put_file_kind_record(table_sink& sink, const record_type& type, const record_layout& layout,
                          const unsigned char* record) {
    report_sink& base = sink.base;
    const bool csv = sink.format == batch_format::csv;
    if (csv && sink.headed != &layout) put_csv_header(sink, layout, kind_csv_header(type));
    write_misses(sink);
    const std::size_t bound = csv ? type.csv_line_bound : type.json_line_bound;
    // A prefix of at most whole_prefix_length and fields within the remaining room cannot overrun
    // max_line_length together.
    if (sink.prefix.size() <= whole_prefix_length && bound <= max_line_length - whole_prefix_length) {
        char* p = begin_prefixed_line(sink);
        p = csv ? put_kind_csv_fields(p, type, record, base.terminal)
                : put_kind_json_fields(p, type, record);
        end_line(base, p);
        return;
    }
    // The buffer is kept from record to record and replaced only when too small. If memory runs
    // out, nothing of this record has been written, and the error makes put_bytes copy nothing
    // more.
    if (base.long_line.size < bound && !base.long_line.allocate(bound)) {
        base.error = ENOMEM;
        return;
    }
    char* p = base.long_line.data;
    char* end = csv ? put_kind_csv_fields(p, type, record, base.terminal)
                    : put_kind_json_fields(p, type, record);
    put_out(base, sink.prefix.data(), sink.prefix.size());
    put_out(base, p, static_cast<std::size_t>(end - p));
}

}  // namespace

void print_records(table_sink& sink, const unsigned char* records, std::size_t n) {
    // Set by print_header, which must have run before. Its size is also the step between records:
    // at 48 bytes, record 2 starts at byte 96.
    const record_layout& layout = *sink.records;
    if (sink.file_type != nullptr) {
        // Checked before each record, so a failed sink ends the loop early.
        for (std::size_t i = 0; i < n && !sink_failed(sink); ++i)
            put_file_kind_record(sink, *sink.file_type, layout, records + i * layout.size);
        return;
    }
    for (std::size_t i = 0; i < n && !sink_failed(sink); ++i)
        put_table_record(sink, layout, records + i * layout.size);
}

void report_misses(table_sink& sink, entity_id first, entity_id last) {
    if (sink.format == batch_format::csv) {
        report_misses(sink.base, first, last);
        return;
    }
    // IDs missed one after another make one run, however the query found
    // them missing (a list of single IDs, keys out of order).
    if (sink.miss_pending && sink.miss_last < last && sink.miss_last + 1 == first) {
        sink.miss_last = last;
        return;
    }
    write_misses(sink);
    sink.miss_pending = true;
    sink.miss_first = first;
    sink.miss_last = last;
}

namespace {

void put_missing_line(table_sink& sink, entity_id first, entity_id last) {
    // One line for the whole run, which may be billions of IDs long.
    char tail[2 * max_i64_length + 32];
    char* p = tail;
    std::memcpy(p, "\"missing\":[", 11);
    // Both ends are included, so a single missing ID 8 reads [8,8].
    p = put_i64(p + 11, first);
    *p++ = ',';
    p = put_i64(p, last);
    std::memcpy(p, "]}\n", 3);
    p += 3;
    // The closing brace in the tail matches the one that opens the prefix. Misses become lines
    // only in JSON, so the prefix here is in that form.
    char* line = begin_prefixed_line(sink);
    std::size_t n = static_cast<std::size_t>(p - tail);
    std::memcpy(line, tail, n);
    end_line(sink.base, line + n);
}

}  // namespace

}  // namespace resquery
