// The programs' start: the standard descriptors reopened when closed, and core
// dumps turned off while credentials are held.
#include "messages/start.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace resquery {

unsigned reopen_standard_descriptors() {
    unsigned closed = 0;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed |= 1u << fd;
        // The lowest free descriptor: this one, the ones below being open.
        const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd) close(opened);
    }
    return closed;
}

namespace {

bool set_in_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// "SCHEME://USER:PASSWORD@HOST...": a '@' in the authority, after a ':'.
bool url_with_password(const char* arg) {
    const char* scheme_end = std::strstr(arg, "://");
    if (scheme_end == nullptr) return false;
    const char* authority = scheme_end + 3;
    const std::size_t length = std::strcspn(authority, "/?#");
    const char* at = static_cast<const char*>(std::memchr(authority, '@', length));
    return at != nullptr && std::memchr(authority, ':', static_cast<std::size_t>(at - authority)) != nullptr;
}

}  // namespace

void no_core_dumps_with_credentials(int argc, char** argv) {
    bool held = set_in_env("AWS_SECRET_ACCESS_KEY") || set_in_env("AWS_SESSION_TOKEN");
    for (int i = 1; i < argc && !held; ++i) held = argv[i] != nullptr && url_with_password(argv[i]);
    if (!held) return;
    struct rlimit none;
    none.rlim_cur = 0;
    none.rlim_max = 0;
    (void)setrlimit(RLIMIT_CORE, &none);
}

}  // namespace resquery
