// The text and JSON reports of resquery-info, every write checked.
#include "info/report.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "messages/messages.h"

namespace resquery {

namespace {

// Turns the results gathered elsewhere into text or JSON. Each print function builds its output in
// a string and passes it through a sink, which remembers the first failed write; that status is
// what the function returns. Domain and find tables in text form are held whole, because column
// widths depend on every row, while the JSON lists of domains, finds and problems go out in pieces
// as they grow. In JSON, values that are not known become null, and strings go through one
// escaping function, so odd bytes from a file cannot break the document.
std::string number(std::int64_t v) { return std::to_string(v); }
std::string number(std::uint64_t v) { return std::to_string(v); }

// offset + 1 and offset + count, as the row-range line prints them, without
// wrapping.
std::string wide(__int128 v) {
    // The digit loop below produces nothing for zero.
    if (v == 0) return "0";
    bool negative = v < 0;
    // The negation is done on the unsigned type, where it is defined for every value; the most
    // negative signed value has no positive counterpart.
    unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string digits;
    // Digits come out lowest first and the sign is added last, so one reversal puts everything in
    // place: -120 is collected as "021-".
    while (u > 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(u % 10)));
        u /= 10;
    }
    if (negative) digits.push_back('-');
    std::reverse(digits.begin(), digits.end());
    return digits;
}
// ROW_OFFSET counts from 0 and the report from 1: offset 10 with 5 rows prints as 11 to 15. With 0
// rows the last row is one below the first, 11 to 10. The cast comes before the addition so that
// the sum itself is made in 128 bits.
std::string first_row(const index_record& e) { return wide(static_cast<__int128>(e.ROW_OFFSET) + 1); }
std::string last_row(const index_record& e) {
    return wide(static_cast<__int128>(e.ROW_OFFSET) + e.ROW_COUNT);
}

// Where a report goes: every write is checked, and after the first that
// fails nothing more is written; the report's caller gets its status.
struct sink {
    // Borrowed from the caller; the sink neither closes nor flushes it.
    std::FILE* out;
    // Starts as success and keeps the first failure, since put does nothing once it is set.
    status failed;
    bool ok() const { return failed.ok(); }
    void put(const std::string& text) {
        if (!failed.ok() || text.empty()) return;
        // Cleared so that a value left by an earlier call is not taken for the cause of this
        // write's failure. Success here only means that the stream took the text; a buffered write
        // can still fail when the stream is flushed or closed.
        errno = 0;
        if (std::fputs(text.c_str(), out) < 0) failed = write_failure();
    }
};

