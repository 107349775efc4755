/*
 * Ends the process with a message when a countdown runs out. watchdog_prepare has to come first:
 * it stores the limit that watchdog_arm reads and formats the text that the SIGALRM handler
 * writes. watchdog_arm then starts the countdown and watchdog_disarm cancels it. A process has a
 * single alarm, so arming again replaces a pending countdown instead of adding a second.
 */
#include "remote/watchdog.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace resquery {

namespace {

char message[2048];
std::size_t message_length = 0;
unsigned limit_seconds = default_timeout_seconds;
bool handler_installed = false;

extern "C" void on_alarm(int) {
    ssize_t ignored = write(STDERR_FILENO, message, message_length);
    (void)ignored;
    _exit(watchdog_exit_status);
}

}  // namespace

unsigned timeout_from_env(const char* value) {
    if (value == nullptr || *value == '\0') return default_timeout_seconds;
    unsigned long v = 0;
    for (const char* p = value; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return default_timeout_seconds;
        v = v * 10 + static_cast<unsigned long>(*p - '0');
        if (v > 86400) return default_timeout_seconds;
    }
    return static_cast<unsigned>(v);
}

void watchdog_prepare(const std::string& shown_url, unsigned seconds) {
    limit_seconds = seconds;
    int n = std::snprintf(message, sizeof message,
                          "No answer from %s for %u s, giving up (RESQUERY_REMOTE_TIMEOUT sets "
                          "the limit)\n",
                          shown_url.c_str(), seconds);
    if (n < 0) n = 0;
    // snprintf returns the length the whole text would have had: for 3000 the handler must write
    // only the 2047 bytes stored before the terminating null.
    message_length = static_cast<std::size_t>(n) < sizeof message ? static_cast<std::size_t>(n)
                                                                  : sizeof message - 1;
    if (!handler_installed) {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        action.sa_handler = on_alarm;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, nullptr);
        // A parent may have left SIGALRM blocked (the mask is inherited):
        // the alarm would then never arrive.
        sigset_t alarm_only;
        sigemptyset(&alarm_only);
        sigaddset(&alarm_only, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
        handler_installed = true;
    }
}

void watchdog_arm(std::size_t bytes, unsigned slack) {
    if (limit_seconds == 0) return;
    unsigned long extra = static_cast<unsigned long>(bytes >> 20) + slack;
    // With a limit of 30, 5 MiB asked for and a slack of 2, the alarm is set to 37 s; a started
    // MiB adds nothing.
    unsigned long total = limit_seconds + extra;
    if (total > 86400UL * 7) total = 86400UL * 7;
    alarm(static_cast<unsigned>(total));
}

void watchdog_disarm() {
    if (limit_seconds == 0) return;
    alarm(0);
}

}  // namespace resquery
