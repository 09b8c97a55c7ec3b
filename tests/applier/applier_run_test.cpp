// The real updater, copied into a temporary install folder: a signed update
// applies; every hostile or damaged plan is refused with the install tree
// exactly as before (content, modes, links).
#include "temp_dir.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <thread>

namespace {

using namespace updfix;

// Tests with a single update work in tmp. Those that loop over cases make a new TempDir for each,
// because an apply changes the install folder and the next case needs the old state again.
class ApplierRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test here gets as far as
        // staging an update it cannot sign.
        if (!testsig::haveTestKey()) GTEST_SKIP() << "a release key is configured; fixtures cannot be signed";
    }
    lvtest::TempDir tmp;
};

// The usual update: replace a program, delete a file, add one in a new
// folder. The downloader stages every file 0644.
void standardUpdate(Update& u) {
    // The installed program is 0755 while its staged copy is 0644, so a 0755 after the apply must
    // come from the file that was replaced.
    writeFile(u.install / "app.bin", "OLD APP", 0755);
    writeFile(u.install / "old.txt", "REMOVE ME");
    writeFile(u.install / "keep.txt", "UNTOUCHED");
    // keep.txt is left out on purpose, to show that a file the update does not name stays as it
    // is. newdir does not exist yet, so the apply has to make it.
    u.files = {
        {"app.bin", "replace", "NEW APP"}, {"old.txt", "delete", ""}, {"newdir/new.txt", "replace", "FRESH"}};
}

mode_t modeOf(const fs::path& p) {
    // The zeroed struct makes a failed lstat give mode 0, which matches none of the expected
    // modes. lstat reads a link itself and not its target.
    struct stat st {};
    ::lstat(p.c_str(), &st);
    // The mask 07777 keeps the setuid, setgid and sticky bits as well as the permissions, so a
    // setuid bit left on a file shows up in a comparison.
    return st.st_mode & 07777;
}

bool hasBackup(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.path().extension() == ".lvold") return true;
    return false;
}

TEST_F(ApplierRun, ValidPlanApplies) {
    struct Case {
        const char* name;
        bool crlf;
    };
    const Case kCases[] = {{"LF lines", false}, {"CR LF lines", true}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        Update u(dir.path());
        standardUpdate(u);
        // stage() returns the plan text and writePlan() puts it in place, which lets a test change
        // the text in between.
        std::string plan = u.stage();
        if (c.crlf) {
            std::string crlf;
            // Each LF becomes CR LF and other characters are copied, so the signed manifest and
            // the staged files are the same in both cases.
            for (char ch : plan) crlf += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
            plan = crlf;
        }
        u.writePlan(plan);
        EXPECT_EQ(u.apply(), 0) << u.log();
        EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
        EXPECT_EQ(modeOf(u.install / "app.bin"), 0755u);
        EXPECT_FALSE(fs::exists(u.install / "old.txt"));
        EXPECT_EQ(readFile(u.install / "newdir/new.txt"), "FRESH");
        EXPECT_EQ(readFile(u.install / "keep.txt"), "UNTOUCHED");
        EXPECT_FALSE(hasBackup(u.install));
        EXPECT_FALSE(fs::exists(u.install / ".lvupd_write_test.tmp"));
        EXPECT_NE(u.log().find("--- applier done: SUCCESS ---"), std::string::npos);
    }
}

