// Fuzz target for the query over result files whose bytes are mutated.
//
// Each input is opened as an HDF5 file image in memory (core driver, no
// backing store), so no input touches the disk. Every result kind is queried
// for a few domains and ID lists, with the report going to /dev/null. After
// each query no object of the file may be left open, and after the file is
// closed no identifier of any kind the tool opens may be left over.
//
// The query prints nothing of its own outside the streams it is given; its
// failures come back as values, whose message texts are made too.
//
// Huge allocations return null instead of ending the run (see
// __asan_default_options below): the tool reads a domain's rows in one piece
// and a mutated extent can ask for any amount, which the reader reports as
// rows that do not fit in memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <hdf5.h>

#include "open_ids.h"
#include "messages/messages.h"
#include "query/ask.h"

using namespace resquery;

extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

std::FILE* null_out = nullptr;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "query_fuzz: %s\n", what);
    std::abort();
}

void check_file_objects(hid_t file, const char* kind) {
    ssize_t open = H5Fget_obj_count(file, H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP |
                                              H5F_OBJ_DATATYPE | H5F_OBJ_ATTR);
    if (open != 1) {
        std::fprintf(stderr, "query_fuzz: %zd objects open in the file after a %s query\n", open,
                     kind);
        std::abort();
    }
}

void query_every_way(hid_t file, const result_kind_info& kind) {
    static const entity_id domains[] = {1, 2, 3};
    for (entity_id domain : domains) {
        status s = run_query(kind, file, domain, "1:3 2 0 7 -1:1 3:2 5", null_out, null_out);
        if (failure_text(s).find('\n') == std::string::npos && !failure_text(s).empty())
            fail("a message without its line feed");
        check_file_objects(file, kind.canonical_name);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    H5Eset_auto2(H5E_DEFAULT, nullptr, nullptr);
    null_out = std::fopen("/dev/null", "w");
    if (null_out == nullptr) fail("cannot open /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    testing_support::id_marks before = testing_support::mark_ids();
    {
        plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
        if (!fapl.valid() || H5Pset_fapl_core(fapl.get(), 1 << 16, 0) < 0 ||
            H5Pset_file_image(fapl.get(), const_cast<std::uint8_t*>(data), size) < 0)
            fail("cannot set up the file image");
        file_handle file(H5Fopen("query_fuzz.h5", H5F_ACC_RDONLY, fapl.get()));
        if (file.valid()) {
            for (const result_kind_info& kind : result_kinds) query_every_way(file.get(), kind);
        }
    }
    // Free-list memory would otherwise pile up over millions of inputs.
    static unsigned inputs = 0;
    if (++inputs % 256 == 0) H5garbage_collect();
    long left = testing_support::left_open(before, testing_support::mark_ids(), H5F_OBJ_ALL);
    if (left != 0) {
        std::fprintf(stderr, "query_fuzz: %ld identifiers left open after the input\n", left);
        std::abort();
    }
    return 0;
}
