// The entry point of resquery: the standard streams made safe, then the run
// (driver/driver.h) and the closing of its output.
#include <cerrno>
#include <cstdio>

#include "driver/driver.h"
#include "messages/messages.h"
#include "messages/start.h"

int main(int argc, char** argv) {
    const unsigned closed = resquery::reopen_standard_descriptors();
    resquery::no_core_dumps_with_credentials(argc, argv);
    // The report and the messages would go nowhere: a failed write.
    if ((closed & (resquery::closed_stdout | resquery::closed_stderr)) != 0)
        return resquery::report_write_failure(stderr, resquery::output_failure(EBADF));
    int exit_status = resquery::run_driver(argc, argv, stdout, stderr);
    return resquery::close_output(stdout, stderr, exit_status);
}
