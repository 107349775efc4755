// The CSV and JSON texts of strings.
#include "text/value_text.h"

namespace resquery {

// Strings become CSV fields or JSON strings in one forward write at p, unchecked against the room
// there; CSV first scans the text, since its opening quote precedes the bytes that call for it.
char* put_csv_text(char* p, const char* text, std::size_t n, bool on_terminal) {
    bool quote = false;
    for (std::size_t i = 0; i < n; ++i)
        if (text[i] == ',' || text[i] == '"' || text[i] == '\n' || text[i] == '\r') quote = true;
    if (quote) *p++ = '"';
    for (std::size_t i = 0; i < n; ++i) {
        char c = text[i];
        // A quote in the text has itself set the flag, so a"b becomes "a""b".
        if (c == '"' && quote) *p++ = '"';
        *p++ = on_terminal && is_control(static_cast<unsigned char>(c)) ? '?' : c;
    }
    if (quote) *p++ = '"';
    return p;
}

char* put_json_text(char* p, const char* text, std::size_t n) {
    static const char hex[] = "0123456789abcdef";
    *p++ = '"';
    for (std::size_t i = 0; i < n; ++i) {
        // Unsigned, so that 0xe9 passes the 0x80 test and its shift indexes hex at 14, not below
        // zero.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            *p++ = '\\';
            *p++ = static_cast<char>(c);
        } else if (is_control(c) || c >= 0x80) {
            std::memcpy(p, "\\u00", 4);
            p[4] = hex[c >> 4];
            p[5] = hex[c & 15];
            p += 6;
        } else {
            *p++ = static_cast<char>(c);
        }
    }
    *p++ = '"';
    return p;
}

}  // namespace resquery