std::string replaceFirst(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    // When the text is not found the plan comes back unchanged. A row that relied on it would then
    // apply with exit code 0, and the check for 1 would show it.
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// Drops each line that starts with the prefix and copies the rest unchanged. The text has to end
// in a newline, because the next line is looked for just past one.
std::string dropLine(const std::string& plan, const std::string& prefix) {
    std::string out;
    std::size_t pos = 0;
    while (pos < plan.size()) {
        const std::size_t end = plan.find('\n', pos);
        const std::string line = plan.substr(pos, end - pos + 1);
        // rfind with position 0 can match just at the start of the line, so a prefix found further
        // in does not drop it.
        if (line.rfind(prefix, 0) != 0) out += line;
        pos = end + 1;
    }
    return out;
}

TEST_F(ApplierRun, HostilePlansAreRefusedAndTouchNothing) {
    struct Case {
        const char* name;
        // Changes the staged update after staging; returns the plan to write.
        std::function<std::string(Update&, const std::string& plan)> spoil;
    };
    // FRESH is the content of newdir/new.txt alone, so its digest picks out that one line of the
    // plan.
    const std::string digestNew = sha256Hex("FRESH");
    const Case kCases[] = {
        {"staged byte flipped",
         [](Update& u, const std::string& p) {
             // The new text has the same length as "NEW APP", so the size gives nothing away and
             // the digest has to catch it.
             writeFile(u.staging / "app.bin", "NEW APQ", 0755);
             return p;
         }},
        {"last staged file flipped, after a new folder",
         [](Update& u, const std::string& p) {
             // The other actions are in order and this file belongs in a folder not yet there, so
             // the snapshot would also show a newdir made and then left behind.
             writeFile(u.staging / "newdir/new.txt", "FRESI");
             return p;
         }},
        {"digest empty",
         [&](Update&, const std::string& p) { return replaceFirst(p, "\t" + digestNew, "\t"); }},
        {"digest of 63 digits",
         [&](Update&, const std::string& p) { return replaceFirst(p, digestNew, digestNew.substr(0, 63)); }},
        {"digest not the manifest's",
         [&](Update& u, const std::string& p) {
             // The staged file and the plan agree with each other here; the digest in the signed
             // manifest is what contradicts them.
             writeFile(u.staging / "newdir/new.txt", "EVIL");
             return replaceFirst(p, digestNew, sha256Hex("EVIL"));
         }},
        {"manifest byte changed",
         [](Update& u, const std::string& p) {
             // A space at the end leaves the JSON with the same meaning, so the refusal has to
             // come from the signature over the exact bytes.
             writeFile(u.staging / "manifest.json", u.manifest + " ");
             return p;
         }},
        {"no signature",
         [](Update& u, const std::string& p) {
             fs::remove(u.staging / "manifest.json.sig");
             return p;
         }},
        {"path ../x", [](Update&, const std::string& p) { return p + "delete\t../x\n"; }},
        {"path a/../../x", [](Update&, const std::string& p) { return p + "delete\ta/../../x\n"; }},
        {"path with backslash", [](Update&, const std::string& p) { return p + "delete\ta\\b\n"; }},
        {"empty path", [](Update&, const std::string& p) { return p + "delete\t\n"; }},
        {"absolute path",
         [](Update& u, const std::string& p) {
             // The path leads to a file that exists inside the install folder, so it is refused
             // for being absolute and not for where it points.
             return p + "delete\t" + (u.install / "keep.txt").string() + "\n";
         }},
        {"a path twice", [](Update&, const std::string& p) { return p + "delete\told.txt\n"; }},
        {"foreign install",
         [](Update& u, const std::string& p) {
             // The other folder is created first, so the plan is not refused merely because its
             // install folder is missing.
             fs::create_directories(u.root / "other");
             return replaceFirst(p, "install\t" + u.install.string(),
                                 "install\t" + (u.root / "other").string());
         }},
        {"staged symlink",
         [](Update& u, const std::string& p) {
             // The link's target has the expected content and so the expected digest; being a link
             // is all that is wrong with the staged file.
             writeFile(u.root / "elsewhere", "FRESH");
             fs::remove(u.staging / "newdir/new.txt");
             fs::create_symlink(u.root / "elsewhere", u.staging / "newdir/new.txt");
             return p;
         }},
        {"installed symlink",
         [](Update& u, const std::string& p) {
             // newdir/new.txt would be written through this link into a folder beside the install,
             // which is why that folder is compared as well.
             fs::create_directories(u.root / "outside");
             fs::create_directory_symlink(u.root / "outside", u.install / "newdir");
             return p;
         }},
        {"plan cut inside a digest",
         [&](Update&, const std::string& p) { return p.substr(0, p.find(digestNew) + 20); }},
        {"action line dropped",
         [](Update&, const std::string& p) { return dropLine(p, "replace\tnewdir/"); }},
        {"delete line dropped", [](Update&, const std::string& p) { return dropLine(p, "delete\told.txt"); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        Update u(dir.path());
        standardUpdate(u);
        const std::string plan = c.spoil(u, u.stage());
        u.writePlan(plan);
        // Taken after spoil, because a row may change the install folder itself, as the one with
        // the installed link does.
        const auto before = snapshot(u.install);
        // Rows without an outside folder get an empty snapshot, which is not looked at unless the
        // folder exists after the run.
        const auto outsideBefore =
            fs::exists(u.root / "outside") ? snapshot(u.root / "outside") : decltype(before){};
        EXPECT_EQ(u.apply(), 1) << u.log();
        EXPECT_EQ(snapshot(u.install), before);
        if (fs::exists(u.root / "outside")) {
            EXPECT_EQ(snapshot(u.root / "outside"), outsideBefore);
        }
        const std::string log = u.log();
        // A refusal is logged in one of two ways, for the plan or for a staged file that fails its
        // check. Asking for one of them rules out an exit code 1 from some other failure.
        EXPECT_TRUE(log.find("PLAN REFUSED: ") != std::string::npos ||
                    log.find("VERIFY FAILED for ") != std::string::npos)
            << log;
    }
}

TEST_F(ApplierRun, ReplaceLeftOutWhenAlreadyInstalledIsAccepted) {
    Update u(tmp.path());
    standardUpdate(u);
    // The same shortened plan is refused in the "action line dropped" row; here the installed file
    // already has the content the manifest asks for, so nothing is missing.
    writeFile(u.install / "newdir/new.txt", "FRESH");
    u.writePlan(dropLine(u.stage(), "replace\tnewdir/"));
    EXPECT_EQ(u.apply(), 0) << u.log();
    EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
}

// Staged files carry no trustworthy mode (the downloader writes them 0644): a
// replaced file keeps the mode of the file it replaces, a new one is 0644
// unless the signed manifest marks it executable.
TEST_F(ApplierRun, ModesComeFromTheInstallOrTheManifest) {
    struct Case {
        const char* name;
        int installed; // -1: a new file
        mode_t staged;
        bool executable;
        mode_t expected;
    };
    // For an existing file the staged mode plays no part: 0600 stays although the staged copy is
    // 0755. Installed 04775 loses the setuid bit 04000 and the group write bit 0020, which leaves
    // 0755. For a new file the choice is between 0644 and 0755, by the executable mark.
    const Case kCases[] = {
        {"program staged 0644 stays 0755", 0755, 0644, false, 0755},
        {"private file stays 0600", 0600, 0755, false, 0600},
        {"setuid and group write are dropped", 04775, 0644, false, 0755},
        {"new file", -1, 0755, false, 0644},
        {"new file marked executable", -1, 0644, true, 0755},
        {"new setuid file marked executable", -1, 04777, true, 0755},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        Update u(dir.path());
        if (c.installed >= 0) {
            writeFile(u.install / "tool", "OLD", 0644);
            ::chmod((u.install / "tool").c_str(), static_cast<mode_t>(c.installed));
        }
        u.files = {{"tool", "replace", "#!/bin/sh\n", c.staged, c.executable}};
        // The chmod that follows comes after staging, so that the staged file has the row's mode
        // whatever mode it was written with.
        u.writePlan(u.stage());
        ::chmod((u.staging / "tool").c_str(), c.staged);
        ASSERT_EQ(u.apply(), 0) << u.log();
        EXPECT_EQ(modeOf(u.install / "tool"), c.expected);
    }
}

TEST_F(ApplierRun, FailingThirdCopyRollsEverythingBack) {
    Update u(tmp.path());
    standardUpdate(u);
    // A plain file where the last action needs a folder: its copy fails, and
    // the folders made for the first one go again.
    writeFile(u.install / "blocker", "I AM A FILE");
    u.files = {{"newdir/deep/new.txt", "replace", "FRESH"},
               {"app.bin", "replace", "NEW APP"},
               {"old.txt", "delete", ""},
               {"blocker/x", "replace", "X"}};
    u.writePlan(u.stage());
    const auto before = snapshot(u.install);
    EXPECT_EQ(u.apply(), 1) << u.log();
    EXPECT_EQ(snapshot(u.install), before);
    // A refused plan also exits with 1 and leaves the install as it was; these log lines show that
    // the apply had begun and was undone.
    EXPECT_NE(u.log().find("Rolling back..."), std::string::npos);
    EXPECT_NE(u.log().find("--- applier done: FAILED (rolled back) ---"), std::string::npos);
}

TEST_F(ApplierRun, LogLinkIsNotFollowed) {
    Update u(tmp.path());
    standardUpdate(u);
    u.writePlan(u.stage());
    writeFile(u.root / "victim.txt", "PRECIOUS");
    // Unlike a staged file that is a link, a link in the log's place does not stop the update; it
    // applies, and the link's target keeps its content.
    fs::create_symlink(u.root / "victim.txt", u.staging / "apply-log.txt");
    EXPECT_EQ(u.apply(), 0);
    EXPECT_EQ(readFile(u.root / "victim.txt"), "PRECIOUS");
    EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
}

// The log folder is the one checked at the start: a staging folder swapped
// for a link after the check receives nothing, and the run goes on from the
// folder it checked.
TEST_F(ApplierRun, LogFolderSwappedAfterTheCheck) {
    Update u(tmp.path());
    standardUpdate(u);
    u.writePlan(u.stage());
    const fs::path real = u.root / "staging.real", elsewhere = u.root / "elsewhere";
    // The hook gets the step number as its first argument and acts at step 1. It moves the staging
    // folder away and puts a link to an empty folder under the old name, so from then on the old
    // path leads to the wrong place.
    const std::string hook = "[ \"$1\" = 1 ] || exit 0; mv '" + u.staging.string() + "' '" + real.string() +
                             "' && mkdir '" + elsewhere.string() + "' && ln -s '" + elsewhere.string() +
                             "' '" + u.staging.string() + "'";
    // The failure message reads the log from the moved folder, because the old staging path now
    // leads to the empty one.
    EXPECT_EQ(u.apply({}, {}, {"LV_APPLIER_STEP_HOOK=" + hook}), 0) << readFile(real / "apply-log.txt");
    ASSERT_TRUE(fs::is_symlink(u.staging));
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_NE(readFile(real / "apply-log.txt").find("--- applier done: SUCCESS ---"), std::string::npos);
    EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
}

// A signed release that is not newer than the installed one (this updater's
// own) is refused: an old release cannot be replayed.
TEST_F(ApplierRun, NotNewerReleasesAreRefused) {
    const std::string installed = LV_INSTALLED_VERSION;
    // The four are the installed version itself, the same with a zero part added, which compares
    // as equal, an older one, and one whose leading v makes it count as not newer despite the 99.
    for (const std::string& version :
         {installed, installed + ".0", std::string("0.9.9"), std::string("v99")}) {
        SCOPED_TRACE(version);
        lvtest::TempDir dir;
        Update u(dir.path());
        standardUpdate(u);
        // The version is set before stage(), so the staged update as a whole carries it and the
        // refusal is about its age, not about a mismatch.
        u.version = version;
        u.writePlan(u.stage());
        const auto before = snapshot(u.install);
        EXPECT_EQ(u.apply(), 1) << u.log();
        EXPECT_EQ(snapshot(u.install), before);
        EXPECT_NE(u.log().find("is not newer than the installed " + installed), std::string::npos) << u.log();
    }
}

// What an apply moved aside goes once it is committed, a folder with
// everything in it.
TEST_F(ApplierRun, FolderReplacedOrDeletedLeavesNoOldCopy) {
    for (const char* action : {"replace", "delete"}) {
        SCOPED_TRACE(action);
        lvtest::TempDir dir;
        Update u(dir.path());
        writeFile(u.install / "plugins/a.so", "A");
        // The nested file makes the old folder more than one level deep, so clearing plugins.lvold
        // has to remove a whole tree.
        writeFile(u.install / "plugins/deep/b.so", "B");
        u.files = {{"plugins", action, "NOW A FILE"}};
        u.writePlan(u.stage());
        EXPECT_EQ(u.apply(), 0) << u.log();
        EXPECT_FALSE(fs::exists(u.install / "plugins.lvold"));
        if (std::string(action) == "replace")
            EXPECT_EQ(readFile(u.install / "plugins"), "NOW A FILE");
        else
            EXPECT_FALSE(fs::exists(u.install / "plugins"));
    }
}

// An update of everything at once, the updater itself included: a folder
// becomes a file, a new executable, new folders, a deletion.
void wideUpdate(Update& u) {
    standardUpdate(u);
    writeFile(u.install / "plugins/a.so", "A");
    // The next updater is the present one with a line added at the end: its bytes and digest
    // differ, but it still runs, as it must when it is started again after being replaced.
    const std::string updater = readFile(u.install / "LumivistaUpdater");
    u.files = {{"LumivistaUpdater", "replace", updater + "\n# the next release\n"},
               {"app.bin", "replace", "NEW APP"},
               {"old.txt", "delete", ""},
               {"newdir/sub/new.txt", "replace", "FRESH"},
               {"plugins", "replace", "NOW A FILE"},
               {"tool", "replace", "#!/bin/sh\n", 0644, true}};
}

// Killed after any step, the next run of the updater (or the recovery the
// program's start runs) leaves the install whole: the old release or the
// new one, nothing else beside it.
TEST_F(ApplierRun, KilledAtAnyStepTheNextRunLeavesAWholeInstall) {
    // The state an uninterrupted apply ends in; the runs that are killed are measured against it.
    std::map<std::string, std::string> whole;
    {
        lvtest::TempDir dir;
        Update u(dir.path());
        wideUpdate(u);
        u.writePlan(u.stage());
        ASSERT_EQ(u.apply(), 0) << u.log();
        whole = snapshot(u.install);
    }
    int steps = 0;
    for (int at = 1; at < 100; ++at) {
        bool finished = false;
        // Each step is tried twice from a fresh install, since the first way of carrying on has
        // already changed the folder the second would need.
        for (const bool byRecovery : {false, true}) {
            SCOPED_TRACE("killed after step " + std::to_string(at) +
                         (byRecovery ? ", --recover" : ", plan again"));
            lvtest::TempDir dir;
            Update u(dir.path());
            wideUpdate(u);
            u.writePlan(u.stage());
            const auto old = snapshot(u.install);
            const int rc = u.apply({}, {}, {"LV_APPLIER_KILL_AT=" + std::to_string(at)});
            // Exit code 0 means the apply got to its end before reaching step number at. The break
            // leaves the inner loop, and finished then ends the outer one.
            if (rc == 0) {
                finished = true; // no step left to stop at
                break;
            }
            ASSERT_EQ(rc, -1) << u.log();
            if (byRecovery) {
                EXPECT_EQ(u.recover(), 0) << u.log();
                const auto now = snapshot(u.install);
                // Recovery may end in either state, depending on how far the killed run had come,
                // but a mixture equals neither snapshot. Running the plan again has to end in the
                // new release.
                EXPECT_TRUE(now == old || now == whole) << u.log();
            } else {
                EXPECT_EQ(u.apply(), 0) << u.log();
                EXPECT_EQ(snapshot(u.install), whole) << u.log();
            }
            // The updater is itself among the replaced files, so it is started once more; without
            // arguments it answers with 2.
            EXPECT_EQ(run({(u.install / "LumivistaUpdater").string()}), 2); // still starts
        }
        if (finished) break;
        steps = at;
    }
    // If the kill setting had no effect, the first run would finish, steps would stay 0 and the
    // test would otherwise pass without having stopped anything.
    EXPECT_GE(steps, 20); // every folder, file, swap and removal was a place to stop
}

// The recovery the program's start runs waits for an apply that is still
// going on instead of undoing it.
TEST_F(ApplierRun, RecoveryWaitsForARunningApply) {
    Update u(tmp.path());
    standardUpdate(u);
    u.writePlan(u.stage());
    const fs::path journalSeen = u.root / "journal-seen";
    // Half-way, with the new program in place, the apply pauses for 2 s.
    const std::string hook =
        "[ \"$2\" = installed ] || exit 0; touch '" + journalSeen.string() + "'; sleep 2";
    // The start value -2 is none of the results this test expects, so an apply that gave no result
    // cannot look like a success.
    int applied = -2;
    std::thread apply([&] { applied = u.apply({}, {}, {"LV_APPLIER_STEP_HOOK=" + hook}); });
    // Waits up to 300 times 50 ms, 15 seconds, for the hook's file, so that the recovery starts
    // while the apply is paused and not before it has begun.
    for (int i = 0; i < 300 && !fs::exists(journalSeen); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The journal is there in the middle of the apply, so a recovery that did not wait would find
    // something to undo.
    EXPECT_TRUE(fs::exists(u.install / ".lvupd-journal"));
    EXPECT_EQ(u.recover(), 0);
    // The join comes before applied is read, since the other thread writes it without a lock.
    apply.join();
    EXPECT_EQ(applied, 0) << u.log();
    EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
    EXPECT_EQ(readFile(u.install / "newdir/new.txt"), "FRESH");
    EXPECT_FALSE(fs::exists(u.install / ".lvupd-journal"));
}

// The exit codes tell the errors apart: 2 for missing arguments, 3 for a plan that is absent or
// lacks its install or staging line, and 1 for a complete plan that is refused.
TEST_F(ApplierRun, ArgumentAndPlanErrors) {
    Update u(tmp.path());
    standardUpdate(u);
    const std::string plan = u.stage();
    const std::string updater = (u.install / "LumivistaUpdater").string();
    EXPECT_EQ(run({updater}), 2);
    EXPECT_EQ(u.apply(), 3); // no plan file yet
    u.writePlan(dropLine(plan, "install\t"));
    EXPECT_EQ(u.apply(), 3);
    u.writePlan(dropLine(plan, "staging\t"));
    EXPECT_EQ(u.apply(), 3);
    EXPECT_FALSE(fs::exists(u.staging / "apply-log.txt"));

    // A plan outside the staging folder it names is refused without a log.
    writeFile(u.root / "elsewhere/apply-plan.txt", plan);
    const auto before = snapshot(u.install);
    // The plan text is complete and names the real staging folder; just the place it is read from
    // is wrong.
    EXPECT_EQ(run({updater, (u.root / "elsewhere/apply-plan.txt").string()}), 1);
    EXPECT_EQ(snapshot(u.install), before);
    EXPECT_FALSE(fs::exists(u.staging / "apply-log.txt"));
}

// Starts a process that lives for seconds and reaps it when it ends, so the
// updater sees it disappear.
struct Sleeper {
    pid_t pid = -1;
    std::thread reaper;
    explicit Sleeper(const char* seconds) {
        pid = ::fork();
        if (pid == 0) {
            ::execl("/bin/sleep", "sleep", seconds, static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A child that has ended keeps its process id until it is waited for, so without this
        // thread the updater would go on seeing it. The thread takes its own copy of the id.
        reaper = std::thread([p = pid] { ::waitpid(p, nullptr, 0); });
    }
    // The kill has to come first, because the join waits for the child to end, which for a
    // 60-second sleeper could take most of a minute.
    ~Sleeper() {
        ::kill(pid, SIGKILL);
        reaper.join();
    }
};

TEST_F(ApplierRun, WaitsForTheProgram) {
    {
        lvtest::TempDir dir;
        Update u(dir.path());
        standardUpdate(u);
        u.writePlan(u.stage());
        // One second is well inside the 3-second wait, so the program is gone in time and the
        // update goes ahead.
        Sleeper s("1");
        EXPECT_EQ(u.apply({"--wait-pid", std::to_string(s.pid)}), 0) << u.log();
        EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
    }
    {
        lvtest::TempDir dir;
        Update u(dir.path());
        standardUpdate(u);
        u.writePlan(u.stage());
        const auto before = snapshot(u.install);
        Sleeper s("60"); // outlives the test build's 3 s wait
        // Running out of time has its own exit code, 4, and the install must be untouched, since
        // the program may still be using it.
        EXPECT_EQ(u.apply({"--wait-pid", std::to_string(s.pid)}), 4) << u.log();
        EXPECT_EQ(snapshot(u.install), before);
    }
}

// ---- runs as another user (setpriv), and the elevated run's relaunch ----

constexpr const char* kNobody = "65534";

bool canSwitchUser() {
    // Root is needed both to give files to another user and to let setpriv change the user id.
    return ::getuid() == 0 && fs::exists("/usr/bin/setpriv");
}

std::vector<std::string> asNobody() {
    // These words go in front of the updater's command. Clearing the groups matters because groups
    // kept from root could still give access that the other user should not have.
    return {"/usr/bin/setpriv", std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody,
            "--clear-groups"};
}

// A program that records the user it runs as.
fs::path writeRelauncher(const fs::path& root) {
    const fs::path out = root / "out";
    // The folder is opened to everyone afterwards, because the script may run as a user who does
    // not own it.
    fs::create_directories(out);
    ::chmod(out.c_str(), 0777);
    const fs::path script = root / "relaunch.sh";
    // The id is written under a temporary name and then renamed, so whoever waits for uid does not
    // find it half written.
    writeFile(script,
              "#!/bin/sh\nid -u > " + (out / "uid.tmp").string() + " && mv " + (out / "uid.tmp").string() +
                  " " + (out / "uid").string() + "\n",
              0755);
    return script;
}

std::string waitForUid(const fs::path& root) {
    // The relaunched program runs on its own, so its file is polled for up to 300 times 100 ms, 30
    // seconds.
    for (int i = 0; i < 300 && !fs::exists(root / "out/uid"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string uid = readFile(root / "out/uid");
    while (!uid.empty() && uid.back() == '\n') uid.pop_back();
    return uid;
}

// Gives folders 0755 and files 0644 so that another user can read them. This takes the execute bit
// off programs and the write access off the out folder, so callers set those again afterwards. The
// root gets its own chmod because the iterator does not visit it.
void openUp(const fs::path& root) {
    for (const auto& e : fs::recursive_directory_iterator(root))
        ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
    ::chmod(root.c_str(), 0755);
}

TEST_F(ApplierRun, NonRootWritableInstallAppliesWithoutElevation) {
    if (!canSwitchUser()) GTEST_SKIP() << "needs root and setpriv to run as another user";
    Update u(tmp.path());
    standardUpdate(u);
    u.writePlan(u.stage());
    openUp(tmp.path());
    ::chmod((u.install / "LumivistaUpdater").c_str(), 0755);
    // Install and staging both go to the other user, so the updater can write where it needs to
    // and has no reason to ask for more rights.
    for (const auto& e : fs::recursive_directory_iterator(tmp.path()))
        ::lchown(e.path().c_str(), 65534, 65534);
    ::chown(tmp.path().c_str(), 65534, 65534);
    EXPECT_EQ(u.apply({}, asNobody()), 0) << u.log();
    EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
}

TEST_F(ApplierRun, NonRootReadOnlyInstallWithoutPkexecGivesFive) {
    if (!canSwitchUser()) GTEST_SKIP() << "needs root and setpriv to run as another user";
    Update u(tmp.path());
    standardUpdate(u);
    u.writePlan(u.stage());
    const fs::path relaunch = writeRelauncher(tmp.path());
    openUp(tmp.path());
    ::chmod((u.install / "LumivistaUpdater").c_str(), 0755);
    ::chmod(relaunch.c_str(), 0755);
    ::chmod((tmp.path() / "out").c_str(), 0777);
    // The staging folder (log) belongs to the user; the install to root.
    for (const auto& e : fs::recursive_directory_iterator(u.staging))
        ::lchown(e.path().c_str(), 65534, 65534);
    ::chown(u.staging.c_str(), 65534, 65534);
    // Taken after the modes and owners are set, so that a difference can come from the updater
    // alone.
    const auto before = snapshot(u.install);
    // The program is started again even though the update failed with 5, and the recorded id shows
    // that it runs as the user who called.
    EXPECT_EQ(u.apply({"--relaunch", relaunch.string()}, asNobody()), 5) << u.log();
    EXPECT_EQ(snapshot(u.install), before);
    EXPECT_EQ(waitForUid(tmp.path()), kNobody);
    EXPECT_NE(u.log().find("elevation unavailable or declined"), std::string::npos);
}

TEST_F(ApplierRun, ElevatedRunRelaunchesAsTheCallingUser) {
    if (!canSwitchUser()) GTEST_SKIP() << "needs root to act as an elevated run";
    struct Case {
        const char* name;
        const char* pkexecUid;
        const char* expectUid; // nullptr: nothing is started
    };
    // pkexec gives the caller's user id in PKEXEC_UID. With 65534 the relaunch must run as that
    // user although the updater is root; with 0 nothing may be started.
    const Case kCases[] = {{"calling user", kNobody, kNobody}, {"caller was root", "0", nullptr}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lvtest::TempDir dir;
        Update u(dir.path());
        standardUpdate(u);
        u.writePlan(u.stage());
        const fs::path relaunch = writeRelauncher(dir.path());
        openUp(dir.path());
        ::chmod(relaunch.c_str(), 0755);
        ::chmod((dir.path() / "out").c_str(), 0777);
        ::chmod((u.install / "LumivistaUpdater").c_str(), 0755);
        // No setpriv prefix is passed, so the updater runs as root, as it would after elevation,
        // and the variable is its clue to the caller.
        EXPECT_EQ(u.apply({"--elevated", "--relaunch", relaunch.string()}, {},
                          {std::string("PKEXEC_UID=") + c.pkexecUid}),
                  0)
            << u.log();
        EXPECT_EQ(readFile(u.install / "app.bin"), "NEW APP");
        if (c.expectUid) {
            EXPECT_EQ(waitForUid(dir.path()), c.expectUid);
        } else {
            // The relaunch child ends at once; give a wrong start time to show.
            std::this_thread::sleep_for(std::chrono::seconds(1));
            // The update itself succeeds in this case too; the missing file shows that just the
            // relaunch was left out.
            EXPECT_FALSE(fs::exists(dir.path() / "out/uid"));
        }
    }
}

} // namespace
