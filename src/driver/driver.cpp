#include "driver.h"

#include <cstring>
#include <string>

#include <hdf5.h>

#include "id_list.h"
#include "messages.h"
#include "query.h"
#include "remote/remote.h"

namespace resquery {

namespace {

const result_kind_choice result_kind_choices[] = {
    {"DISPLACEMENT_CPLX", result_kind::displacement_cplx, "NODAL/DISPLACEMENT_CPLX"},
    {"DISPLACEMENT", result_kind::displacement, "NODAL/DISPLACEMENT"},
    {"QUAD_CN", result_kind::quad_cn, "ELEMENTAL/STRESS/QUAD_CN"},
    {"QUAD4", result_kind::quad4, "ELEMENTAL/STRESS/QUAD4"},
};

const char usage_line_1[] = "Usage: %s h5_file domain_id restype_type grid_id_string \n";
const char usage_kinds_a[] =
    "  result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX and "
    "ELEMENTAL/STRESS/QUAD_CN\n";
const char usage_kinds_b[] =
    "  result_type is one of NODAL/DISPLACEMENT, NODAL_DISPLACEMENT_CPLX, "
    "ELEMENTAL/STRESS/QUAD_CN and ELEMENTAL/STRESS/QUAD4\n";
const char usage_ids[] =
    "  grid_id_string can be specified as \"1:4 3 6\", means ids from 1 to 4 and 3 and 6\n";

void print_usage(std::FILE* out, const char* program, const char* kinds_line) {
    std::fprintf(out, usage_line_1, program);
    std::fputs(kinds_line, out);
    std::fputs(usage_ids, out);
}

int run_query(const result_kind_choice& choice, hid_t file, entity_id domain, const char* ids,
              std::FILE* out, std::FILE* err) {
    const char* name = choice.canonical_name;
    switch (choice.kind) {
        case result_kind::displacement_cplx:
            return query_results<displacement_cplx_record>(file, domain, name, ids, out, err);
        case result_kind::displacement:
            return query_results<displacement_record>(file, domain, name, ids, out, err);
        case result_kind::quad_cn:
            return query_results<quad_cn_stress_record>(file, domain, name, ids, out, err);
        case result_kind::quad4:
            return query_results<quad4_stress_record>(file, domain, name, ids, out, err);
    }
    return 0;
}

}  // namespace

const result_kind_choice* select_result_kind(const char* result_type) {
    for (const result_kind_choice& choice : result_kind_choices)
        if (std::strstr(result_type, choice.selector) != nullptr) return &choice;
    return nullptr;
}

int run_driver(int argc, char** argv, std::FILE* out, std::FILE* err) {
    if (argc < 5) {
        print_usage(out, argc > 0 && argv[0] ? argv[0] : "resquery", usage_kinds_a);
        return 0;
    }
    const char* h5_file = argv[1];
    entity_id domain = read_number(argv[2]);
    const char* result_type = argv[3];
    const char* grid_id_string = argv[4];

    file_handle file;
    std::string shown_name, reason;
    if (open_result_file(h5_file, file, nullptr, shown_name, reason) != 0) {
        std::fflush(out);
        std::fprintf(err, MSG_CANNOT_OPEN_FILE, shown_name.c_str());
        if (!reason.empty()) std::fprintf(err, "%s\n", reason.c_str());
        std::fflush(err);
        return 1;
    }

    const result_kind_choice* choice = select_result_kind(result_type);
    if (choice != nullptr) {
        // The query's status does not change the exit status: every failure
        // has been reported where it was met.
        (void)run_query(*choice, file.get(), domain, grid_id_string, out, err);
    } else {
        print_usage(out, argv[0], usage_kinds_b);
    }
    file.reset();
    return 0;
}

}  // namespace resquery
