// The settings of remote files read from the environment, checked when a
// remote file is opened: a variable set to a value the tool cannot use is
// refused with its name, its value and the range it accepts, rather than
// replaced by its default without a word. Unset or empty is the default.
#pragma once

#include <string>

#include "remote/location.h"

namespace resquery {

// The longest RESQUERY_REMOTE_TIMEOUT, a day: a request that waits longer
// has hung.
const unsigned long most_timeout_seconds = 86400;

// True when RESQUERY_REMOTE_TIMEOUT (0 to 86400) and
// RESQUERY_REMOTE_CONNECTIONS (1 to 128) are unset, empty or usable; else
// false, with `reason` one line such as
// "RESQUERY_REMOTE_TIMEOUT is 'abc': it takes a whole number of seconds from 0 (no limit) to 86400".
bool usable_remote_settings(env_reader env, std::string& reason);

}  // namespace resquery
