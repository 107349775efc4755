// The report's lines and the CSV and JSON fields of records of a type read
// from the file, byte for byte.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixture_writer.h"
#include "kinds/record_text.h"

using namespace resquery;

namespace {

// Checks the text made from raw record bytes against exact strings. A short description is turned
// into a stored HDF5 type and read back as a record_type, which then drives every formatter over
// records filled by byte offset. The line helpers give each formatter a buffer of exactly the
// type's own bound and check the length it wrote, so every comparison is also a test of that
// bound.
record_type type_of(const std::string& description) {
    fixture::described_type described;
    EXPECT_TRUE(fixture::parse_description(description, described)) << description;
    type_handle stored = fixture::make_described_type(described, true);
    record_type type;
    status s = read_record_type(stored.get(), type);
    EXPECT_TRUE(s.ok()) << s.detail;
    return type;
}

// Copies bytes, since packed fields such as the real at offset 17 are not aligned. The size
// written is that of T, so integer literals need the type spelled out: a plain -42 would fill only
// four bytes.
template <class T>
void put(std::vector<unsigned char>& record, std::size_t offset, T v) {
    std::memcpy(record.data() + offset, &v, sizeof v);
}

// The record of "ID:i8 U:u8 S:i1 R:f8[3] F:f4[2] T:s6 N:u2".
std::vector<unsigned char> sample_record() {
    // The fields are packed without gaps, 57 bytes in all: R starts at 17, F at 41, T at 49 and N
    // at 55.
    std::vector<unsigned char> r(8 + 8 + 1 + 24 + 8 + 6 + 2, 0);
    put<std::int64_t>(r, 0, -42);
    put<std::uint64_t>(r, 8, std::numeric_limits<std::uint64_t>::max());
    put<std::int8_t>(r, 16, -128);
    put(r, 17, -0.0);
    put(r, 25, std::numeric_limits<double>::quiet_NaN());
    put(r, 33, std::numeric_limits<double>::infinity());
    put(r, 41, 0.1f);
    // 2^24 has eight digits, which separates the report's six significant digits (1.67772e+07)
    // from the full 16777216.0 of CSV and JSON.
    put(r, 45, 16777216.0f);
    // The copy includes the zero byte and the "zz" after it; the expected lines stop at the zero,
    // so bytes behind it must not show.
    std::memcpy(&r[49], "a\tb\0zz", 6);
    put<std::uint16_t>(r, 55, 65535);
    return r;
}

const char sample_description[] = "ID:i8 U:u8 S:i1 R:f8[3] F:f4[2] T:s6 N:u2";

// With `terminal` set, control bytes in the text come out as '?'. The formatter returns the end of
// what it wrote, and the string is built from that range.
std::string text_line(const record_type& type, const std::vector<unsigned char>& record,
                      bool terminal) {
    std::vector<char> buffer(type.text_line_bound);
    char* end = format_kind_line(buffer.data(), type, record.data(), terminal);
    EXPECT_LE(static_cast<std::size_t>(end - buffer.data()), type.text_line_bound);
    return std::string(buffer.data(), end);
}

std::string csv_line(const record_type& type, const std::vector<unsigned char>& record,
                     bool terminal) {
    std::vector<char> buffer(type.csv_line_bound);
    char* end = put_kind_csv_fields(buffer.data(), type, record.data(), terminal);
    EXPECT_LE(static_cast<std::size_t>(end - buffer.data()), type.csv_line_bound);
    return std::string(buffer.data(), end);
}

// There is no terminal flag here, because JSON escapes control bytes in any case.
std::string json_line(const record_type& type, const std::vector<unsigned char>& record) {
    std::vector<char> buffer(type.json_line_bound);
    char* end = put_kind_json_fields(buffer.data(), type, record.data());
    EXPECT_LE(static_cast<std::size_t>(end - buffer.data()), type.json_line_bound);
    return std::string(buffer.data(), end);
}

TEST(RecordText, EveryFormOfARecordExactly) {
    record_type type = type_of(sample_description);
    std::vector<unsigned char> record = sample_record();
    // Stops the test if the layout differs, since the offsets used in sample_record would then
    // name other fields.
    ASSERT_EQ(type.size, record.size());

    EXPECT_EQ(kind_header(type, false), "ID, U, S, R, F, T, N\n");
    EXPECT_EQ(text_line(type, record, false),
              "-42, 18446744073709551615, -128, -0 nan inf, 0.1 1.67772e+07, a\tb, 65535\n");
    EXPECT_EQ(text_line(type, record, true),
              "-42, 18446744073709551615, -128, -0 nan inf, 0.1 1.67772e+07, a?b, 65535\n");

    // CSV gives each array element a column of its own, numbered from 0, after the two leading
    // columns; the report's header names an array once.
    EXPECT_EQ(kind_csv_header(type), "domain,kind,ID,U,S,R_0,R_1,R_2,F_0,F_1,T,N\n");
    EXPECT_EQ(csv_line(type, record, false),
              "-42,18446744073709551615,-128,-0.0,nan,inf,0.1,16777216.0,a\tb,65535\n");
    EXPECT_EQ(csv_line(type, record, true),
              "-42,18446744073709551615,-128,-0.0,nan,inf,0.1,16777216.0,a?b,65535\n");

    // Arrays stay together in brackets, and NaN and Infinity are written as bare words. The text
    // closes the object but does not open it.
    EXPECT_EQ(json_line(type, record),
              "\"ID\":-42,\"U\":18446744073709551615,\"S\":-128,\"R\":[-0.0,NaN,Infinity],"
              "\"F\":[0.1,16777216.0],\"T\":\"a\\u0009b\",\"N\":65535}\n");
}

TEST(RecordText, NamesFromTheFileAreQuotedEscapedAndShownSafely) {
    // The second field is named A,"B and the third starts with an escape byte, so the names need
    // quoting in CSV and escaping in JSON.
    record_type type = type_of("K:i4 A,\"B:f8[2] \x1b[1m:s2");
    std::vector<unsigned char> record(type.size, 0);
    // The comma and the quote force quotes around the name, with the inner quote doubled, and the
    // element number goes inside them. The escape byte passes into CSV unchanged.
    EXPECT_EQ(kind_csv_header(type), "domain,kind,K,\"A,\"\"B_0\",\"A,\"\"B_1\",\x1b[1m\n");
    EXPECT_EQ(kind_header(type, true), "K, A,\"B, ?[1m\n");
    EXPECT_EQ(kind_header(type, false), "K, A,\"B, \x1b[1m\n");
    EXPECT_EQ(json_line(type, record),
              "\"K\":0,\"A,\\\"B\":[0.0,0.0],\"\\u001b[1m\":\"\"}\n");
}

TEST(RecordText, AFourByteRealInTheShortestTextThatGivesItBack) {
    record_type type = type_of("K:i1 F:f4");
    struct real_case {
        float value;
        const char* json;
        const char* report;
    };
    const real_case cases[] = {
        {0.1f, "0.1", "0.1"},
        {1.0f / 3.0f, "0.33333334", "0.333333"},
        {-0.0f, "-0.0", "-0"},
        {100.0f, "100.0", "100"},
        {123456789.0f, "123456792.0", "1.23457e+08"},
        {3.4028235e38f, "3.4028235e+38", "3.40282e+38"},
        {1e-45f, "1e-45", "1.4013e-45"},
        {-1.17549435e-38f, "-1.1754944e-38", "-1.17549e-38"},
        {std::numeric_limits<float>::infinity(), "Infinity", "inf"},
        {-std::numeric_limits<float>::infinity(), "-Infinity", "-inf"},
    };
    std::vector<unsigned char> record(type.size, 0);
    for (const real_case& c : cases) {
        SCOPED_TRACE(c.json);
        // F follows the one-byte key, hence offset 1.
        put(record, 1, c.value);
        EXPECT_EQ(json_line(type, record), std::string("\"K\":0,\"F\":") + c.json + "}\n");
        EXPECT_EQ(text_line(type, record, false), std::string("0, ") + c.report + "\n");
    }

    // Every text reads back as the same float, over bit patterns of every
    // magnitude.
    std::uint32_t bits = 0x9e3779b9u;
    for (int i = 0; i < 200000; ++i) {
        // Arithmetic modulo 2^32 from a fixed start, so every run tests the same floats and a
        // failure can be repeated.
        bits = bits * 1664525u + 1013904223u;
        float v;
        std::memcpy(&v, &bits, 4);
        // Infinities and NaNs are written as words, without the point or exponent that the check
        // below asks for.
        if (!std::isfinite(v)) continue;
        put(record, 1, v);
        std::string line = csv_line(type, record, false);
        // Cuts the key's "0," in front and the newline behind: "0,0.1\n" has 6 characters, and the
        // 3 from index 2 are "0.1".
        std::string number = line.substr(2, line.size() - 3);
        ASSERT_TRUE(number.find_first_of(".e") != std::string::npos) << number;
        float back = std::strtof(number.c_str(), nullptr);
        // Compares bits, not values, so a lost sign on -0.0 would be noticed.
        ASSERT_EQ(std::memcmp(&back, &v, 4), 0) << number;
    }
}

TEST(RecordText, IntegersOfEveryWidthAndSign) {
    record_type type = type_of("A:i1 B:u1 C:i2 D:u2 E:i4 F:u4 G:i8 H:u8");
    std::vector<unsigned char> record(type.size, 0);
    // Signed fields get their minimum and unsigned ones their maximum, so a wrong width or
    // signedness changes the printed number.
    put(record, 0, std::numeric_limits<std::int8_t>::min());
    put(record, 1, std::numeric_limits<std::uint8_t>::max());
    put(record, 2, std::numeric_limits<std::int16_t>::min());
    put(record, 4, std::numeric_limits<std::uint16_t>::max());
    put(record, 6, std::numeric_limits<std::int32_t>::min());
    put(record, 10, std::numeric_limits<std::uint32_t>::max());
    put(record, 14, std::numeric_limits<std::int64_t>::min());
    put(record, 22, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(text_line(type, record, false),
              "-128, 255, -32768, 65535, -2147483648, 4294967295, -9223372036854775808, "
              "18446744073709551615\n");
    EXPECT_EQ(csv_line(type, record, false),
              "-128,255,-32768,65535,-2147483648,4294967295,-9223372036854775808,"
              "18446744073709551615\n");
}

TEST(RecordText, TheLongestValuesStayWithinTheLineBounds) {
    record_type type = type_of("K:i8 T:s16[3] R:f8[4] F:f4[4] U:u8[2]");
    std::vector<unsigned char> record(type.size, 0);
    put(record, 0, std::numeric_limits<std::int64_t>::min());
    // One string for each way of growing: quotes are doubled in CSV and escaped in JSON, control
    // bytes take a six-character escape in JSON, and 0xff is not valid UTF-8.
    std::memset(&record[8], '"', 16);
    std::memset(&record[24], '\x01', 16);
    std::memset(&record[40], 0xff, 16);
    // Seventeen digits, a sign and a three-digit exponent: 24 characters for one real.
    for (int i = 0; i < 4; ++i) put(record, 56 + 8 * i, -2.2250738585072014e-308);
    for (int i = 0; i < 4; ++i) put(record, 88 + 4 * i, -1.17549435e-38f);
    put(record, 104, std::numeric_limits<std::uint64_t>::max());
    put(record, 112, std::numeric_limits<std::uint64_t>::max());
    // The helpers check each length against its bound.
    text_line(type, record, true);
    csv_line(type, record, true);
    json_line(type, record);
}

}  // namespace