// A table of right-aligned columns, two spaces apart.
void print_table(sink& out, const std::vector<std::vector<std::string>>& rows) {
    if (rows.empty()) return;
    // The first row, the headings, sets the number of columns; no later row may have more cells,
    // or it would index past the widths.
    std::vector<std::size_t> width(rows[0].size(), 0);
    for (const auto& row : rows)
        for (std::size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    std::string line;
    // A second pass, once all widths are known. The padding cannot go below zero, because each
    // width is the largest size in its column: under "DOMAIN", "42" gets four spaces before it.
    for (const auto& row : rows) {
        line.clear();
        for (std::size_t c = 0; c < row.size(); ++c) {
            if (c > 0) line += "  ";
            line.append(width[c] - row[c].size(), ' ');
            line += row[c];
        }
        line += '\n';
        out.put(line);
        if (!out.ok()) return;
    }
}

// Only 1 takes the singular, so zero reads "0 rows".
std::string plural(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// ---------------------------------------------------------------------------
// Summary

std::string storage_text(const storage_info& s) {
    // With 1024 rows per chunk and two filters, the layout's name is followed by ", 1024 rows per
    // chunk, filters: shuffle deflate". Filters keep their pipeline order.
    std::string text = storage_layout_name(s.layout);
    if (s.layout == storage_layout::chunked)
        text += ", " + plural(s.chunk_rows, "row", "rows") + " per chunk";
    if (!s.filters.empty()) {
        text += ", filters:";
        for (const std::string& f : s.filters) text += " " + f;
    }
    return text;
}

// Appends one dataset's block. The label brings its own padding, so that the result and index
// lines align. A dataset that was not found gets a single line with the reason, as its other
// fields hold nothing to report.
void summary_dataset_text(std::string& o, const char* label, const dataset_summary& d) {
    o += std::string("  ") + label;
    if (!d.found) {
        o += "not found: " + d.reason + "\n";
        return;
    }
    o += d.path + "\n";
    // The row count is only filled in for rank 1; a dash keeps its default 0 from reading as an
    // empty dataset.
    o += "    rows:      " + (d.rank == 1 ? number(d.rows) : std::string("-")) + "\n";
    o += "    storage:   " + storage_text(d.storage) + "\n";
    o += "    layout:    " + (d.accepted ? std::string("accepted") : "refused: " + d.reason) + "\n";
}

// Writes a report built in `o` in pieces of about 64 KiB, so that a report
// of millions of lines is never held whole.
void hand_on_when_large(sink& out, std::string& o) {
    // Tested after an item has been added, so a piece exceeds 65536 bytes by up to that item. The
    // text is dropped even when the write failed, so callers check the sink afterwards, and they
    // must put what remains at the end themselves.
    if (o.size() > (1u << 16)) {
        out.put(o);
        o.clear();
    }
}

// The value is inserted as it stands, so a string has to be quoted by json_string first. Callers
// compute it even when it is absent, so reading it must be harmless then.
std::string json_null_or(bool present, const std::string& value) {
    return present ? value : std::string("null");
}

// Writes the same members whether or not the dataset was found, so a reader can rely on them being
// there. The path is given in both cases; for a missing dataset it tells where it would be.
void summary_dataset_json(std::string& o, const dataset_summary& d) {
    o += "{\"found\": " + std::string(d.found ? "true" : "false");
    o += ", \"path\": " + json_string(d.path);
    o += ", \"rank\": " + json_null_or(d.found, std::to_string(d.rank));
    o += ", \"rows\": " + json_null_or(d.found && d.rank == 1, number(d.rows));
    o += ", \"storage\": ";
    if (d.found) {
        const storage_info& s = d.storage;
        o += "{\"layout\": " + json_string(storage_layout_name(s.layout));
        // Null for other layouts, where chunk_rows is just its default 0.
        o += ", \"chunk_rows\": " +
             json_null_or(s.layout == storage_layout::chunked, number(s.chunk_rows));
        o += ", \"filters\": [";
        for (std::size_t i = 0; i < s.filters.size(); ++i)
            o += (i ? ", " : "") + json_string(s.filters[i]);
        o += "]}";
    } else {
        o += "null";
    }
    o += ", \"accepted\": " + std::string(d.accepted ? "true" : "false");
    o += ", \"reason\": " + (d.accepted ? std::string("null") : json_string(d.reason)) + "}";
}

// The fields of a record type read from the file, in their order:
// [{"name": "ID", "type": "int32", "dims": []}, ...].
std::string fields_json(const std::vector<kind_field>& fields) {
    std::string o = "[";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const kind_field& f = fields[i];
        o += (i ? ", " : "") + std::string("{\"name\": ") + json_string(f.name) +
             ", \"type\": " + json_string(element_type_name(f)) + ", \"dims\": [";
        // A scalar field has no dimensions and gives an empty list. The cast selects one overload
        // of number whatever integer type the dimensions have.
        for (std::size_t d = 0; d < f.dims.size(); ++d)
            o += (d ? ", " : "") + number(static_cast<std::uint64_t>(f.dims[d]));
        o += "]}";
    }
    return o + "]";
}

// The name a check's report gives a kind.
std::string check_name(const kind_check& k) {
    // The flag is tested first because `kind` may be null for a result of another kind.
    return k.other ? k.name : std::string(k.kind->canonical_name);
}

}  // namespace

// The domain is null when the problem concerns none, which keeps it apart from a problem of domain
// 0.
std::string problem_json(const problem& p) {
    return "{\"problem\": " + json_string(problem_name(p.code)) + ", \"domain\": " +
           json_null_or(p.has_domain, number(p.domain)) + ", \"message\": " + json_string(p.text) + "}";
}

