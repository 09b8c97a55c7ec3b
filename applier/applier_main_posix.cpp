// LumivistaUpdater: installs an update that the program staged, then starts
// the program again.
//
//   LumivistaUpdater <apply-plan.txt> [--wait-pid N] [--relaunch PATH] [--elevated]
//   LumivistaUpdater --recover [--wait-pid N] [--relaunch PATH] [--elevated]
//
// An apply keeps a journal in the install folder until it is done; any run
// (and "--recover", which the program starts when it finds one) first
// finishes a committed apply that was cut short, or rolls back one that was
// not, so the install is always the whole old or the whole new release.
//
// It may run as root (through pkexec), so it trusts nothing in the staging
// folder that the release signature does not cover: the signed manifest
// decides what may be installed, the plan must match it, every path stays
// inside the folder this program itself lives in, a release not newer than
// this one is refused, and staged files are copied beside their targets and
// verified there before anything is replaced.
//
// Exit status: 0 applied; 1 refused, or failed and rolled back; 2 no plan
// argument; 3 plan unreadable or without "install"/"staging"; 4 the program
// was still running after the wait; 5 elevation needed but pkexec cannot be
// started; 6 failed and some old files could not be put back (they stay as
// ".lvold"). After pkexec ran, the status is pkexec's.
#include "applier_apply.h"
#include "applier_fs.h"
#include "applier_journal.h"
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
// The release this updater belongs to: the installed one.
#ifndef LV_APPLIER_VERSION
#error "LV_APPLIER_VERSION must name the release"
#endif

namespace fs = std::filesystem;

