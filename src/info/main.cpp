// resquery-info: what a result file holds, which domains hold an ID, and
// whether its index and rows can be trusted.
#include <cerrno>
#include <cstdio>

#include <unistd.h>

#include "messages/messages.h"
#include "messages/start.h"
#include "info/cli.h"

int main(int argc, char** argv) {
    const unsigned closed = resquery::reopen_standard_descriptors();
    resquery::no_core_dumps_with_credentials(argc, argv);
    // The report and the messages would go nowhere: a failed write.
    if ((closed & (resquery::closed_stdout | resquery::closed_stderr)) != 0)
        return resquery::report_write_failure(stderr, resquery::output_failure(EBADF));
    // The check's progress line only where someone watches it.
    std::FILE* progress = isatty(fileno(stderr)) ? stderr : nullptr;
    int exit_status = resquery::run_info(argc, argv, stdout, stderr, progress);
    // Closed as resquery closes it: a delayed write error counts too.
    return resquery::close_output(stdout, stderr, exit_status);
}
