// The limit on silence of the requests to a remote file.
//
// RESQUERY_REMOTE_TIMEOUT is the longest a request, its retries included,
// may go without receiving a byte. Each transfer is bounded by libcurl's own
// limits (remote/http_client.h): a connection not made, or an answer that
// receives no byte, for a third of the limit ends that attempt, which is
// asked again; a transfer that keeps receiving goes on however long it
// takes. Nothing is process-wide: concurrent transfers each have their own.
#pragma once

namespace resquery {

constexpr unsigned default_timeout_seconds = 30;

// Seconds from RESQUERY_REMOTE_TIMEOUT (a whole number, 0 = no limit) or the
// default of 30 for an unset, empty or malformed value.
unsigned timeout_from_env(const char* value);

}  // namespace resquery
