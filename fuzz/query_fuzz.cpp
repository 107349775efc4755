// Fuzz target for the query over result files whose bytes are mutated.
//
// Each input is opened as an HDF5 file image in memory (core driver, no
// backing store), so no input touches the disk. Every result kind is queried
// for a few domains and ID lists, with the report going to /dev/null. After
// each query no object of the file may be left open, and after the file is
// closed no identifier of any kind the tool opens may be left over.
//
// The tool prints its messages on stderr; while an input runs, stderr points
// at /dev/null (libFuzzer and the sanitizers keep writing to descriptor 2).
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
#include "query.h"

using namespace resquery;

extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1:max_allocation_size_mb=256";
}

namespace {

std::FILE* null_out = nullptr;

std::FILE* real_stderr = nullptr;

[[noreturn]] void fail(const char* what) {
    if (real_stderr != nullptr) stderr = real_stderr;
    std::fprintf(stderr, "query_fuzz: %s\n", what);
    std::abort();
}

void check_file_objects(hid_t file, const char* kind) {
    ssize_t open = H5Fget_obj_count(file, H5F_OBJ_FILE | H5F_OBJ_DATASET | H5F_OBJ_GROUP |
                                              H5F_OBJ_DATATYPE | H5F_OBJ_ATTR);
    if (open != 1) {
        stderr = real_stderr;
        std::fprintf(stderr, "query_fuzz: %zd objects open in the file after a %s query\n", open,
                     kind);
        std::abort();
    }
}

template <class R>
void query_every_way(hid_t file, const char* name) {
    static const entity_id domains[] = {1, 2, 3};
    for (entity_id domain : domains) {
        (void)query_results<R>(file, domain, name, "1:3 2 0 7 -1:1 3:2 5", null_out, null_out);
        check_file_objects(file, name);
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
    real_stderr = stderr;
    stderr = null_out;
    testing_support::id_marks before = testing_support::mark_ids();
    {
        plist_handle fapl(H5Pcreate(H5P_FILE_ACCESS));
        if (!fapl.valid() || H5Pset_fapl_core(fapl.get(), 1 << 16, 0) < 0 ||
            H5Pset_file_image(fapl.get(), const_cast<std::uint8_t*>(data), size) < 0)
            fail("cannot set up the file image");
        file_handle file(H5Fopen("query_fuzz.h5", H5F_ACC_RDONLY, fapl.get()));
        if (file.valid()) {
            hid_t f = file.get();
            query_every_way<displacement_record>(f, "NODAL/DISPLACEMENT");
            query_every_way<displacement_cplx_record>(f, "NODAL/DISPLACEMENT_CPLX");
            query_every_way<quad_cn_stress_record>(f, "ELEMENTAL/STRESS/QUAD_CN");
            query_every_way<quad4_stress_record>(f, "/KORVELD/RESULT/ELEMENTAL/STRESS/QUAD4");
        }
    }
    stderr = real_stderr;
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