std::string json_string(const std::string& text) {
    static const char hex[] = "0123456789abcdef";
    std::string o = "\"";
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        auto escaped = [&](unsigned v) {
            o += "\\u00";
            o += hex[(v >> 4) & 15];
            o += hex[v & 15];
        };
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c == '\n') {
            o += "\\n";
        } else if (c == '\t') {
            o += "\\t";
        } else if (c == '\r') {
            o += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            // JSON requires the control characters below 0x20 to be escaped; DEL is not among them
            // but is treated alike.
            escaped(c);
        } else if (c < 0x80) {
            o += static_cast<char>(c);
        } else {
            // A well-formed UTF-8 sequence passes as it is; any other byte is
            // taken as the character of its value.
            std::size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3
                                 : c >= 0xf0 && c <= 0xf4                ? 4
                                                                         : 0;
            // A length of 0 marks a byte that cannot start a sequence: a stray continuation byte,
            // C0, C1, or F5 and above. The bound also rejects a sequence cut off by the end of the
            // text, and so keeps the loop below within it.
            bool good = length > 0 && i + length <= n;
            for (std::size_t k = 1; good && k < length; ++k)
                good = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
            // For some lead bytes the second byte has a narrower range. E0 9F BF, for example,
            // would be U+07FF, which fits in two bytes. Two-byte sequences need no such test, as
            // C0 and C1 are already excluded.
            if (good && length >= 3) {
                unsigned char c1 = static_cast<unsigned char>(text[i + 1]);
                if (c == 0xe0 && c1 < 0xa0) good = false;   // overlong
                if (c == 0xed && c1 >= 0xa0) good = false;  // surrogates
                if (c == 0xf0 && c1 < 0x90) good = false;   // overlong
                if (c == 0xf4 && c1 >= 0x90) good = false;  // beyond U+10FFFF
            }
            if (good) {
                o.append(text, i, length);
                // Steps over the whole sequence; the `continue` avoids the single step at the
                // loop's end.
                i += length;
                continue;
            }
            escaped(c);
        }
        ++i;
    }
    return o + "\"";
}

status print_summary(std::FILE* stream, report_format format, const std::string& file,
                   const std::vector<kind_summary>& kinds) {
    // The whole summary is built before its one write, as it grows with the number of kinds and
    // not with their rows.
    sink out{stream, status()};
    std::string o;
    if (format == report_format::text) {
        o += "file: " + file + "\n";
        for (const kind_summary& k : kinds) {
            if (k.other)
                o += "\n" + k.name + "\n";
            else
                o += "\n" + std::string(k.kind->canonical_name) + " (" + k.kind->short_name + ")\n";
            summary_dataset_text(o, "result:    ", k.result);
            if (k.other && k.fields_known && k.result.found)
                o += "    fields:    " + k.fields_text + "\n";
            summary_dataset_text(o, "index:     ", k.index);
            o += "  domains:   ";
            // A dash means that the index was not read, 0 that it was read and has no entries; in
            // neither case do the smallest and largest IDs mean anything.
            if (!k.domains_known)
                o += "-\n";
            else if (k.domain_count == 0)
                o += "0\n";
            else
                o += std::to_string(k.domain_count) + ", IDs " + number(k.smallest_domain) + " to " +
                     number(k.largest_domain) + "\n";
        }
    } else {
        o += "{\"file\": " + json_string(file) + ", \"kinds\": [";
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const kind_summary& k = kinds[i];
            o += i ? ",\n  " : "\n  ";
            if (k.other) {
                o += "{\"name\": " + json_string(k.name) + ", \"short_name\": null";
                o += ", \"fields\": " + (k.fields_known ? fields_json(k.fields) : std::string("null"));
            } else {
                o += "{\"name\": " + json_string(k.kind->canonical_name);
                o += ", \"short_name\": " + json_string(k.kind->short_name);
            }
            o += ", \"result\": ";
            summary_dataset_json(o, k.result);
            o += ", \"index\": ";
            summary_dataset_json(o, k.index);
            o += ", \"domains\": ";
            // An unread index gives null as a whole; an empty one gives an object with count 0 and
            // null for both IDs.
            if (k.domains_known)
                o += "{\"count\": " + std::to_string(k.domain_count) + ", \"smallest\": " +
                     json_null_or(k.domain_count > 0, number(k.smallest_domain)) +
                     ", \"largest\": " + json_null_or(k.domain_count > 0, number(k.largest_domain)) +
                     "}";
            else
                o += "null";
            o += "}";
        }
        o += "\n]}\n";
    }
    out.put(o);
    return out.failed;
}

