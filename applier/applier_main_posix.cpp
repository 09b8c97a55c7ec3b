// LumivistaUpdater: installs an update that the program staged, then starts
// the program again.
//
//   LumivistaUpdater <apply-plan.txt> [--wait-pid N] [--relaunch PATH] [--elevated]
//
// It may run as root (through pkexec), so it trusts nothing in the staging
// folder that the release signature does not cover: the signed manifest
// decides what may be installed, the plan must match it, every path stays
// inside the folder this program itself lives in, and staged files are copied
// into a private folder and verified there before anything is replaced.
//
// Exit status: 0 applied; 1 refused, or failed and rolled back; 2 no plan
// argument; 3 plan unreadable or without "install"/"staging"; 4 the program
// was still running after the wait; 5 elevation needed but pkexec cannot be
// started; 6 failed and some old files could not be put back (they stay as
// ".lvold"). After pkexec ran, the status is pkexec's.
#include "applier_apply.h"
#include "applier_fs.h"
#include "applier_plan.h"
#include "lv_update_verify.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#ifndef LV_APPLIER_PKEXEC
#define LV_APPLIER_PKEXEC "/usr/bin/pkexec"
#endif
#ifndef LV_APPLIER_WAIT_TENTHS
#define LV_APPLIER_WAIT_TENTHS 600
#endif

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string planPath;
    long long waitPid = 0;
    std::string relaunch;
    bool elevated = false;
};

long long parsePid(const char* text) {
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    return (errno != 0 || end == text || *end != '\0') ? 0 : v;
}

std::string ownPath() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

std::string canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? std::string() : p.string();
}

std::string machineName() {
    struct utsname u {};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
}

// Reads the plan file, at most kPlanMaxBytes; false when it cannot be read.
bool readPlan(const std::string& path, Plan* plan) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        text.append(buf, static_cast<std::size_t>(n));
        ok = text.size() <= kPlanMaxBytes;
    }
    ::close(fd);
    if (ok) *plan = parsePlanText(text);
    return ok;
}

