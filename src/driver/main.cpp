#include <cstdio>

#include "driver/driver.h"

int main(int argc, char** argv) {
    return resquery::run_driver(argc, argv, stdout, stderr);
}
