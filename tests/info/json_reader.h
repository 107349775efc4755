// A small, strict JSON reader, to parse resquery-info's documents back.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace json_reader {

// Turns JSON text into a tree of values in one recursive descent. The free parse function runs a
// parser over the text. The parser keeps one position, which its methods only move forward, and
// fills the caller's value as it goes. Children are held by value, so the tree owns its text and
// does not need the input afterwards. A failure leaves the value partly filled, so it counts only
// when parse returns true.
struct value {
    enum kind_t { null, boolean, number, string, array, object } kind = null;
    bool b = false;
    std::string text;  // number (as written) or string (unescaped, UTF-8)
    std::vector<value> items;
    std::vector<std::pair<std::string, value>> members;

    // The member named `name`; a null value when there is none.
    const value& operator[](const char* name) const {
        // One shared null value for every failed lookup, so a chain such as v["a"]["b"] stays
        // valid when "a" is absent.
        static const value none;
        // Members stay in document order, so of two with the same name the first is found.
        for (const auto& m : members)
            if (m.first == name) return m.second;
        return none;
    }
    // Reads the leading integer of the text: "12.5" gives 12, no digits give 0, and a value out of
    // range is clamped to the nearest limit of long long.
    long long integer() const { return std::strtoll(text.c_str(), nullptr, 10); }
};

struct parser {
    // A reference, not a copy: the text must outlive the parser.
    const std::string& s;
    std::size_t i = 0;

    void blank() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) ++i;
    }
    bool literal(const char* word) {
        std::string w(word);
        // Near the end of the text compare sees fewer characters than the word has, so a cut-off
        // "tru" simply differs.
        if (s.compare(i, w.size(), w) != 0) return false;
        i += w.size();
        return true;
    }
    // Encodes a code of up to 16 bits, all that four hex digits can give, in one to three bytes:
    // 0xe9 becomes c3 a9, and 0x20ac becomes e2 82 ac.
    static void put_utf8(std::string& o, unsigned c) {
        if (c < 0x80) {
            o += static_cast<char>(c);
        } else if (c < 0x800) {
            o += static_cast<char>(0xc0 | (c >> 6));
            o += static_cast<char>(0x80 | (c & 0x3f));
        } else {
            o += static_cast<char>(0xe0 | (c >> 12));
            o += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
            o += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    // Expects the opening quote at the position and ends just past the closing one. It appends to
    // `o` without clearing it, so callers pass an empty string.
    bool string(std::string& o) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            unsigned char c = static_cast<unsigned char>(s[i]);
            // The unsigned value matters here: UTF-8 bytes from 0x80 up would be negative in a
            // signed char and be refused as control characters.
            if (c < 0x20) return false;
            if (c != '\\') {
                o += s[i++];
                continue;
            }
            if (++i >= s.size()) return false;
            char e = s[i++];
            switch (e) {
                case '"': o += '"'; break;
                case '\\': o += '\\'; break;
                case '/': o += '/'; break;
                case 'b': o += '\b'; break;
                case 'f': o += '\f'; break;
                case 'n': o += '\n'; break;
                case 'r': o += '\r'; break;
                case 't': o += '\t'; break;
                case 'u': {
                    // All four digits must lie within the text before the loop reads them without
                    // further checks.
                    if (i + 4 > s.size()) return false;
                    unsigned v = 0;
                    for (int k = 0; k < 4; ++k) {
                        char h = s[i++];
                        v *= 16;
                        if (h >= '0' && h <= '9') v += static_cast<unsigned>(h - '0');
                        else if (h >= 'a' && h <= 'f') v += static_cast<unsigned>(h - 'a' + 10);
                        else if (h >= 'A' && h <= 'F') v += static_cast<unsigned>(h - 'A' + 10);
                        else return false;
                    }
                    put_utf8(o, v);
                    break;
                }
                default: return false;
            }
        }
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    bool parse(value& v, int depth = 0) {
        // Limits the recursion, and so the stack used; the outermost value is at depth 0, and one
        // at depth 65 is refused.
        if (depth > 64) return false;
        blank();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == 'n') return literal("null");
        if (c == 't' || c == 'f') {
            v.kind = value::boolean;
            v.b = c == 't';
            return literal(v.b ? "true" : "false");
        }
        if (c == '"') {
            v.kind = value::string;
            return string(v.text);
        }
        if (c == '[' || c == '{') {
            bool is_object = c == '{';
            v.kind = is_object ? value::object : value::array;
            ++i;
            blank();
            // Empty containers end here, so the loop below can demand an element after every
            // comma; "[1,]" fails because ']' starts no value.
            if (i < s.size() && s[i] == (is_object ? '}' : ']')) {
                ++i;
                return true;
            }
            while (true) {
                blank();
                if (is_object) {
                    std::string name;
                    if (!string(name)) return false;
                    blank();
                    if (i >= s.size() || s[i++] != ':') return false;
                    value member;
                    if (!parse(member, depth + 1)) return false;
                    v.members.emplace_back(std::move(name), std::move(member));
                } else {
                    value item;
                    if (!parse(item, depth + 1)) return false;
                    v.items.push_back(std::move(item));
                }
                blank();
                if (i >= s.size()) return false;
                char next = s[i++];
                if (next == ',') continue;
                return next == (is_object ? '}' : ']');
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            v.kind = value::number;
            std::size_t start = i;
            if (s[i] == '-') ++i;
            if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
            // A leading zero may not be followed by a digit: "0" and "0.5" pass, "007" does not.
            if (s[i] == '0' && i + 1 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '9') return false;
            while (i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || s[i] == 'e' ||
                                    s[i] == 'E' || s[i] == '+' || s[i] == '-'))
                ++i;
            v.text = s.substr(start, i - start);
            return true;
        }
        // Bare NaN and Infinity also end here, as no branch takes a capital letter.
        return false;
    }
};

// Parses a whole document (white space around it allowed); false when it is
// not exactly one JSON value.
inline bool parse(const std::string& text, value& v) {
    parser p{text};
    if (!p.parse(v)) return false;
    // Only white space may follow the value, so "1 2" is refused although its first value parsed.
    p.blank();
    return p.i == text.size();
}

}  // namespace json_reader
