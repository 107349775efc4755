/* Runs one program and reports its whole-process wall time and peak memory.
 *
 *   spawn_timed OUT ERR PROGRAM [ARGS...]
 *
 * Starts PROGRAM with standard output to OUT and standard error to ERR (both
 * truncated before the clock starts; an ERR of "&1" makes standard error a
 * duplicate of standard output, as the shell's 2>&1), standard input from /dev/null, waits
 * for it, and prints "SECONDS MAX_RSS_KIB" on its own standard output. The
 * peak memory is the child's ru_maxrss from wait4. A child that starts by
 * sharing or copying its parent's memory inherits the parent's peak, so this
 * launcher is kept small (and linked statically) for that figure to be the
 * program's own. Exits 0 when PROGRAM exited 0, 1 otherwise.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int main(int argc, char** argv) {
    if (argc < 4) {
        fprintf(stderr, "usage: spawn_timed OUT ERR PROGRAM [ARGS...]\n");
        return 2;
    }
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = strcmp(argv[2], "&1") == 0 ? out : open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) {
        perror("spawn_timed");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);

    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid;
    if (posix_spawn(&pid, argv[3], &actions, NULL, argv + 3, environ) != 0) {
        perror("spawn_timed: posix_spawn");
        return 2;
    }
    int status = 0;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("spawn_timed: wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    double seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    printf("%.9f %ld\n", seconds, usage.ru_maxrss);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
