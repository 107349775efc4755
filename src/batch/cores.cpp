// The cores this process may use: those of its CPU affinity (usable_cores),
// and the CPU quota of its control group when that is lower (a container or
// a batch job given two cores of a machine of sixty-four).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "batch/batch.h"
#include "query/pieces.h"

namespace resquery {

namespace {

std::string first_line(const std::string& path) {
    std::ifstream f(path);
    std::string line;
    std::getline(f, line);
    return line;
}

// Cores of a quota of `quota` microseconds every `period`, rounded up; 0
// when there is no quota.
unsigned quota_cores(double quota, double period) {
    if (!(quota > 0) || !(period > 0)) return 0;
    double cores = std::ceil(quota / period);
    return cores < 1 ? 1 : cores > 65536 ? 65536 : static_cast<unsigned>(cores);
}

// The lowest quota of the groups listed in /proc/self/cgroup, from their
// own directory or, inside a container that sees only its own group, from
// the root of the controller's mount.
unsigned group_quota_cores() {
    std::ifstream groups("/proc/self/cgroup");
    std::string line;
    unsigned lowest = 0;
    auto take = [&](unsigned cores) {
        if (cores != 0 && (lowest == 0 || cores < lowest)) lowest = cores;
    };
    while (std::getline(groups, line)) {
        // hierarchy-ID:controllers:path
        std::size_t a = line.find(':');
        std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        const std::string controllers = line.substr(a + 1, b - a - 1);
        const std::string path = line.substr(b + 1);
        if (line.compare(0, a, "0") == 0 && controllers.empty()) {
            for (const std::string& dir : {"/sys/fs/cgroup" + path, std::string("/sys/fs/cgroup")})
                take(cpu_max_cores(first_line(dir + "/cpu.max")));
            continue;
        }
        std::stringstream names(controllers);
        std::string name;
        bool cpu = false;
        while (std::getline(names, name, ',')) cpu = cpu || name == "cpu";
        if (!cpu) continue;
        for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"})
            for (const std::string& dir : {mount + path, std::string(mount)}) {
                const std::string quota = first_line(dir + "/cpu.cfs_quota_us");
                const std::string period = first_line(dir + "/cpu.cfs_period_us");
                if (!quota.empty() && !period.empty())
                    take(quota_cores(std::atof(quota.c_str()), std::atof(period.c_str())));
            }
    }
    return lowest;
}

}  // namespace

unsigned cpu_max_cores(const std::string& cpu_max) {
    // "max 100000", or "QUOTA PERIOD" in microseconds.
    double quota = 0, period = 0;
    char word[32] = {0};
    if (std::sscanf(cpu_max.c_str(), "%31s %lf", word, &period) != 2) return 0;
    if (std::strcmp(word, "max") == 0) return 0;
    char* end = nullptr;
    quota = std::strtod(word, &end);
    if (end == word || *end != '\0') return 0;
    return quota_cores(quota, period);
}

unsigned cores_for_jobs() {
    unsigned cores = usable_cores();
    const unsigned quota = group_quota_cores();
    if (quota != 0 && quota < cores) cores = quota;
    return cores;
}

}  // namespace resquery
