#include "query.h"

namespace resquery {

template int query_results<displacement_record>(hid_t, entity_id, const char*, const char*,
                                                std::FILE*, std::FILE*);
template int query_results<displacement_cplx_record>(hid_t, entity_id, const char*, const char*,
                                                     std::FILE*, std::FILE*);
template int query_results<quad4_stress_record>(hid_t, entity_id, const char*, const char*,
                                                std::FILE*, std::FILE*);
template int query_results<quad_cn_stress_record>(hid_t, entity_id, const char*, const char*,
                                                  std::FILE*, std::FILE*);

}  // namespace resquery
