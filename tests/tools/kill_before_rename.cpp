// Preloaded into a save of the program (LD_PRELOAD) to stop it between two of its steps: just before
// a rename whose source path contains LV_RENAME_TRAP (ends with it, when the text ends in "$"), the
// process kills itself (SIGKILL, as a crash or a power loss would stop it), or stops (SIGSTOP, until
// SIGCONT) when LV_RENAME_TRAP_STOP is set. Every other rename goes through untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void trap(const char* from) {
    const char* pattern = std::getenv("LV_RENAME_TRAP");
    if (!pattern || !*pattern || !from) return;
    const size_t n = std::strlen(pattern);
    if (pattern[n - 1] == '$') {
        const size_t len = std::strlen(from);
        if (len < n - 1 || std::strncmp(from + len - (n - 1), pattern, n - 1) != 0) return;
    } else if (!std::strstr(from, pattern)) {
        return;
    }
    ::kill(::getpid(), std::getenv("LV_RENAME_TRAP_STOP") ? SIGSTOP : SIGKILL);
}

template <class F> F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

int rename(const char* from, const char* to) {
    trap(from);
    static const auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    trap(from);
    static const auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromDir, from, toDir, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    trap(from);
    static const auto next = real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
    return next(fromDir, from, toDir, to, flags);
}

} // extern "C"
