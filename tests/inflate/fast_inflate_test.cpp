/*
 * Compares two ways of reading chunked datasets: the tool's own inflating, and the HDF5 library's
 * reads with its zlib filter, which serve as the reference. Both run through `read_rows_of`, which
 * returns status, bytes, captured error report and the number of chunks the tool inflated. The
 * first test demands equal bytes over many chunk shapes and layouts, the next two plant chosen
 * byte streams directly in a chunk, and the last checks which filter pipelines the tool takes on
 * itself. Files are written and closed first, then reopened by name for reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "file_access/record_source.h"
#include "fixture_writer.h"
#include "inflate/fast_inflate.h"
#include "records/records.h"
#include "test_support.h"

using namespace resquery;
using testing_support::temp_dir;

namespace {

// What one read gave. The status stays -1 until a read succeeds, so a file, dataset or source that
// cannot be opened counts as a failure with no bytes.
struct read_back {
    int status = -1;
    std::vector<unsigned char> bytes;
    std::string err;  // the library's error report
    std::uint64_t inflated = 0;  // chunks the tool inflated itself
};

// Collects what the library's automatic error printer prints, in place of
// standard error.
herr_t collect_errors(hid_t stack, void* text) {
    // H5Eprint2 prints only to a FILE, so the report goes through a temporary file, which
    // disappears when closed. The text is appended, so several reports during one read are all
    // kept.
    std::FILE* f = std::tmpfile();
    // A negative value is how an HDF5 callback reports failure.
    if (f == nullptr) return -1;
    H5Eprint2(stack, f);
    *static_cast<std::string*>(text) += testing_support::stream_contents(f);
    std::fclose(f);
    return 0;
}

// Rows [start, start + count) of `path`, read through a record source with
// the tool's own inflating (fast) or with everything left to the library's
// reads and its zlib filter, into native records.
// With `once`, the read is marked as one whose rows are not asked for again,
// as a query's read of a whole domain is.
read_back read_rows_of(bool fast, const std::string& file_name, const std::string& path,
                       const record_layout& layout, hsize_t start, hsize_t count,
                       bool once = false) {
    // The error handler is a setting of the library and not of this call, so the old one is saved
    // here and put back before returning.
    read_back r;
    H5E_auto2_t saved = nullptr;
    void* saved_data = nullptr;
    H5Eget_auto2(H5E_DEFAULT, &saved, &saved_data);
    H5Eset_auto2(H5E_DEFAULT, collect_errors, &r.err);
    {
        // The inner block closes source, dataset and file while the collecting handler is still
        // installed, so that errors raised on closing land in `err` as well.
        file_handle file(H5Fopen(file_name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
        dataset_handle dataset(H5Dopen2(file.get(), path.c_str(), H5P_DEFAULT));
        // Declared before the source that is opened with it, so it is destroyed after that source.
        block_cache cache;
        record_source source;
        if (dataset.valid() && open_record_source(dataset.get(), layout, source, cache, fast).ok()) {
            hsize_t n = 0;
            // Cuts the count to the rows that exist, so that the buffer below is sized by `n` and
            // not by what the caller asked for.
            if (clip_rows(source, start, count, n).ok()) {
                r.bytes.resize(n * layout.size);
                r.status = read_source_rows(source, start, n, r.bytes.data(),
                                            once ? read_use::once : read_use::again)
                                   .ok()
                               ? 0
                               : -1;
                // A failed read may have filled part of the buffer. Dropping it keeps half-read
                // rows from being compared.
                if (r.status != 0) r.bytes.clear();
                // The chunk count exists only for a source that reads chunks itself. For other
                // kinds `inflated` stays 0, which the pipeline test relies on.
                if (source.kind == reader_kind::chunks)
                    r.inflated = chunks_of(source).chunks_inflated;
            }
        }
    }
    // Must come before the return: the installed handler points at r.err, a local of this call,
    // and a later error would write through a dead pointer.
    H5Eset_auto2(H5E_DEFAULT, saved, saved_data);
    return r;
}

// One shape of test dataset: rows in a chunk, deflate level and total rows.
struct chunking {
    hsize_t chunk_rows;
    unsigned level;
    std::size_t rows;
};

template <class R>
void expect_same_records(const temp_dir& dir, const chunking& c, fixture::byte_order order,
                         bool compressible) {
    // Writes one file and reads it over several ranges, comparing the tool's inflating with the
    // library. Random records give streams that hardly shrink, while the regular ones made when
    // `compressible` is set give long repeats, so different parts of the inflating code are used.
    const record_layout& layout = record_traits<R>::layout;
    std::vector<R> rows = testing_support::random_records<R>(c.rows, c.rows * 31 + c.level);
    if (compressible)
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = fixture::make_record<R>(static_cast<entity_id>(i) * 3 - 50, 7);
    std::string file_name = dir.file("same.h5");
    {
        // The block closes the file before `read_rows_of` opens it again by name.
        file_handle file = fixture::create_file(file_name);
        fixture::tuning t;
        t.chunk_rows = c.chunk_rows;
        t.deflate_level = c.level;
        ASSERT_EQ(fixture::write_dataset(file.get(), "/data", layout, rows.data(), rows.size(),
                                         fixture::storage::chunked_deflate, order, t),
                  0);
    }
    const hsize_t n = c.rows;
    const hsize_t k = c.chunk_rows;
    // The whole dataset; from inside the first chunk to inside the last; one
    // chunk exactly; the last row alone (in the edge chunk); nothing; more
    // than a chunk, ending in the first third of the next one.
    const hsize_t into_next = n > k + k / 4 ? k + k / 4 : n;
    // For 64-row chunks and 1000 rows, into_next is 80 and the ranges are 0+1000, 32+967, 64+64,
    // 999+1, 500+0, 0+80 and 32+48. The subtractions are unsigned and rely on the dataset holding
    // at least one full chunk, as all cases of the calling test do.
    const hsize_t ranges[][2] = {
        {0, n}, {k / 2, n - k / 2 - (n > k ? 1 : 0)}, {n > k ? k : 0, n > k ? k : n}, {n - 1, 1},
        {n / 2, 0}, {0, into_next}, {k / 2, into_next - k / 2},
    };
    for (const auto& range : ranges)
    for (bool once : {false, true}) {
        std::string what = std::string(layout.type_name) + " chunk " + std::to_string(k) +
                           " level " + std::to_string(c.level) + " rows " + std::to_string(n) +
                           (order == fixture::byte_order::big ? " big-endian" : "") +
                           (compressible ? " compressible" : " random") + " range " +
                           std::to_string(range[0]) + "+" + std::to_string(range[1]) +
                           (once ? " once" : "");
        // The library's read comes first and must itself succeed with the full number of bytes.
        // Otherwise two equally failed reads could pass as equal.
        read_back library = read_rows_of(false, file_name, "/data", layout, range[0], range[1]);
        ASSERT_EQ(library.status, 0) << what << library.err;
        ASSERT_EQ(library.bytes.size(), range[1] * sizeof(R)) << what;
        // Only this read gets `once`. The flag may change how much of the last chunk is inflated,
        // but not the rows returned.
        read_back fast =
            read_rows_of(true, file_name, "/data", layout, range[0], range[1], once);
        ASSERT_EQ(fast.status, 0) << what << fast.err;
        EXPECT_EQ(fast.err, "") << what;
        EXPECT_TRUE(fast.bytes == library.bytes) << what;
        // Compares with the rows as written, so that an error common to both readers would show.
        // For big-endian files the library's read is the only reference. An empty result is left
        // out because its data pointer may be null, which memcmp does not allow.
        if (order != fixture::byte_order::big && !fast.bytes.empty()) {
            EXPECT_EQ(std::memcmp(fast.bytes.data(), rows.data() + range[0], fast.bytes.size()), 0)
                << what;
        }
    }
}

// Six shapes, two byte orders, two kinds of data and five layouts give 120 files, each read over
// seven ranges with and without `once`. They all use the same file name, one after the other.
TEST(InflateRows, ReadsTheSameRecordsAsTheLibrary) {
    temp_dir dir;
    // Chunks of one row, edge chunks of one and of many rows, one chunk
    // holding every row; the fastest, the default and the best level.
    const chunking cases[] = {
        {1, 1, 5}, {7, 1, 100}, {64, 6, 1000}, {300, 9, 1000}, {512, 1, 1500}, {1500, 6, 1500},
    };
    for (const chunking& c : cases) {
        for (fixture::byte_order order : {fixture::byte_order::native, fixture::byte_order::big}) {
            for (bool compressible : {false, true}) {
                expect_same_records<index_record>(dir, c, order, compressible);
                expect_same_records<displacement_record>(dir, c, order, compressible);
                expect_same_records<displacement_cplx_record>(dir, c, order, compressible);
                expect_same_records<quad4_stress_record>(dir, c, order, compressible);
                expect_same_records<quad_cn_stress_record>(dir, c, order, compressible);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// Damaged chunks

const hsize_t rows_per_chunk = 16;
// 16 rows of 64 bytes are 1024 bytes, the chunk size that the expected refusal texts below
// mention.
const std::size_t chunk_bytes = rows_per_chunk * sizeof(displacement_record);

// The same seed gives the same bytes, and a longer run starts with the bytes of a shorter one.
// Tests use this to know what a stream inflates to without inflating it.
std::vector<unsigned char> some_bytes(std::size_t n, unsigned seed) {
    std::vector<unsigned char> data(n);
    std::mt19937 rng(seed);
    for (unsigned char& b : data) b = static_cast<unsigned char>(rng() % 7);  // compressible
    return data;
}

// A complete zlib stream of some_bytes(n, seed). With n = 0 it is still a valid stream, one that
// inflates to nothing.
std::vector<unsigned char> zlib_stream(std::size_t n, unsigned seed) {
    std::vector<unsigned char> data = some_bytes(n, seed);
    // compressBound gives the worst-case length for the buffer. compress2 then sets `size` to the
    // length used, and the vector is cut to it.
    uLongf size = compressBound(static_cast<uLong>(n));
    std::vector<unsigned char> stream(size);
    EXPECT_EQ(compress2(stream.data(), &size, data.data(), static_cast<uLong>(n), 6), Z_OK);
    stream.resize(size);
    return stream;
}

// A two-chunk dataset one of whose chunks (`damaged`, 0 or 1) holds `stream`
// as it is, with the filter marked skipped when `raw`; the other is good.
void write_with_chunk(const std::string& file_name, const std::vector<unsigned char>& stream,
                      bool raw, hsize_t damaged = 0) {
    file_handle file = fixture::create_file(file_name);
    std::vector<displacement_record> rows(2 * rows_per_chunk);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = fixture::make_record<displacement_record>(static_cast<entity_id>(i), 1);
    fixture::tuning t;
    t.chunk_rows = rows_per_chunk;
    // Writes both chunks properly first, so that the other chunk stays readable and the dataset's
    // shape and filters are the normal ones.
    ASSERT_EQ(fixture::write_dataset(file.get(), "/data", record_traits<displacement_record>::layout,
                                     rows.data(), rows.size(), fixture::storage::chunked_deflate,
                                     fixture::byte_order::native, t),
              0);
    dataset_handle dataset(H5Dopen2(file.get(), "/data", H5P_DEFAULT));
    hsize_t offset[1] = {damaged * rows_per_chunk};
    // H5Dwrite_chunk stores the bytes as given, past the filter pipeline, which is how a broken
    // stream can get into the file. Bit 0 of the mask marks the first filter, here deflate, as
    // skipped for this chunk. The offset counts rows and must be a chunk's start, so it is 0 or
    // 16.
    ASSERT_GE(H5Dwrite_chunk(dataset.get(), H5P_DEFAULT, raw ? 1u : 0u, offset, stream.size(),
                             stream.data()),
              0);
}

// Reads here are not marked `once`, so the whole chunk has to be right even when one row is
// wanted. A stream with 1023 of 1024 bytes is refused although row 0 is complete in it.
TEST(InflateRows, RefusesAChunkThatDoesNotInflateToTheChunksSize) {
    temp_dir dir;
    std::vector<unsigned char> truncated = zlib_stream(chunk_bytes, 4);
    truncated.resize(truncated.size() / 2);
    std::vector<unsigned char> bad_checksum = zlib_stream(chunk_bytes, 5);
    // A zlib stream ends with its checksum, so flipping bits in the last byte leaves the data
    // intact and makes only the check fail.
    bad_checksum.back() ^= 0x5a;
    std::vector<unsigned char> garbage(300);
    std::mt19937 rng(6);
    for (unsigned char& b : garbage) b = static_cast<unsigned char>(rng());
    std::vector<unsigned char> trailing = zlib_stream(chunk_bytes, 7);
    // Extra bytes behind a complete stream are accepted, unlike a stream that itself inflates to
    // too much.
    trailing.insert(trailing.end(), 40, 0xee);

    struct damage_case {
        const char* what;
        std::vector<unsigned char> stream;
        bool raw;             // stored with the filter marked skipped
        const char* refusal;  // nullptr: read, and equal to the library's read
    };
    // A refusal is a part of the message to look for. Short by one record means 1024 - 64 = 960
    // bytes, short by one byte 1023. A chunk stored raw is not inflated, so its wrong length gives
    // a message of another kind.
    const damage_case cases[] = {
        {"exact", zlib_stream(chunk_bytes, 1), false, nullptr},
        {"bytes after the stream's end", trailing, false, nullptr},
        {"stored raw", some_bytes(chunk_bytes, 8), true, nullptr},
        {"short by one record", zlib_stream(chunk_bytes - sizeof(displacement_record), 2), false,
         "inflates to 960 bytes, too few"},
        {"short by one byte", zlib_stream(chunk_bytes - 1, 2), false, "inflates to 1023 bytes"},
        {"empty stream", zlib_stream(0, 2), false, "inflates to 0 bytes"},
        {"long by one byte", zlib_stream(chunk_bytes + 1, 3), false, "more than its 1024 bytes"},
        {"twice as long", zlib_stream(2 * chunk_bytes, 3), false, "more than its 1024 bytes"},
        {"truncated", truncated, false, "not a valid deflate stream"},
        {"bad checksum", bad_checksum, false, "not a valid deflate stream"},
        {"garbage", garbage, false, "not a valid deflate stream"},
        {"one byte", std::vector<unsigned char>(1, 0x78), false, "not a valid deflate stream"},
        {"stored raw, short", some_bytes(chunk_bytes - 8, 8), true, "unfiltered chunk at row 0"},
    };
    const record_layout& layout = record_traits<displacement_record>::layout;
    for (const damage_case& c : cases) {
        std::string file_name = dir.file("damaged.h5");
        write_with_chunk(file_name, c.stream, c.raw);
        // One row, the damaged chunk alone, and both chunks. The damaged chunk is the first, so
        // each of the three reads meets it.
        for (hsize_t count : {hsize_t{1}, rows_per_chunk, 2 * rows_per_chunk}) {
            // The counters run on across reads, so only the difference between before and after
            // belongs to this read.
            inflate_counts before = fast_inflate_counts();
            read_back fast = read_rows_of(true, file_name, "/data", layout, 0, count);
            inflate_counts after = fast_inflate_counts();
            std::string what = std::string(c.what) + ", rows " + std::to_string(count);
            if (c.refusal == nullptr) {
                ASSERT_EQ(fast.status, 0) << what << fast.err;
                read_back library = read_rows_of(false, file_name, "/data", layout, 0, count);
                ASSERT_EQ(library.status, 0) << what << library.err;
                EXPECT_TRUE(fast.bytes == library.bytes) << what;
                EXPECT_EQ(after.refused, before.refused) << what;
            } else {
                EXPECT_LT(fast.status, 0) << what;
                // The library's error report, with the reason in it.
                EXPECT_EQ(fast.err.rfind("HDF5-DIAG: Error detected in HDF5", 0), 0u) << what << fast.err;
                EXPECT_NE(fast.err.find(c.refusal), std::string::npos) << what << fast.err;
                // Exactly one refusal is counted for a bad stream, so the chunk is not tried
                // twice. A short raw chunk fails without counting, since no inflating took place.
                EXPECT_EQ(after.refused, before.refused + (c.raw ? 0 : 1)) << what;
            }
        }
    }
}

// A read that needs only the beginning of its last chunk inflates that far:
// what the stream holds after those rows, its length and its checksum are
// not looked at, but the rows themselves must be there.
TEST(InflateRows, AReadEndingEarlyInAChunkNeedsOnlyThatChunksBeginning) {
    temp_dir dir;
    const std::size_t record = sizeof(displacement_record);
    // 4 rows of 64 bytes, so 256 of the second chunk's 1024 bytes have to be there.
    const hsize_t needed = 4;  // rows of the second chunk the read takes
    std::vector<unsigned char> bad_checksum = zlib_stream(chunk_bytes, 5);
    bad_checksum.back() ^= 0x5a;
    std::vector<unsigned char> garbage(300);
    std::mt19937 rng(6);
    for (unsigned char& b : garbage) b = static_cast<unsigned char>(rng());
    struct prefix_case {
        const char* what;
        std::vector<unsigned char> stream;
        bool raw;
        const char* refusal;  // nullptr: read, the needed rows as stored
        std::vector<unsigned char> data;  // what the stream inflates to
    };
    // Judges much the same streams as the test before, but by their first 256 bytes. A bad
    // checksum, a stream that ends right after 256 bytes and one of double length now pass, while
    // 255 bytes are one too few. `data` uses the same length and seed as the stream, so it is what
    // the stream holds.
    const prefix_case cases[] = {
        {"exact", zlib_stream(chunk_bytes, 1), false, nullptr, some_bytes(chunk_bytes, 1)},
        {"bad checksum", bad_checksum, false, nullptr, some_bytes(chunk_bytes, 5)},
        {"short after the rows needed", zlib_stream(needed * record, 2), false, nullptr,
         some_bytes(needed * record, 2)},
        {"long", zlib_stream(2 * chunk_bytes, 3), false, nullptr, some_bytes(2 * chunk_bytes, 3)},
        {"stored raw", some_bytes(chunk_bytes, 8), true, nullptr, some_bytes(chunk_bytes, 8)},
        {"short within the rows needed", zlib_stream(needed * record - 1, 2), false,
         "inflates to 255 bytes, too few", {}},
        {"empty stream", zlib_stream(0, 2), false, "inflates to 0 bytes", {}},
        {"garbage", garbage, false, "not a valid deflate stream", {}},
        {"stored raw, short", some_bytes(chunk_bytes - 8, 8), true, "unfiltered chunk at row 16", {}},
    };
    const record_layout& layout = record_traits<displacement_record>::layout;
    // 16 + 4 = 20 rows: the good first chunk whole, then the start of the damaged one.
    const hsize_t count = rows_per_chunk + needed;
    std::string file_name = dir.file("prefix.h5");
    for (const prefix_case& c : cases) {
        // Here the second chunk is the planted one, which is why the raw refusal names row 16 and
        // not row 0.
        write_with_chunk(file_name, c.stream, c.raw, 1);
        // The final `true` marks the read as `once`. It tells the reader that the rest of the last
        // chunk will not be asked for, which permits stopping early.
        read_back fast = read_rows_of(true, file_name, "/data", layout, 0, count, true);
        if (c.refusal == nullptr) {
            ASSERT_EQ(fast.status, 0) << c.what << fast.err;
            // The library inflates whole chunks and would fail on some of these streams. It is
            // therefore asked for the first chunk only, and the rows expected after it come from
            // `data`.
            read_back first = read_rows_of(false, file_name, "/data", layout, 0, rows_per_chunk);
            ASSERT_EQ(first.status, 0) << c.what << first.err;
            std::vector<unsigned char> expected = first.bytes;
            expected.insert(expected.end(), c.data.begin(), c.data.begin() + needed * record);
            EXPECT_TRUE(fast.bytes == expected) << c.what;
            // Both chunks count, even where the second one is stored raw and is only copied.
            EXPECT_EQ(fast.inflated, 2u) << c.what;
        } else {
            EXPECT_LT(fast.status, 0) << c.what;
            // rfind with position 0 looks for a match only at the very start, so this asks whether
            // the report begins with the library's heading.
            EXPECT_EQ(fast.err.rfind("HDF5-DIAG: Error detected in HDF5", 0), 0u) << c.what << fast.err;
            EXPECT_NE(fast.err.find(c.refusal), std::string::npos) << c.what << fast.err;
        }
    }
}

// ---------------------------------------------------------------------------
// Which datasets it reads

// A rank-1 dataset of `n` displacement records (key i) made with the
// creation properties `setup` adds, all rows written unless `written` says
// fewer (the dataset is then extendible).
void write_custom(hid_t file, const char* path, hsize_t n, hsize_t chunk_rows,
                  const std::function<void(hid_t)>& setup, hsize_t written) {
    // The chunk size is set before `setup` runs, because chunk options can only be set on a
    // chunked layout. With chunk_rows 0 the default contiguous layout stays.
    plist_handle dcpl(H5Pcreate(H5P_DATASET_CREATE));
    if (chunk_rows > 0) {
        ASSERT_GE(H5Pset_chunk(dcpl.get(), 1, &chunk_rows), 0);
    }
    setup(dcpl.get());
    type_handle type = fixture::make_compound_type(record_traits<displacement_record>::layout);
    // HDF5 allows an unlimited dimension only for chunked datasets, so a contiguous one gets its
    // present size as its maximum.
    hsize_t max_rows = chunk_rows > 0 ? H5S_UNLIMITED : n;
    space_handle space(H5Screate_simple(1, &n, &max_rows));
    dataset_handle dataset(H5Dcreate2(file, path, type.get(), space.get(), H5P_DEFAULT, dcpl.get(),
                                      H5P_DEFAULT));
    ASSERT_TRUE(dataset.valid()) << path;
    std::vector<displacement_record> rows(written);
    for (hsize_t i = 0; i < written; ++i)
        rows[i] = fixture::make_record<displacement_record>(static_cast<entity_id>(i), 2);
    space_handle file_space(H5Dget_space(dataset.get()));
    hsize_t zero = 0;
    // Selects the first `written` rows of the file. Chunks wholly behind them get no storage,
    // which gives the case of a dataset with missing chunks: 30 rows written at 10 a chunk leave
    // chunks 3 to 9 out.
    ASSERT_GE(H5Sselect_hyperslab(file_space.get(), H5S_SELECT_SET, &zero, nullptr, &written, nullptr), 0);
    space_handle memory_space(H5Screate_simple(1, &written, nullptr));
    ASSERT_GE(H5Dwrite(dataset.get(), type.get(), memory_space.get(), file_space.get(), H5P_DEFAULT,
                       rows.data()),
              0);
}

TEST(InflateRows, ReadsOnlyDeflateChunksAndLeavesTheRestToTheLibrary) {
    temp_dir dir;
    std::string file_name = dir.file("pipelines.h5");
    const std::size_t record = sizeof(displacement_record);
    auto deflate = [](hid_t p) { ASSERT_GE(H5Pset_deflate(p, 4), 0); };
    // One kind of dataset and what is expected of it. `setup` is a std::function and not a
    // function pointer because some of the lambdas capture `deflate`.
    struct pipeline_case {
        const char* path;
        hsize_t chunk_rows;  // 0: contiguous
        std::function<void(hid_t)> setup;
        hsize_t written;
        bool applies;
        std::size_t chunk_bytes;
        bool inflated;  // every row read through the tool's own inflating
    };
    // 95 rows at 10 a chunk make ten chunks, the last holding only 5 rows, so each chunked case
    // has a partial edge chunk. Deflate alone or no filter is taken on by the tool with chunks of
    // 10 * 64 = 640 bytes. With shuffle or a fletcher32 checksum beside deflate the whole dataset
    // is left to the library.
    const pipeline_case cases[] = {
        {"/contiguous", 0, [](hid_t) {}, 95, false, 0, false},
        // No filter: the chunks are read as stored, and must hold a whole chunk.
        {"/chunked", 10, [](hid_t) {}, 95, true, 10 * record, true},
        {"/deflate", 10, deflate, 95, true, 10 * record, true},
        {"/shuffle_deflate", 10, [&](hid_t p) { ASSERT_GE(H5Pset_shuffle(p), 0); deflate(p); }, 95,
         false, 0, false},
        {"/deflate_fletcher", 10, [&](hid_t p) { deflate(p); ASSERT_GE(H5Pset_fletcher32(p), 0); },
         95, false, 0, false},
        // Partial edge chunks stored unfiltered come back as stored.
        {"/unfiltered_edges", 10,
         [&](hid_t p) {
             deflate(p);
             // Leaves the partial last chunk out of the pipeline, so a single dataset holds both
             // deflated and plain chunks.
             ASSERT_GE(H5Pset_chunk_opts(p, H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS), 0);
         },
         95, true, 10 * record, true},
        // Chunks past row 30 never written: the fill value is the library's,
        // which reads the rows again once the tool meets such a chunk.
        {"/unwritten_chunks", 10, deflate, 30, true, 10 * record, true},
    };
    {
        // All datasets go into one file, which is closed before it is opened again for reading.
        file_handle file = fixture::create_file(file_name);
        for (const pipeline_case& c : cases)
            write_custom(file.get(), c.path, 95, c.chunk_rows, c.setup, c.written);
    }
    const record_layout& layout = record_traits<displacement_record>::layout;
    for (const pipeline_case& c : cases) {
        {
            file_handle file(H5Fopen(file_name.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT));
            dataset_handle dataset(H5Dopen2(file.get(), c.path, H5P_DEFAULT));
            deflate_chunks chunks;
            // Asks for the decision directly, apart from reading. Where the answer is no,
            // chunk_bytes must be 0.
            EXPECT_EQ(deflate_chunks_of(dataset.get(), chunks),
                      c.applies ? chunks_found::yes : chunks_found::no)
                << c.path;
            EXPECT_EQ(chunks.chunk_bytes, c.chunk_bytes) << c.path;
        }
        // Reads all 95 rows, also where only 30 were written; the library supplies the fill value
        // for the others, and the tool's read has to give the same bytes.
        read_back library = read_rows_of(false, file_name, c.path, layout, 0, 95);
        ASSERT_EQ(library.status, 0) << c.path << library.err;
        read_back fast = read_rows_of(true, file_name, c.path, layout, 0, 95);
        EXPECT_EQ(fast.status, 0) << c.path << fast.err;
        // Handing rows over to the library is a normal course and not an error, so it must leave
        // no report behind.
        EXPECT_EQ(fast.err, "") << c.path;
        // Asks only whether at least one chunk was inflated by the tool. With unwritten chunks the
        // library supplies rows as well, so an exact count would not fit every case.
        EXPECT_EQ(fast.inflated > 0, c.inflated) << c.path;
        EXPECT_TRUE(fast.bytes == library.bytes) << c.path;
    }
}

}  // namespace
