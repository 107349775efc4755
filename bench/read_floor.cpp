// The floors the benchmark holds resquery against.
//
//   read_floor FILE DOMAIN RESULT_NAME IDS
//       Only the HDF5 reads of a query: open the file, read the whole index,
//       lower-bound the domain, read the domain's rows in one H5Dread, find
//       each requested ID. Prints nothing.
//   read_floor --format FILE DOMAIN RESULT_NAME IDS
//       The same reads, then the report formatted with std::to_chars (general
//       format, 6 digits) and written with write(2): the least any tool can
//       do to print the report. Its output is the report resquery prints, so
//       the benchmark can compare the bytes.
//
// RESULT_NAME is a canonical name such as NODAL/DISPLACEMENT. Formatting
// knows NODAL/DISPLACEMENT and ELEMENTAL/STRESS/QUAD_CN. IDS are numbers
// and first:last ranges separated by spaces. No checks beyond what a crash
// would need: the benchmark only runs it on files it wrote itself.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <hdf5.h>
#include <unistd.h>

namespace {

struct index_row {
    std::int64_t domain, offset, count;
};

struct displacement {
    std::int64_t id;
    double values[6];
    std::int64_t domain;
};

struct quad_cn {
    std::int64_t eid;
    char term[8];
    std::int64_t grid[5];
    double values[8][5];
    std::int64_t domain;
};

static_assert(sizeof(displacement) == 64, "displacement record");
static_assert(sizeof(quad_cn) == 384, "QUAD_CN record");

// Output through one buffer handed to write(2) in large pieces.
struct out_buffer {
    static const std::size_t capacity = 1 << 16;
    static const std::size_t room = 2048;  // longest line
    char data[capacity];
    std::size_t length = 0;

