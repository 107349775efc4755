// resquery-info: what a result file holds, which domains hold an ID, and
// whether its index and rows can be trusted.
#include <cstdio>

#include <unistd.h>

#include "info/cli.h"

int main(int argc, char** argv) {
    // The check's progress line only where someone watches it.
    std::FILE* progress = isatty(fileno(stderr)) ? stderr : nullptr;
    return resquery::run_info(argc, argv, stdout, stderr, progress);
}
