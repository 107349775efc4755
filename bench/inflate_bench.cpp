// Inflate speed: one 768 KiB chunk (2,048 QUAD_CN records) inflated by zlib
// and by libdeflate, and the read of workload (d)'s domain (100k rows of a
// chunked + deflate displacement file) through the library's H5Dread and
// through inflate_rows. Runs alternate; prints medians and the median ratio.
//
//   inflate_bench [WORK_DIR] [ROUNDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zlib.h>

#include "file_access/record_source.h"
#include "fixture_writer.h"
#include "inflate/fast_inflate.h"
#include "records/records.h"

using namespace resquery;

namespace {

// The steady clock never steps back, but its epoch is arbitrary, so only the difference of two
// calls means anything.
double now_ms() {
    return std::chrono::duration<double, std::milli>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Takes a copy, so sorting leaves the caller's rounds in order. The vector must not be empty; 41
// rounds give index 20, the middle one, and an even count gives the upper of the two middle
// values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void print_pair(const char* what, const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> ratio;
    for (std::size_t i = 0; i < a.size(); ++i) ratio.push_back(b[i] / a[i]);
    std::printf("%-44s zlib %8.3f ms   libdeflate %8.3f ms   ratio %.2f (%zu rounds)\n", what,
                median(a), median(b), median(ratio), a.size());
}

int chunk_bench(int rounds) {
    std::vector<quad_cn_stress_record> rows(2048);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = fixture::make_record<quad_cn_stress_record>(static_cast<entity_id>(i) + 1, 3);
    const std::size_t bytes = rows.size() * sizeof rows[0];
    // Goes in as the worst-case capacity and comes back from compress2 as the stream's real
    // length, which both inflaters are then given.
    uLongf packed_size = compressBound(static_cast<uLong>(bytes));
    std::vector<unsigned char> packed(packed_size), out(bytes);
    if (compress2(packed.data(), &packed_size, reinterpret_cast<const Bytef*>(rows.data()),
                  static_cast<uLong>(bytes), 1) != Z_OK)
        return -1;
    // Allocated once and reused, so its setup stays out of the timed rounds.
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::vector<double> zlib_ms, fast_ms;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now_ms();
        // uncompress takes the room in n and overwrites it with the length produced, so it is set
        // anew each round.
        uLongf n = static_cast<uLongf>(bytes);
        if (uncompress(out.data(), &n, packed.data(), packed_size) != Z_OK || n != bytes) return -1;
        double t1 = now_ms();
        // With a place to store the length, libdeflate accepts output shorter than the buffer,
        // hence the comparison of m with bytes.
        std::size_t m = 0;
        if (libdeflate_zlib_decompress(d, packed.data(), packed_size, out.data(), bytes, &m) !=
                LIBDEFLATE_SUCCESS ||
            m != bytes)
            return -1;
        double t2 = now_ms();
        zlib_ms.push_back(t1 - t0);
        fast_ms.push_back(t2 - t1);
    }
    libdeflate_free_decompressor(d);
    char what[100];
    std::snprintf(what, sizeof what, "one %zu KiB chunk (%lu bytes deflated, level 1)",
                  bytes / 1024, static_cast<unsigned long>(packed_size));
    print_pair(what, zlib_ms, fast_ms);
    return 0;
}

int domain_bench(const std::string& dir, int rounds) {
    const std::string path = dir + "/inflate_bench_d.h5";
    const std::string name = "NODAL/DISPLACEMENT";
    {
        // The inner scope ends the writing handle before the timed loop opens the same path.
        file_handle file = fixture::create_file(path);
        std::vector<fixture::domain_rows> domains = {{1, 1, 100000}, {2, 1, 100000}, {3, 1, 100000}};
        if (fixture::write_result(file.get(), name, record_traits<displacement_record>::layout,
                                  domains, fixture::storage::chunked_deflate) != 0)
            return -1;
    }
    const record_layout& layout = record_traits<displacement_record>::layout;
    std::vector<double> library_ms, fast_ms;
    std::vector<unsigned char> rows(100000 * layout.size);
    inflate_counts before = fast_inflate_counts();
    for (int r = 0; r < rounds; ++r) {
        // Both ways run in every round, which keeps the two vectors paired for print_pair.
        for (int which = 0; which < 2; ++which) {
            double t0 = now_ms();
            file_handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
            dataset_handle dataset(H5Dopen2(file.get(), fixture::result_path(name).c_str(), H5P_DEFAULT));
            // The library's own reads and zlib filter, or the tool's inflating.
            block_cache cache;
            record_source source;
            int status = -1;
            // Start 100000 and count 100000 pick the middle one of the three domains, rows 100000
            // to 199999.
            if (open_record_source(dataset.get(), layout, source, cache, which == 1).ok())
                status = read_source_rows(source, 100000, 100000, rows.data()).ok() ? 0 : -1;
            // Closed by hand, dataset before file, so that closing falls inside the measured time.
            dataset.reset();
            file.reset();
            double t1 = now_ms();
            if (status != 0) return -1;
            (which == 0 ? library_ms : fast_ms).push_back(t1 - t0);
        }
    }
    inflate_counts after = fast_inflate_counts();
    print_pair("workload d's domain: open, read 100k rows", library_ms, fast_ms);
    // The tool inflates in one read per round, so the growth of the counter is divided by rounds.
    std::printf("   chunks inflated per read by the tool: %llu\n",
                static_cast<unsigned long long>((after.inflated - before.inflated) / rounds));
    std::remove(path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "/tmp";
    int rounds = argc > 2 ? std::atoi(argv[2]) : 41;
    // At least one round keeps median off an empty vector and the division by rounds off zero;
    // text that atoi cannot read gives 0 and ends up here too.
    if (rounds < 1) rounds = 1;
    if (chunk_bench(rounds * 5) != 0 || domain_bench(dir, rounds) != 0) {
        std::fprintf(stderr, "inflate_bench: failed\n");
        return 1;
    }
    return 0;
}
