// The check of the remote settings of the environment when a remote file is
// opened.
#include "remote/settings.h"

#include <cstring>

#include "numbers/whole_numbers.h"
#include "remote/http_client.h"

namespace resquery {

namespace {

// Whether the variable is unset, empty, or a whole decimal number in
// [lowest, highest]; else `reason` names it, shows its value and the range.
bool usable_number(env_reader env, const char* name, entity_id lowest, entity_id highest,
                   const char* takes, std::string& reason) {
    const char* value = env(name);
    if (value == nullptr || *value == '\0') return true;
    entity_id v = 0;
    if (read_whole_number(value, value + std::strlen(value), v) == number_problem::none &&
        v >= lowest && v <= highest)
        return true;
    reason = std::string(name) + " is '" + shown_text(value, std::strlen(value)) + "': it takes " +
             takes;
    return false;
}

}  // namespace

bool usable_remote_settings(env_reader env, std::string& reason) {
    static_assert(most_connections == 128, "the range in the message");
    return usable_number(env, "RESQUERY_REMOTE_TIMEOUT", 0,
                         static_cast<entity_id>(most_timeout_seconds),
                         "a whole number of seconds from 0 (no limit) to 86400", reason) &&
           usable_number(env, "RESQUERY_REMOTE_CONNECTIONS", 1,
                         static_cast<entity_id>(most_connections),
                         "a whole number of connections from 1 to 128", reason);
}

}  // namespace resquery
