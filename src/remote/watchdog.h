// A bound on the time a request may take without an answer.
//
// The requests have libcurl's own time-outs (no byte for the limit ends one,
// with a reason); this is the backstop for whatever could still hang, so
// that a server that accepts the connection and then says nothing can never
// keep the tool waiting forever. Around every request the block cache arms
// a timer (SIGALRM); when it expires, the handler writes a
// fixed message prepared in advance with write(2) and ends the process with
// _exit(watchdog_exit_status): nothing else is safe in a signal handler.
#pragma once

#include <cstddef>
#include <string>

namespace resquery {

constexpr int watchdog_exit_status = 1;
constexpr unsigned default_timeout_seconds = 30;

// Seconds from RESQUERY_REMOTE_TIMEOUT (a whole number, 0 = no limit) or the
// default of 30 for an unset, empty or malformed value.
unsigned timeout_from_env(const char* value);

// Prepares the message for `shown_url` (already masked) and the limit.
void watchdog_prepare(const std::string& shown_url, unsigned seconds);

// Arms the timer for one request of `bytes` bytes: the limit plus one
// second per MiB asked for, so a large read over a slow link that keeps
// moving is not cut off, plus `slack` seconds. Does nothing when the limit
// is 0.
void watchdog_arm(std::size_t bytes, unsigned slack = 0);
void watchdog_disarm();

}  // namespace resquery
