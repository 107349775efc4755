// The entry point of resquery-batch: the standard streams made safe, then
// the run (batch/batch.h) and the closing of its output.
#include <cerrno>
#include <cstdio>

#include "batch/batch.h"
#include "messages/start.h"

int main(int argc, char** argv) {
    const unsigned closed = resquery::reopen_standard_descriptors();
    resquery::no_core_dumps_with_credentials(argc, argv);
    if ((closed & (resquery::closed_stdout | resquery::closed_stderr)) != 0)
        return resquery::report_closed_output(stderr);
    // A closed standard input holds no questions, and says so.
    std::FILE* in = (closed & resquery::closed_stdin) != 0 ? nullptr : stdin;
    int exit_status = resquery::run_batch(argc, argv, in, stdout, stderr);
    return resquery::close_batch_output(stdout, stderr, exit_status);
}
