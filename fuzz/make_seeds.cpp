// Writes the seed corpus of the query fuzz target: small valid result files
// made with the fixture writer, in both the oldest and the newest file
// format, contiguous and chunked, native and big-endian.
//
// usage: resquery-fuzz-seeds DIR
#include <cstdio>
#include <string>
#include <vector>

#include <hdf5.h>

#include "fixture_writer.h"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: resquery-fuzz-seeds DIR\n");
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
