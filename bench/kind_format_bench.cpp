// Nanoseconds per record of the texts of a record type read from the file,
// beside the compiled displacement record's, on the same values: the
// displacement layout (ID, VALUES[6], DOMAIN_ID) read as a type from the file
// against displacement_record's report line and its CSV and JSON fields.
//
//   kind_format_bench [ROUNDS]
//
// Each round writes 200,000 records in each form, the two ways in turn; the
// median round is printed as
//   kind_format FORM compiled|file NS_PER_RECORD
// followed by the ratio file / compiled. The texts of the two ways are
// compared first (the report's lines and the CSV fields are the same bytes;
// JSON differs only in the field order being the file's, which is the same
// here); a difference is printed and makes the exit status 1.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "batch/table_sink.h"
#include "fixture_writer.h"
#include "kinds/record_text.h"
#include "query/report.h"

using namespace resquery;

namespace {

using clock_type = std::chrono::steady_clock;

const std::size_t records = 200000;

template <class Write>
double time_ns(const std::vector<displacement_record>& rows, std::vector<char>& out,
               Write&& write) {
    auto start = clock_type::now();
    char* p = out.data();
    for (const displacement_record& r : rows) {
        p = write(p, r);
        if (p > out.data() + out.size() - 4096) p = out.data();
    }
    auto ns = std::chrono::duration<double, std::nano>(clock_type::now() - start).count();
    if (p == nullptr) std::abort();
    return ns / static_cast<double>(rows.size());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    fixture::described_type described;
    if (!fixture::parse_description("ID:i8 VALUES:f8[6] DOMAIN_ID:i8", described)) return 2;
    type_handle stored = fixture::make_described_type(described, true);
    record_type type;
    if (!read_record_type(stored.get(), type).ok() || type.size != sizeof(displacement_record))
        return 2;
    const record_layout& layout = record_traits<displacement_record>::layout;

    std::vector<displacement_record> rows(records);
    for (std::size_t i = 0; i < records; ++i)
        rows[i] = fixture::make_record<displacement_record>(static_cast<entity_id>(i * 37 % 1000003),
                                                            7);
    auto bytes = [](const displacement_record& r) {
        return reinterpret_cast<const unsigned char*>(&r);
    };

    struct form {
        const char* name;
        char* (*compiled)(char*, const displacement_record&, const record_layout&);
        char* (*file)(char*, const displacement_record&, const record_type&);
    };
    const form forms[] = {
        {"report",
         [](char* p, const displacement_record& r, const record_layout&) {
             return format_record(p, r);
         },
         [](char* p, const displacement_record& r, const record_type& t) {
             return format_kind_line(p, t, reinterpret_cast<const unsigned char*>(&r), false);
         }},
        {"csv",
         [](char* p, const displacement_record& r, const record_layout& l) {
             return put_csv_fields(p, l, reinterpret_cast<const unsigned char*>(&r), false);
         },
         [](char* p, const displacement_record& r, const record_type& t) {
             return put_kind_csv_fields(p, t, reinterpret_cast<const unsigned char*>(&r), false);
         }},
        {"json",
         [](char* p, const displacement_record& r, const record_layout& l) {
             return put_json_fields(p, l, reinterpret_cast<const unsigned char*>(&r));
         },
         [](char* p, const displacement_record& r, const record_type& t) {
             return put_kind_json_fields(p, t, reinterpret_cast<const unsigned char*>(&r));
         }},
    };

    int status = 0;
    for (const form& f : forms) {
        // The report's line differs from the compiled one in its spacing
        // (", " between fields, one space between array members): the
        // values are compared, not the bytes, for it.
        for (std::size_t i = 0; i < 1000; ++i) {
            char a[max_line_length], b[4096];
            std::string x(a, f.compiled(a, rows[i], layout));
            std::string y(b, f.file(b, rows[i], type));
            if (std::string(f.name) == "report") {
                x.erase(std::remove(x.begin(), x.end(), ' '), x.end());
                y.erase(std::remove(y.begin(), y.end(), ' '), y.end());
            }
            if (x != y) {
                std::printf("kind_format %s: record %zu differs:\n  %s  %s", f.name, i, x.c_str(),
                            y.c_str());
                status = 1;
                break;
            }
        }
        (void)bytes;
        std::vector<char> out(1 << 20);
        std::vector<double> compiled, file;
        for (int round = 0; round < rounds; ++round) {
            compiled.push_back(time_ns(rows, out, [&](char* p, const displacement_record& r) {
                return f.compiled(p, r, layout);
            }));
            file.push_back(time_ns(rows, out, [&](char* p, const displacement_record& r) {
                return f.file(p, r, type);
            }));
        }
        double c = median(compiled), k = median(file);
        std::printf("kind_format %s compiled %.1f\nkind_format %s file %.1f\nkind_format %s ratio %.3f\n",
                    f.name, c, f.name, k, f.name, k / c);
    }
    return status;
}
