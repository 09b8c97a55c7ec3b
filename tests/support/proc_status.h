// This process's own figures from /proc/self/status, for tests and benchmarks that measure memory.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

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

} // namespace lvtest
