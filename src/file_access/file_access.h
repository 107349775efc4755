// Result file access: finding result and index datasets in the file's group
// tree, reading runs of rows, and finding a domain's rows through the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>

#include <hdf5.h>

#include "handle.h"
#include "record_layout.h"

namespace resquery {

// ---------------------------------------------------------------------------
// Index records

struct index_record {
    entity_id DOMAIN_ID;
    entity_id ROW_OFFSET;
    entity_id ROW_COUNT;
};

static_assert(sizeof(index_record) == 24, "index_record is 24 bytes");
static_assert(offsetof(index_record, DOMAIN_ID) == 0, "DOMAIN_ID offset");
static_assert(offsetof(index_record, ROW_OFFSET) == 8, "ROW_OFFSET offset");
static_assert(offsetof(index_record, ROW_COUNT) == 16, "ROW_COUNT offset");

extern const field_layout index_record_fields[3];

template <>
struct record_traits<index_record> {
    static entity_id key(const index_record& r) { return r.DOMAIN_ID; }
    static constexpr record_layout layout{"index_record", sizeof(index_record),
                                          index_record_fields, 3};
};

// ---------------------------------------------------------------------------
// A growable array of records, owned by whoever holds it. Storage comes from
// malloc so that a failed allocation is a status, never an exception or an
// abort, and so that large reads do not pay for zero-filling first.

template <class R>
struct record_array {
    R* data = nullptr;
    std::size_t size = 0;

    record_array() = default;
    record_array(const record_array&) = delete;
    record_array& operator=(const record_array&) = delete;
    record_array(record_array&& o) noexcept : data(o.data), size(o.size) {
        o.data = nullptr;
        o.size = 0;
    }
    record_array& operator=(record_array&& o) noexcept {
        if (this != &o) {
            std::free(data);
            data = o.data;
            size = o.size;
            o.data = nullptr;
            o.size = 0;
        }
        return *this;
    }
    ~record_array() { std::free(data); }

    const R& operator[](std::size_t i) const { return data[i]; }
    R& operator[](std::size_t i) { return data[i]; }
};

// ---------------------------------------------------------------------------
// Key search: the first record whose key is not less than `wanted` (lower
// bound over signed 64-bit keys). Returns n when every key is less. The array
// is taken to be in ascending key order; the order is not checked.

template <class R>
std::size_t lower_bound_key(const R* rows, std::size_t n, entity_id wanted) {
    std::size_t first = 0;
    std::size_t len = n;
    while (len > 0) {
        std::size_t half = len / 2;
        std::size_t mid = first + half;
        if (record_traits<R>::key(rows[mid]) < wanted) {
            first = mid + 1;
            len -= half + 1;
        } else {
            len = half;
        }
    }
    return first;
}

// Index of the record whose key equals `wanted` (the first one when keys
// repeat), or n when there is none.
template <class R>
std::size_t find_key(const R* rows, std::size_t n, entity_id wanted) {
    std::size_t i = lower_bound_key(rows, n, wanted);
    if (i < n && record_traits<R>::key(rows[i]) == wanted) return i;
    return n;
}

// ---------------------------------------------------------------------------
// Result dataset locator

// Finds the result dataset (index_flag false) or its index dataset under
// /INDEX (index_flag true) for a canonical result name, optionally given
// with the "/KORVELD/RESULT/" prefix. Returns 0 with an open dataset in
// `dataset` and its full path in `path`; 1 after printing the failure.
// `path` is set whenever the name is recognised.
[[nodiscard]] int locate_dataset(hid_t file, const char* result_name, bool index_flag,
                                 dataset_handle& dataset, std::string& path);

// Depth-first search of `group` (members in increasing name order, each
// group object searched once) for a dataset named `name`. Returns 0 with the
// dataset opened, 1 when there is none, 2 when a member matches by name but
// cannot be opened as a dataset.
[[nodiscard]] int find_dataset(hid_t group, const char* name, dataset_handle& dataset);

// ---------------------------------------------------------------------------
// Row-range reader

// Byte-level core of read_rows: reads rows [start, start + n) of a rank-1
// dataset whose stored records must have `layout`; n is `count` cut at the
// dataset's end. On success *out holds n records from malloc (nullptr when n
// is 0) and *out_n is n. Statuses as for read_rows.
[[nodiscard]] int read_rows_bytes(hid_t dataset, hsize_t start, hsize_t count,
                                  const record_layout& layout, void** out,
                                  std::size_t* out_n);

// Reads rows [start, start + count) of `dataset`, cut at its end, into
// `records` with one library read. Returns 0 on success (also for zero rows);
// -1 when start lies beyond the end, the memory dataspace cannot be made, or
// the dataset is refused (wrong rank, record type or a size that cannot be
// held); otherwise the library's failing status.
template <class R>
[[nodiscard]] int read_rows(hid_t dataset, hsize_t start, hsize_t count, record_array<R>& records) {
    void* bytes = nullptr;
    std::size_t n = 0;
    int status = read_rows_bytes(dataset, start, count, record_traits<R>::layout, &bytes, &n);
    records = record_array<R>();
    records.data = static_cast<R*>(bytes);
    records.size = n;
    return status;
}

// ---------------------------------------------------------------------------
// Domain index lookup

// Looks `domain` up in the index dataset of `result_name`. Returns 0 with the
// domain's zero-based first row and its row count; -1 after printing the
// "No domain" message when the domain is absent; the locator's or the
// reader's status when the index cannot be found or read. The outputs are
// written only on success.
[[nodiscard]] int lookup_domain(hid_t file, const char* result_name, entity_id domain,
                                entity_id& row_offset, entity_id& row_count);

}  // namespace resquery
