// This process's own figures from /proc/self/status, for tests and benchmarks that measure memory.
#pragma once

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace lvtest {

// A value in kB from /proc/self/status ("VmRSS": resident now, "VmHWM": the peak so far), or -1.
inline long statusKb(const char* key) {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long value = -1;
    const size_t n = std::strlen(key);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, key, n) == 0 && line[n] == ':') {
            value = std::strtol(line + n + 1, nullptr, 10);
            break;
        }
    std::fclose(f);
    return value;
}

// The ids of this process's threads, from /proc/self/task (empty when it cannot be read).
inline std::vector<long> threadIds() {
    std::vector<long> ids;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return ids;
    while (const dirent* e = readdir(tasks))
        if (e->d_name[0] != '.') ids.push_back(std::atol(e->d_name));
    closedir(tasks);
    return ids;
}

} // namespace lvtest