    char* line() {
        if (length > capacity - room) flush();
        return data + length;
    }
    void end(char* p) { length = static_cast<std::size_t>(p - data); }
    void flush() {
        std::size_t done = 0;
        while (done < length) {
            ssize_t n = ::write(1, data + done, length - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        length = 0;
    }
};

inline char* put_g(char* p, double v) {
    return std::to_chars(p, p + 32, v, std::chars_format::general, 6).ptr;
}

inline char* put_i(char* p, std::int64_t v) { return std::to_chars(p, p + 24, v).ptr; }

inline char* put_s(char* p, const char* s) {
    std::size_t n = std::strlen(s);
    std::memcpy(p, s, n);
    return p + n;
}

char* format(char* p, const displacement& r) {
    p = put_i(p, r.id);
    p = put_s(p, ", ");
    for (int k = 0; k < 6; ++k) {
        p = put_g(p, r.values[k]);
        if (k < 5) p = put_s(p, k == 2 ? "  " : " ");
    }
    p = put_s(p, ", ");
    p = put_i(p, r.domain);
    *p++ = '\n';
    return p;
}

char* format(char* p, const quad_cn& r) {
    p = put_i(p, r.eid);
    p = put_s(p, ", ");
    std::size_t term = strnlen(r.term, sizeof r.term);
    std::memcpy(p, r.term, term);
    p += term;
    p = put_s(p, ", ");
    for (int k = 0; k < 5; ++k) {
        if (k > 0) *p++ = ' ';
        p = put_i(p, r.grid[k]);
    }
    p = put_s(p, ", ");
    // Separators after each group of five values.
    static const char* const after[8] = {",  ", ", ", ", ", ",", ",  ", ", ", ", ", ","};
    for (int g = 0; g < 8; ++g) {
        for (int k = 0; k < 5; ++k) {
            if (k > 0) *p++ = ' ';
            p = put_g(p, r.values[g][k]);
        }
        p = put_s(p, after[g]);
    }
    p = put_i(p, r.domain);
    *p++ = '\n';
    return p;
}

struct span {
    std::int64_t first, last;
};

std::vector<span> parse_ids(const char* text) {
    std::vector<span> spans;
    const char* p = text;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        char* end = nullptr;
        long long first = std::strtoll(p, &end, 10);
        long long last = first;
        if (*end == ':') last = std::strtoll(end + 1, &end, 10);
        spans.push_back({first, last});
        p = end;
        while (*p && *p != ' ') ++p;
    }
    return spans;
}

template <class R>
std::size_t lower_bound(const R* rows, std::size_t n, std::int64_t key) {
    std::size_t first = 0, len = n;
    while (len > 0) {
        std::size_t half = len / 2;
        if (*reinterpret_cast<const std::int64_t*>(&rows[first + half]) < key) {
            first += half + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    return first;
}

inline std::int64_t key_of(const char* record) {
    std::int64_t k;
    std::memcpy(&k, record, sizeof k);
    return k;
}

// Finds every requested ID among the rows, walking forward through a range;
// formats the lines found when `out` is set. Returns how many were found.
template <class R>
std::size_t answer(const R* rows, std::size_t n, const std::vector<span>& spans, out_buffer* out) {
    std::size_t found = 0;
    for (const span& s : spans) {
        std::size_t i = lower_bound(rows, n, s.first);
        for (std::int64_t id = s.first; id <= s.last; ++id) {
            while (i < n && key_of(reinterpret_cast<const char*>(&rows[i])) < id) ++i;
            if (i < n && key_of(reinterpret_cast<const char*>(&rows[i])) == id) {
                ++found;
                if (out) out->end(format(out->line(), rows[i]));
            }
        }
    }
    return found;
}

// Only the lookups, for record kinds the formatter does not know.
std::size_t answer_raw(const char* rows, std::size_t size, std::size_t n,
                       const std::vector<span>& spans) {
    std::size_t found = 0;
    for (const span& s : spans) {
        std::size_t first = 0, len = n;
        while (len > 0) {
            std::size_t half = len / 2;
            if (key_of(rows + (first + half) * size) < s.first) {
                first += half + 1;
                len -= half + 1;
            } else {
                len = half;
            }
        }
        std::size_t i = first;
        for (std::int64_t id = s.first; id <= s.last; ++id) {
            while (i < n && key_of(rows + i * size) < id) ++i;
            if (i < n && key_of(rows + i * size) == id) ++found;
        }
    }
    return found;
}

}  // namespace

int main(int argc, char** argv) {
    bool do_format = argc > 1 && std::strcmp(argv[1], "--format") == 0;
    int a = do_format ? 2 : 1;
    if (argc - a != 4) {
        std::fprintf(stderr, "usage: read_floor [--format] FILE DOMAIN RESULT_NAME IDS\n");
        return 2;
    }
    const char* path = argv[a];
    std::int64_t domain = std::strtoll(argv[a + 1], nullptr, 10);
    std::string name = argv[a + 2];
    std::vector<span> spans = parse_ids(argv[a + 3]);

    hid_t file = H5Fopen(path, H5F_ACC_RDONLY, H5P_DEFAULT);
    if (file < 0) return 1;

    // The index, whole, as three native 64-bit integers per row.
    hid_t index = H5Dopen2(file, ("/INDEX/KORVELD/RESULT/" + name).c_str(), H5P_DEFAULT);
    if (index < 0) return 1;
    hid_t index_type = H5Tcreate(H5T_COMPOUND, sizeof(index_row));
    H5Tinsert(index_type, "DOMAIN_ID", offsetof(index_row, domain), H5T_NATIVE_INT64);
    H5Tinsert(index_type, "ROW_OFFSET", offsetof(index_row, offset), H5T_NATIVE_INT64);
    H5Tinsert(index_type, "ROW_COUNT", offsetof(index_row, count), H5T_NATIVE_INT64);
    hid_t index_space = H5Dget_space(index);
    hsize_t index_rows = 0;
    H5Sget_simple_extent_dims(index_space, &index_rows, nullptr);
    std::vector<index_row> entries(index_rows);
    if (H5Dread(index, index_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, entries.data()) < 0) return 1;
    H5Sclose(index_space);
    H5Tclose(index_type);
    H5Dclose(index);

    std::size_t at = lower_bound(entries.data(), entries.size(), domain);
    if (at == entries.size() || entries[at].domain != domain) return 1;
    hsize_t offset = static_cast<hsize_t>(entries[at].offset);
    hsize_t count = static_cast<hsize_t>(entries[at].count);

    // The domain's rows in one read, in the stored (native) record type.
    hid_t dataset = H5Dopen2(file, ("/KORVELD/RESULT/" + name).c_str(), H5P_DEFAULT);
    if (dataset < 0) return 1;
    hid_t type = H5Dget_type(dataset);
    std::size_t size = H5Tget_size(type);
    hid_t space = H5Dget_space(dataset);
    H5Sselect_hyperslab(space, H5S_SELECT_SET, &offset, nullptr, &count, nullptr);
    hid_t memory = H5Screate_simple(1, &count, nullptr);
    char* rows = static_cast<char*>(std::malloc(static_cast<std::size_t>(count) * size));
    if (rows == nullptr) return 1;
    if (H5Dread(dataset, type, memory, space, H5P_DEFAULT, rows) < 0) return 1;
    H5Sclose(memory);
    H5Sclose(space);
    H5Tclose(type);
    H5Dclose(dataset);
    H5Fclose(file);

    std::size_t n = static_cast<std::size_t>(count);
    if (!do_format) {
        std::size_t found = answer_raw(rows, size, n, spans);
        std::free(rows);
        return found > 0 ? 0 : 3;
    }

    static out_buffer out;
    char* p = out.line();
    p = put_s(p, "Row range of domain ");
    p = put_i(p, domain);
    p = put_s(p, ",  ");
    p = put_i(p, static_cast<std::int64_t>(offset) + 1);
    *p++ = ' ';
    p = put_i(p, static_cast<std::int64_t>(offset + count));
    *p++ = '\n';
    out.end(p);
    if (name == "NODAL/DISPLACEMENT" && size == sizeof(displacement)) {
        out.end(put_s(out.line(), "ID, VALUES, DOMAIN\n"));
        answer(reinterpret_cast<const displacement*>(rows), n, spans, &out);
    } else if (name == "ELEMENTAL/STRESS/QUAD_CN" && size == sizeof(quad_cn)) {
        out.end(put_s(out.line(),
                      "EID, TERM, GRID, FID1, X1, Y1, TXY1, FID2, X2, Y2, TXY2, DOMAIN_ID\n"));
        answer(reinterpret_cast<const quad_cn*>(rows), n, spans, &out);
    } else {
        std::fprintf(stderr, "read_floor: cannot format %s\n", name.c_str());
        return 2;
    }
    out.flush();
    std::free(rows);
    return 0;
}