// Everything that decides whether the plan may be carried out at all.
bool checkPlan(Plan* plan, std::string* reason) {
    const std::string self = canonical(ownPath());
    const std::string install = canonical(plan->install);
    if (self.empty() || install.empty() || fs::path(self).parent_path().string() != install) {
        *reason = "the install folder is not the updater's own folder";
        return false;
    }
    plan->install = install;

    std::string manifest, sigText;
    if (!readFileBelow(plan->staging, "manifest.json", kManifestMaxBytes, &manifest) ||
        !readFileBelow(plan->staging, "manifest.json.sig", kSignatureMaxBytes, &sigText)) {
        *reason = "the signed manifest is missing from the staging folder";
        return false;
    }
    unsigned char sig[kSignatureMaxBytes];
    std::size_t sigLen = 0;
    if (sodium_init() < 0 ||
        sodium_base642bin(sig, sizeof sig, sigText.data(), sigText.size(), " \t\r\n", &sigLen, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        sigLen != 64 || !lvupd::verifyManifest(manifest.data(), manifest.size(), sig, sigLen)) {
        *reason = "the manifest's signature does not verify";
        return false;
    }
    Manifest m;
    if (!parseManifest(manifest, &m, reason)) return false;
    if (m.product != "LumivistaStudio" || m.os != "linux" || m.arch != platformArch(machineName())) {
        *reason = "the manifest is for another product or platform";
        return false;
    }
    for (const Action& a : plan->actions)
        if (isSafeRelativePath(a.path) && symlinkBelow(plan->install, a.path)) {
            *reason = a.path + " is reached through a symbolic link";
            return false;
        }
    const std::string& root = plan->install;
    return checkPlanAgainstManifest(
        *plan, m, [&root](const std::string& rel) { return digestBelow(root, rel); }, reason);
}

// Starts path detached, never as root: an elevated run returns to the user in
// PKEXEC_UID first.
void relaunchApp(const std::string& path, bool asRoot) {
    if (path.empty()) return;
    const pid_t pid = ::fork();
    if (pid != 0) return;
    ::setsid();
    if (asRoot) {
        const char* uidText = std::getenv("PKEXEC_UID");
        if (uidText == nullptr) ::_exit(0);
        const long long uidValue = parsePid(uidText);
        if (uidValue <= 0 || uidValue > 0x7fffffff) ::_exit(0);
        const uid_t uid = static_cast<uid_t>(uidValue);
        const struct passwd* pw = ::getpwuid(uid);
        if (pw == nullptr) ::_exit(0);
        if (::setgid(pw->pw_gid) != 0) {
            logLine("warning: setgid failed while dropping privileges");
            ::_exit(0);
        }
        if (::initgroups(pw->pw_name, pw->pw_gid) != 0) {
            logLine("warning: initgroups failed while dropping privileges");
            ::_exit(0);
        }
        if (::setuid(uid) != 0) {
            logLine("warning: setuid failed - NOT relaunching as root");
            ::_exit(0);
        }
        if (::geteuid() != uid || ::getuid() != uid) ::_exit(0);
    } else if (::geteuid() == 0) {
        ::_exit(0);
    }
    const std::string dir = fs::path(path).parent_path().string();
    if (!dir.empty()) [[maybe_unused]]
        int rc = ::chdir(dir.c_str());
    ::execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
}

bool installWritable(const std::string& install) {
    const std::string probe = install + "/.lvupd_write_test.tmp";
    ::unlink(probe.c_str());
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// Runs pkexec with the elevated run as a child and waits for it. Returns its
// exit status, or -1 when pkexec cannot be started.
int runElevated(const Options& opt) {
    if (::access(LV_APPLIER_PKEXEC, X_OK) != 0) return -1;
    std::string self = ownPath();
    std::vector<std::string> args = {"pkexec", self, opt.planPath};
    if (opt.waitPid != 0) {
        args.push_back("--wait-pid");
        args.push_back(std::to_string(opt.waitPid));
    }
    // No "--relaunch": this run starts the program once pkexec returns, also
    // when authentication was declined.
    args.push_back("--elevated");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        ::close(pipefd[0]);
        ::execv(LV_APPLIER_PKEXEC, argv.data());
        const int err = errno;
        [[maybe_unused]] ssize_t n = ::write(pipefd[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(pipefd[1]);
    int err = 0;
    const ssize_t got = ::read(pipefd[0], &err, sizeof err);
    ::close(pipefd[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (got == static_cast<ssize_t>(sizeof err)) return -1; // exec failed
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// Waits for the program to end; false when it still runs after the wait.
bool waitForExit(long long pid) {
    if (pid <= 0) return true;
    for (int i = 0; i < LV_APPLIER_WAIT_TENTHS; ++i) {
        if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    Options opt;
    opt.planPath = argv[1];
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--wait-pid" && i + 1 < argc)
            opt.waitPid = parsePid(argv[++i]);
        else if (a == "--relaunch" && i + 1 < argc)
            opt.relaunch = argv[++i];
        else if (a == "--elevated")
            opt.elevated = true;
    }
    Plan plan;
    if (!readPlan(opt.planPath, &plan) || plan.install.empty() || plan.staging.empty()) return 3;

    // The plan lies in the staging folder it names; otherwise its "staging" line
    // could make a root run write its log anywhere.
    std::error_code ec;
    const fs::path absolutePlan = fs::absolute(opt.planPath, ec);
    const std::string planDir = ec ? std::string() : canonical(absolutePlan.parent_path().string());
    if (planDir.empty() || planDir != canonical(plan.staging)) {
        relaunchApp(opt.relaunch, ::geteuid() == 0);
        return 1;
    }
    g_logPath = (fs::path(plan.staging) / "apply-log.txt").string();
    logLine("--- applier start (version " + plan.version + ", elevatedArg=" + (opt.elevated ? "1" : "0") +
            ") ---");

    std::string reason;
    if (!checkPlan(&plan, &reason)) {
        logLine("PLAN REFUSED: " + reason);
        relaunchApp(opt.relaunch, ::geteuid() == 0);
        logLine("--- applier done: FAILED (plan refused, install untouched) ---");
        return 1;
    }

    if (!opt.elevated && !installWritable(plan.install)) {
        logLine("install dir not writable - requesting elevation via pkexec");
        const int status = runElevated(opt);
        if (status < 0)
            logLine("elevation unavailable or declined - install left unchanged");
        else
            logLine("elevated run ended with status " + std::to_string(status));
        relaunchApp(opt.relaunch, false);
        return status < 0 ? 5 : status;
    }

    if (!waitForExit(opt.waitPid)) {
        logLine("the program is still running - install left unchanged");
        logLine("--- applier done: FAILED (program still running) ---");
        return 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    char tmpl[] = "/tmp/lvupd-XXXXXX";
    const char* privateDir = ::mkdtemp(tmpl);
    ApplyResult result = ApplyResult::VerifyFailed;
    if (privateDir == nullptr) {
        logLine("could not make a private folder for the staged files - install left unchanged");
    } else {
        std::vector<std::string> sources;
        if (copyStagedPrivately(plan, privateDir, &sources)) result = applyPlan(plan, sources);
        std::error_code ec;
        fs::remove_all(privateDir, ec);
    }

    relaunchApp(opt.relaunch, ::geteuid() == 0);
    switch (result) {
    case ApplyResult::Applied:
        logLine("--- applier done: SUCCESS ---");
        return 0;
    case ApplyResult::RollbackIncomplete:
        logLine("--- applier done: FAILED (rollback incomplete, see .lvold files above) ---");
        return 6;
    default:
        logLine("--- applier done: FAILED (rolled back) ---");
        return 1;
    }
}
