// Writes the seed corpus of the query fuzz target: small valid result files
// made with the fixture writer, in both the oldest and the newest file
// format, contiguous and chunked, native and big-endian. With --chunk-index,
// the seeds of the chunk index fuzz target's descent instead: an index of two
// levels, intact and damaged (a node its own child, a child that leads back
// to the root, a chunk of 0xffffffff bytes, a chunk at 2^64 - 16), and
// whole small files with the address of a chunked dataset's object header
// (versions 1 and 2), for the reading of its layout message.
//
// usage: resquery-fuzz-seeds [--chunk-index] DIR
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <hdf5.h>

#include "fixture_writer.h"
#include "file_access/chunk_index.h"
#include "records/result_kinds.h"

namespace {

using fixture::byte_order;
using fixture::storage;

struct seed {
    const char* name;
    bool newest_format;
    storage s;
    byte_order order;
    std::vector<int> kinds;  // indexes into the table of result kinds
};

resquery::file_handle create(const std::string& path, bool newest_format) {
    resquery::plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
    if (!fapl.valid()) return resquery::file_handle();
    if (newest_format && H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_LATEST, H5F_LIBVER_LATEST) < 0)
        return resquery::file_handle();
    return resquery::file_handle(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()));
}

int write_seed(const std::string& dir, const seed& s) {
    std::string path = dir + "/" + s.name + ".h5";
    resquery::file_handle file = create(path, s.newest_format);
    if (!file.valid()) return -1;
    fixture::tuning t;
    t.chunk_rows = 2;
    for (int k : s.kinds) {
        const resquery::result_kind_info& kind = resquery::result_kinds[k];
        if (fixture::write_result(file.get(), kind.canonical_name, *kind.layout,
                                  {{1, 1, 3}, {2, 2, 2}, {3, 1, 2, 2}}, s.s, true, s.order, t) != 0)
            return -1;
    }
    return file.reset() < 0 ? -1 : 0;
}

// A node of the chunk index fuzz target's files: 176 bytes (8-byte
// addresses, room for four entries); entry i begins at rows[i], at
// children[i], the last key at `end`.
void put(std::string& out, std::uint64_t at, std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) out[at + i] = static_cast<char>(v >> (8 * i));
}

void put_node(std::string& file, std::uint64_t at, unsigned level,
              const std::vector<std::uint64_t>& rows, const std::vector<std::uint64_t>& children,
              std::uint64_t end) {
    std::memcpy(&file[at], "TREE\001", 5);
    put(file, at + 5, level, 1);
    put(file, at + 6, rows.size(), 2);
    put(file, at + 8, ~std::uint64_t{0}, 8);
    put(file, at + 16, ~std::uint64_t{0}, 8);
    std::uint64_t p = at + 24;
    for (std::size_t i = 0; i < rows.size(); ++i, p += 32) {
        put(file, p, 20, 4);  // stored bytes
        put(file, p + 8, rows[i], 8);
        put(file, p + 24, children[i], 8);
    }
    put(file, p + 8, end, 8);
    put(file, p + 16, 48, 8);
}

