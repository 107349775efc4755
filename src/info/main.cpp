// resquery-info: what a result file holds, which domains hold an ID, and
// whether its index and rows can be trusted.
#include <cstdio>

#include <unistd.h>

#include "messages/messages.h"
#include "info/cli.h"

int main(int argc, char** argv) {
    // The check's progress line only where someone watches it.
    std::FILE* progress = isatty(fileno(stderr)) ? stderr : nullptr;
    int exit_status = resquery::run_info(argc, argv, stdout, stderr, progress);
    // Closed as resquery closes it: a delayed write error counts too.
    return resquery::close_output(stdout, stderr, exit_status);
}