status print_domains(std::FILE* stream, report_format format, const std::string& file,
                   const result_kind_info& kind, const std::string& index_path,
                   const std::vector<domain_entry>& domains) {
    sink out{stream, status()};
    if (format == report_format::text) {
        std::vector<std::vector<std::string>> rows;
        rows.push_back({"DOMAIN", "FIRST_ROW", "LAST_ROW", "ROWS", "FIRST_KEY", "LAST_KEY"});
        // One line per entry, in index order. Counts and offsets are shown as stored, even
        // negative ones; keys appear only when the domain has rows within the dataset.
        for (const domain_entry& d : domains)
            rows.push_back({number(d.entry.DOMAIN_ID), first_row(d.entry), last_row(d.entry),
                            number(d.entry.ROW_COUNT), d.keys_known ? number(d.first_key) : "-",
                            d.keys_known ? number(d.last_key) : "-"});
        print_table(out, rows);
        return out.failed;
    }
    std::string o = "{\"file\": " + json_string(file) + ", \"kind\": " +
                    json_string(kind.canonical_name) + ", \"index\": " + json_string(index_path) +
                    ", \"domains\": [";
    for (std::size_t i = 0; i < domains.size(); ++i) {
        const domain_entry& d = domains[i];
        o += i ? ",\n  " : "\n  ";
        o += "{\"domain\": " + number(d.entry.DOMAIN_ID) + ", \"first_row\": " + first_row(d.entry) +
             ", \"last_row\": " + last_row(d.entry) + ", \"rows\": " + number(d.entry.ROW_COUNT) +
             ", \"first_key\": " + json_null_or(d.keys_known, number(d.first_key)) +
             ", \"last_key\": " + json_null_or(d.keys_known, number(d.last_key)) + "}";
        hand_on_when_large(out, o);
        // Stops formatting entries that could no longer be written.
        if (!out.ok()) return out.failed;
    }
    // The closing bracket gets its own line only after entries; an empty list stays "[]".
    o += domains.empty() ? "]}\n" : "\n]}\n";
    out.put(o);
    return out.failed;
}

status print_found(std::FILE* stream, report_format format, const std::string& file,
                 const result_kind_info& kind, const std::vector<find_result>& results) {
    sink out{stream, status()};
    if (format == report_format::text) {
        std::vector<std::vector<std::string>> rows;
        rows.push_back({"ID", "DOMAIN", "ROW"});
        for (const find_result& r : results) {
            // An ID without hits still gets a line, so each ID asked for appears in the table; one
            // held by three domains gets three lines.
            if (r.hits.empty()) rows.push_back({number(r.id), "-", "-"});
            for (const find_hit& h : r.hits) rows.push_back({number(r.id), number(h.domain), number(h.row)});
        }
        print_table(out, rows);
        return out.failed;
    }
    std::string o = "{\"file\": " + json_string(file) + ", \"kind\": " +
                    json_string(kind.canonical_name) + ", \"ids\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const find_result& r = results[i];
        o += i ? ",\n  " : "\n  ";
        o += "{\"id\": " + number(r.id) + ", \"hits\": [";
        for (std::size_t j = 0; j < r.hits.size(); ++j)
            o += (j ? ", " : "") + std::string("{\"domain\": ") + number(r.hits[j].domain) +
                 ", \"row\": " + number(r.hits[j].row) + "}";
        o += "]}";
        // Handed on per ID, so the hits of one ID are held together in memory however many there
        // are.
        hand_on_when_large(out, o);
        if (!out.ok()) return out.failed;
    }
    o += results.empty() ? "]}\n" : "\n]}\n";
    out.put(o);
    return out.failed;
}

