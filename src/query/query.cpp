#include "query/query.h"

namespace resquery {

template status query_results<displacement_record>(hid_t, entity_id, const char*, std::FILE*,
                                                   std::FILE*);
template status query_results<displacement_cplx_record>(hid_t, entity_id, const char*,
                                                        std::FILE*, std::FILE*);
template status query_results<quad4_stress_record>(hid_t, entity_id, const char*, std::FILE*,
                                                   std::FILE*);
template status query_results<quad_cn_stress_record>(hid_t, entity_id, const char*, std::FILE*,
                                                     std::FILE*);

status run_query(const result_kind_info& kind, hid_t file, entity_id domain,
                 const char* grid_id_string, std::FILE* out, std::FILE* err) {
    return with_record_type(kind.kind, [&](auto record) {
        using R = decltype(record);
        return query_results<R>(file, domain, grid_id_string, out, err);
    });
}

}  // namespace resquery