namespace {

struct Options {
    std::string planPath;
    long long waitPid = 0;
    std::string relaunch;
    bool elevated = false;
    bool recover = false;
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
// *st receives the file's identity.
bool readPlan(const std::string& path, Plan* plan, struct stat* st) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    std::string text;
    bool ok = ::fstat(fd, st) == 0 && S_ISREG(st->st_mode);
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

// The folder this program lives in: the install it updates. Taken once, at
// the start: a recovery may put another file at this program's name.
const std::string& ownFolder() {
    static const std::string folder = [] {
        const std::string self = canonical(ownPath());
        return self.empty() ? std::string() : fs::path(self).parent_path().string();
    }();
    return folder;
}

// Everything that decides whether the plan may be carried out at all.
bool checkPlan(Plan* plan, int stagingFd, std::string* reason) {
    const std::string& own = ownFolder();
    const std::string install = canonical(plan->install);
    if (own.empty() || install.empty() || own != install) {
        *reason = "the install folder is not the updater's own folder";
        return false;
    }
    plan->install = install;

    std::string manifest, sigText;
    if (!readFileBelowAt(stagingFd, "manifest.json", kManifestMaxBytes, &manifest) ||
        !readFileBelowAt(stagingFd, "manifest.json.sig", kSignatureMaxBytes, &sigText)) {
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
        *plan, m, LV_APPLIER_VERSION, [&root](const std::string& rel) { return digestBelow(root, rel); },
        reason);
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
    std::vector<std::string> args = {"pkexec", self, opt.recover ? std::string("--recover") : opt.planPath};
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

#ifdef LV_APPLIER_TEST_HOOKS
// The test build can be stopped between any two steps: after each step (the
// opened log, then every change to the install), counted from 1, it runs the
// shell command LV_APPLIER_STEP_HOOK with the step's number and name as $1
// and $2, and it kills itself (SIGKILL, as a power loss would stop it) after
// the step numbered LV_APPLIER_KILL_AT.
void testStepHook(const char* step) {
    static int count = 0;
    ++count;
    if (const char* hook = std::getenv("LV_APPLIER_STEP_HOOK")) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const std::string n = std::to_string(count);
            ::execl("/bin/sh", "sh", "-c", hook, "hook", n.c_str(), step, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (const char* at = std::getenv("LV_APPLIER_KILL_AT"); at && parsePid(at) == count)
        ::kill(::getpid(), SIGKILL);
}
#endif

// "--recover": finishes or rolls back an apply of this install that was cut
// short, logging beside the apply that was.
int runRecovery(const Options& opt) {
    const std::string& install = ownFolder();
    if (install.empty()) return 3;
    if (!journalExists(install)) {
        relaunchApp(opt.relaunch, ::geteuid() == 0);
        return 0;
    }
    Journal journal;
    if (readJournal(install, &journal) && !journal.logDir.empty())
        g_logDirFd = openFolderNoFollow(journal.logDir);
    logLine(std::string("--- applier recovery (elevatedArg=") + (opt.elevated ? "1" : "0") + ") ---");
    if (!opt.elevated && !installWritable(install)) {
        logLine("install dir not writable - requesting elevation via pkexec");
        const int status = runElevated(opt);
        if (status < 0) logLine("elevation unavailable or declined - install left unchanged");
        relaunchApp(opt.relaunch, false);
        return status < 0 ? 5 : status;
    }
    if (!waitForExit(opt.waitPid)) {
        logLine("--- applier recovery done: FAILED (program still running) ---");
        return 4;
    }
    if (lockInstall(install) < 0) {
        logLine("--- applier recovery done: FAILED (the install folder cannot be locked) ---");
        return 1;
    }
    const Recovery r = recoverJournal(install);
    relaunchApp(opt.relaunch, ::geteuid() == 0);
    switch (r) {
    case Recovery::Incomplete:
        logLine("--- applier recovery done: FAILED (journal kept, see above) ---");
        return 6;
    case Recovery::Finished:
        logLine("--- applier recovery done: the interrupted update was finished ---");
        return 0;
    default:
        logLine("--- applier recovery done: the interrupted update was rolled back ---");
        return 0;
    }
}

} // namespace

int main(int argc, char** argv) {
#ifdef LV_APPLIER_TEST_HOOKS
    g_stepHook = testStepHook;
#endif
    if (argc < 2) return 2;
    ownFolder();
    Options opt;
    opt.planPath = argv[1];
    opt.recover = opt.planPath == "--recover";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--wait-pid" && i + 1 < argc)
            opt.waitPid = parsePid(argv[++i]);
        else if (a == "--relaunch" && i + 1 < argc)
            opt.relaunch = argv[++i];
        else if (a == "--elevated")
            opt.elevated = true;
    }
    if (opt.recover) return runRecovery(opt);

    Plan plan;
    struct stat planStat {};
    if (!readPlan(opt.planPath, &plan, &planStat) || plan.install.empty() || plan.staging.empty()) return 3;

    // The plan lies in the staging folder it names; otherwise its "staging" line
    // could make a root run write its log anywhere. The folder is opened once,
    // without following links, and proven to hold the plan that was read: the
    // log and the staged files are reached through that descriptor only.
    std::error_code ec;
    const fs::path absolutePlan = fs::absolute(opt.planPath, ec);
    const std::string planDir = ec ? std::string() : canonical(absolutePlan.parent_path().string());
    const std::string staging = canonical(plan.staging);
    int stagingFd = planDir.empty() || planDir != staging ? -1 : openFolderNoFollow(staging);
    struct stat inFolder {};
    if (stagingFd >= 0 &&
        (::fstatat(stagingFd, absolutePlan.filename().c_str(), &inFolder, AT_SYMLINK_NOFOLLOW) != 0 ||
         inFolder.st_dev != planStat.st_dev || inFolder.st_ino != planStat.st_ino)) {
        ::close(stagingFd);
        stagingFd = -1;
    }
    if (stagingFd < 0) {
        relaunchApp(opt.relaunch, ::geteuid() == 0);
        return 1;
    }
    g_logDirFd = stagingFd;
    logLine("--- applier start (version " + plan.version + ", elevatedArg=" + (opt.elevated ? "1" : "0") +
            ") ---");
    afterStep("log opened");

    std::string reason;
    if (!checkPlan(&plan, stagingFd, &reason)) {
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

    if (lockInstall(plan.install) < 0) {
        relaunchApp(opt.relaunch, ::geteuid() == 0);
        logLine("--- applier done: FAILED (the install folder cannot be locked) ---");
        return 1;
    }
    // An earlier apply that was cut short is finished or undone first; the
    // plan is then judged against the install as it now is.
    if (journalExists(plan.install)) {
        if (recoverJournal(plan.install) == Recovery::Incomplete) {
            relaunchApp(opt.relaunch, ::geteuid() == 0);
            logLine("--- applier done: FAILED (an interrupted update could not be undone) ---");
            return 6;
        }
        if (!checkPlan(&plan, stagingFd, &reason)) {
            logLine("PLAN REFUSED: " + reason);
            relaunchApp(opt.relaunch, ::geteuid() == 0);
            logLine("--- applier done: FAILED (plan refused) ---");
            return 1;
        }
    }

    const ApplyResult result = applyPlan(plan, stagingFd, staging);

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
