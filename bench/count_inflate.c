/* Counts the compressed chunks a process inflates, for the benchmark's
 * report. Loaded with LD_PRELOAD into a program linked with the shared HDF5
 * library: the library's deflate filter starts one zlib stream per chunk it
 * decompresses, with the chunk's compressed bytes already in the stream, so
 * every inflateInit_ call is one chunk inflated, and a hash of its input tells
 * chunks apart. At exit it prints to standard error
 *     inflated CALLS distinct DISTINCT
 * where CALLS counts decompressions and DISTINCT the different chunks among
 * them; CALLS > DISTINCT means some chunk was inflated more than once. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

#define SLOTS (1u << 20)

static uint64_t *seen;  /* open-addressing set of stream hashes, 0 = empty */
static unsigned long calls, distinct;

static uint64_t hash_bytes(const unsigned char *p, size_t n) {
    uint64_t h = 1469598103934665603ull ^ n;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h ? h : 1;
}

static void remember(uint64_t h) {
    if (seen == NULL && (seen = calloc(SLOTS, sizeof *seen)) == NULL) return;
    for (uint64_t i = h & (SLOTS - 1);; i = (i + 1) & (SLOTS - 1)) {
        if (seen[i] == h) return;
        if (seen[i] == 0) {
            if (distinct < SLOTS / 2) {
                seen[i] = h;
                ++distinct;
            }
            return;
        }
    }
}

int inflateInit_(z_streamp strm, const char *version, int stream_size) {
    static int (*next)(z_streamp, const char *, int);
    if (next == NULL) *(void **)&next = dlsym(RTLD_NEXT, "inflateInit_");
    if (next == NULL) return Z_VERSION_ERROR;
    ++calls;
    if (strm != NULL && strm->next_in != NULL)
        remember(hash_bytes(strm->next_in, strm->avail_in));
    return next(strm, version, stream_size);
}

__attribute__((destructor)) static void report(void) {
    fprintf(stderr, "inflated %lu distinct %lu\n", calls, distinct);
}