status print_check(std::FILE* stream, report_format format, const std::string& file,
                   const std::vector<kind_check>& kinds, const std::vector<problem>& file_problems) {
    sink out{stream, status()};
    // Counted before anything is written, as both formats give the total last, when the text may
    // already have gone out in pieces.
    std::uint64_t total = file_problems.size();
    for (const kind_check& k : kinds) total += k.problems.size();
    std::string o;
    if (format == report_format::text) {
        for (const kind_check& k : kinds) {
            o += check_name(k);
            // The order of these tests matters: an absent kind and one that cannot be read each
            // end their line here, before counts that were never filled in.
            if (!k.present) {
                o += ": not in the file\n";
                continue;
            }
            if (!k.unreadable_reason.empty()) {
                o += ": not checked: " + k.unreadable_reason + "\n";
                continue;
            }
            o += ": ";
            // Counts are given only when both datasets were read. Otherwise the line can read "not
            // checked, 1 problem", with the problem below saying why.
            if (k.checked)
                o += plural(k.domains, "domain", "domains") + ", " + plural(k.rows, "row", "rows") + ", ";
            else
                o += "not checked, ";
            o += k.problems.empty() ? std::string("no problems")
                                    : plural(k.problems.size(), "problem", "problems");
            o += "\n";
            for (const problem& p : k.problems) {
                o += "  ";
                if (p.has_domain) o += "domain " + number(p.domain) + ": ";
                o += std::string(problem_name(p.code)) + ": " + p.text + "\n";
            }
            hand_on_when_large(out, o);
            if (!out.ok()) return out.failed;
        }
        if (!file_problems.empty()) {
            o += "file: " + plural(file_problems.size(), "problem", "problems") + "\n";
            for (const problem& p : file_problems)
                o += "  " + std::string(problem_name(p.code)) + ": " + p.text + "\n";
        }
        o += "total: " + (total == 0 ? std::string("no problems") : plural(total, "problem", "problems")) + "\n";
        out.put(o);
        return out.failed;
    }
    o += "{\"file\": " + json_string(file) + ", \"kinds\": [";
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const kind_check& k = kinds[i];
        o += i ? ",\n  " : "\n  ";
        o += "{\"name\": " + json_string(check_name(k));
        o += ", \"short_name\": " + (k.other ? std::string("null") : json_string(k.kind->short_name));
        o += ", \"present\": " + std::string(k.present ? "true" : "false");
        o += ", \"checked\": " + std::string(k.checked ? "true" : "false");
        // Null unless checked, so that a default 0 is not taken for an empty dataset; rows_read is
        // always a number, since 0 is then true.
        o += ", \"domains\": " + json_null_or(k.checked, number(k.domains));
        o += ", \"rows\": " + json_null_or(k.checked, number(k.rows));
        o += ", \"rows_read\": " + number(k.rows_read);
        o += ", \"problems\": [";
        for (std::size_t j = 0; j < k.problems.size(); ++j) {
            o += j ? ",\n    " : "\n    ";
            o += problem_json(k.problems[j]);
            // A piece may end in the middle of a kind's object; only the pieces joined together
            // form valid JSON.
            hand_on_when_large(out, o);
            if (!out.ok()) return out.failed;
        }
        o += k.problems.empty() ? "]" : "\n  ]";
        // A result of another kind says whether it could be read.
        if (k.other)
            o += ", \"reason\": " +
                 (k.unreadable_reason.empty() ? std::string("null") : json_string(k.unreadable_reason));
        o += "}";
    }
    o += "\n]";
    // Only a file with a problem of its own has this member.
    if (!file_problems.empty()) {
        // These problems belong to no kind, yet they are included in problem_count below.
        o += ", \"file_problems\": [";
        for (std::size_t j = 0; j < file_problems.size(); ++j)
            o += (j ? ",\n  " : "\n  ") + problem_json(file_problems[j]);
        o += "\n]";
    }
    o += ", \"problem_count\": " + number(total) + "}\n";
    out.put(o);
    return out.failed;
}

}  // namespace resquery
