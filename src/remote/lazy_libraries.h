// libcurl, which sends the requests of remote files, and OpenSSL's libcrypto,
// which a static HDF5 built with its S3 driver refers to (the tool does not
// use that driver), loaded when a remote file is opened instead of when the
// program starts. A statically linked resquery otherwise loads
// thirty-odd shared libraries at every start for a feature most queries do
// not use, which costs more than the query itself.
#pragma once

#include <string>

namespace resquery {

// Loads libcurl, once. True when it is there (and, for `signed_requests`,
// has AWS Signature Version 4: 7.75 or later); otherwise false with a line
// that says why it cannot serve. Builds that link it at start-up check the
// version of the library they run with the same way.
[[nodiscard]] bool load_remote_libraries(bool signed_requests, std::string& reason);

}  // namespace resquery
