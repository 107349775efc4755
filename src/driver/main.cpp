#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
    int exit_status = resquery::run_driver(argc, argv, stdout, stderr);
    return resquery::close_output(stdout, stderr, exit_status);
}