// A small file of a chunked result dataset, as the fuzz target's header
// input: 0xe0, the address of the dataset's object header (4 bytes, least
// significant first), the file's bytes.
bool write_header_seed(const std::string& dir, const char* name, bool headers_v2) {
    const std::string h5 = dir + "/" + name + ".h5";
    const resquery::result_kind_info& kind = resquery::result_kinds[1];
    {
        // Headers of version 2 in the format of 1.8, whose chunked datasets
        // still have the B-tree index (newer formats index them otherwise).
        resquery::plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
        if (!fapl.valid() ||
            (headers_v2 && H5Pset_libver_bounds(fapl.get(), H5F_LIBVER_V18, H5F_LIBVER_V18) < 0))
            return false;
        resquery::file_handle file(H5Fcreate(h5.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()));
        if (!file.valid()) return false;
        fixture::tuning t;
        t.chunk_rows = 2;
        if (fixture::write_result(file.get(), kind.canonical_name, *kind.layout,
                                  {{1, 1, 3}, {2, 2, 2}}, storage::chunked_deflate, true,
                                  byte_order::native, t) != 0 ||
            file.reset() < 0)
            return false;
    }
    std::uint64_t header = 0;
    {
        resquery::file_handle file(H5Fopen(h5.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        resquery::dataset_handle dataset(
            file.valid() ? H5Dopen2(file.get(), (std::string("/KORVELD/RESULT/") + kind.canonical_name).c_str(),
                                    H5P_DEFAULT)
                         : -1);
        if (!dataset.valid() || !resquery::object_header_address(dataset.get(), header) ||
            header > 0xffffffffu)
            return false;
    }
    std::FILE* in = std::fopen(h5.c_str(), "rb");
    if (in == nullptr) return false;
    std::string bytes;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.append(buffer, got);
    std::fclose(in);
    std::remove(h5.c_str());
    // The seed is worth its bytes only when its root is found.
    resquery::byte_source source;
    source.memory = reinterpret_cast<const unsigned char*>(bytes.data());
    source.size = bytes.size();
    resquery::chunk_index_shape shape;
    if (!resquery::find_chunk_index_root(source, header, 8, 8, 0, shape)) return false;
    std::string seed(1, '\xe0');
    for (unsigned i = 0; i < 4; ++i) seed += static_cast<char>(header >> (8 * i));
    seed += bytes;
    std::FILE* out = std::fopen((dir + "/" + name).c_str(), "wb");
    if (out == nullptr) return false;
    const bool ok = std::fwrite(seed.data(), 1, seed.size(), out) == seed.size();
    return std::fclose(out) == 0 && ok;
}

int write_chunk_index_seeds(const std::string& dir) {
    if (!write_header_seed(dir, "header-v1", false) || !write_header_seed(dir, "header-v2", true))
        return -1;
    // The root at 0 over two leaves at 176 and 352; the chunks after them.
    std::string intact(528 + 4 * 20, '\0');
    put_node(intact, 0, 1, {0, 8}, {176, 352}, 12);
    put_node(intact, 176, 0, {0, 4}, {528, 548}, 4);
    put_node(intact, 352, 0, {8, 12}, {568, 588}, 12);
    struct seed {
        const char* name;
        std::uint64_t at;  // where a field is changed
        std::uint64_t value;
        unsigned bytes;
    };
    const seed seeds[] = {
        {"index-intact", 0, 0, 0},
        {"index-self-child", 24 + 24, 0, 8},
        {"index-huge-chunk", 176 + 24, 0xffffffffu, 4},
        {"index-wrapping-chunk", 176 + 24 + 24, ~std::uint64_t{0} - 15, 8},
    };
    auto write = [&](const std::string& name, const std::string& file) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
        if (f == nullptr) return false;
        const bool ok = std::fputc(0xf0, f) != EOF &&
                        std::fwrite(file.data(), 1, file.size(), f) == file.size();
        return std::fclose(f) == 0 && ok;
    };
    for (const seed& s : seeds) {
        std::string file = intact;
        if (s.bytes > 0) put(file, s.at, s.value, s.bytes);
        if (!write(s.name, file)) return -1;
    }
    // The first leaf at the root's level, its first child the root.
    std::string back = intact;
    put(back, 176 + 5, 1, 1);
    put(back, 176 + 24 + 24, 0, 8);
    return write("index-child-to-root", back) ? 0 : -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--chunk-index") {
        if (write_chunk_index_seeds(argv[2]) == 0) return 0;
        std::fprintf(stderr, "resquery-fuzz-seeds: cannot write the chunk index seeds\n");
        return 1;
    }
    if (argc != 2) {
        std::fprintf(stderr, "usage: resquery-fuzz-seeds [--chunk-index] DIR\n");
        return 2;
    }
    const seed seeds[] = {
        {"all-contiguous", false, storage::contiguous, byte_order::native, {0, 1, 2, 3}},
        {"all-chunked", false, storage::chunked_deflate, byte_order::native, {0, 1, 2, 3}},
        {"all-newest-format", true, storage::contiguous, byte_order::native, {0, 1, 2, 3}},
        {"displacement", false, storage::contiguous, byte_order::native, {1}},
        {"cplx-big-endian", false, storage::contiguous, byte_order::big, {0}},
        {"quad-cn-chunked", false, storage::chunked_deflate, byte_order::native, {2}},
        {"quad4-newest-chunked", true, storage::chunked_deflate, byte_order::big, {3}},
    };
    for (const seed& s : seeds)
        if (write_seed(argv[1], s) != 0) {
            std::fprintf(stderr, "resquery-fuzz-seeds: cannot write %s\n", s.name);
            return 1;
        }
    return 0;
}
