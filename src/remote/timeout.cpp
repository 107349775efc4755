// RESQUERY_REMOTE_TIMEOUT read into the requests' limit on silence.
#include "remote/timeout.h"

namespace resquery {

unsigned timeout_from_env(const char* value) {
    if (value == nullptr || *value == '\0') return default_timeout_seconds;
    unsigned long v = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return default_timeout_seconds;
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        // Checked after every digit, so v is at most 86400 before the next multiplication and
        // cannot overflow: "86400" is kept, "86401" gives the default.
        if (v > 86400) return default_timeout_seconds;
    }
    return static_cast<unsigned>(v);
}

}  // namespace resquery
