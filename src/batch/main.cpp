#include <cstdio>

#include "batch/batch.h"

int main(int argc, char** argv) {
    int exit_status = resquery::run_batch(argc, argv, stdin, stdout, stderr);
    return resquery::close_batch_output(stdout, stderr, exit_status);
}
