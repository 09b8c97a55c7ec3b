// The updater's readers and rules without running it: plan text, path
// safety, the strict manifest reader, plan-against-manifest matching, its
// SHA-256, the journal, and a rollback that cannot put a file back.
#include "applier_apply.h"
#include "applier_fs.h"
#include "applier_journal.h"
#include "applier_json.h"
#include "applier_plan.h"
#include "applier_sha256.h"
#include "temp_dir.h"
#include "update_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace {

// The two texts differ in line ends and in a few damaged or surplus lines, yet must give the same
// plan: unknown and blank lines are skipped, and a later version line replaces an earlier one.
TEST(PlanText, LinesFieldsAndLineEnds) {
    const Plan lf = parsePlanText("version\t2.0\ninstall\t/i\nstaging\t/s\nreplace\ta\ta\tAB\n"
                                  "replace\tb\tb\ndelete\tc\textra\nbogus\tx\n\nversion\t2.1");
    // The first digest has a CR between A and B and must still read "AB", so a CR is dropped
    // wherever it stands, not just before a newline.
    const Plan crlf = parsePlanText("version\t2.0\r\ninstall\t/i\r\nstaging\t/s\r\nreplace\ta\ta\tA"
                                    "\rB\r\nreplace\tb\tb\r\ndelete\tc\textra\r\nversion\t2.1\r\n");
    for (const Plan* p : {&lf, &crlf}) {
        // Version 2.1 comes from the last line, which in the LF text has no newline, so an
        // unterminated last line still counts.
        EXPECT_EQ(p->version, "2.1");
        EXPECT_EQ(p->install, "/i");
        EXPECT_EQ(p->staging, "/s");
        ASSERT_EQ(p->actions.size(), 2u); // the three-field replace is ignored
        EXPECT_EQ(p->actions[0].sha256, "AB");
        // The delete line carries a surplus field and is kept, whereas the replace line that lacks
        // its digest leaves no entry behind.
        EXPECT_EQ(p->actions[1].kind, "delete");
        EXPECT_EQ(p->actions[1].path, "c");
    }
}

TEST(PlanRules, SafeRelativePaths) {
    struct Case {
        const char* name;
        std::string path;
        bool safe;
    };
    // The length 3 in the "nul" row keeps the NUL and the b after it; built from the bare literal
    // the string would end at "a", which is an accepted path.
    const Case kCases[] = {
        {"plain", "a.bin", true},
        {"in a folder", "lib/a.so", true},
        {"empty", "", false},
        {"absolute", "/etc/passwd", false},
        {"parent", "../x", false},
        {"parent inside", "a/../../x", false},
        {"dot", "./a", false},
        {"backslash", "a\\b", false},
        {"empty part", "a//b", false},
        {"trailing slash", "a/", false},
        {"nul", std::string("a\0b", 3), false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSafeRelativePath(c.path), c.safe);
    }
}

TEST(ManifestReader, RefusesWhatCannotBeTrusted) {
    const std::string d(64, 'a');
    struct Case {
        const char* name;
        std::string json;
        bool ok;
    };
    // Rows meant to be refused for their content are otherwise well formed, so the named defect
    // decides: "short digest" has 63 digits, "path twice" uses deletes, which need no digest, and
    // "too large" is valid JSON whose filler alone already has kManifestMaxBytes characters.
    const Case kCases[] = {
        {"good", R"({"version":"2","files":[{"path":"a","sha256":")" + d + R"("}]})", true},
        {"empty path dropped",
         R"({"version":"2","files":[{"path":""},"bare",{"path":"x","action":"delete"}]})", true},
        {"not json", "{", false},
        {"not an object", "[]", false},
        {"no version", R"({"files":[]})", false},
        {"trailing comma", R"({"version":"2",})", false},
        {"repeated key", R"({"version":"2","version":"3"})", false},
        {"text after", R"({"version":"2"} x)", false},
        {"unsafe path", R"({"version":"2","files":[{"path":"../a","sha256":")" + d + R"("}]})", false},
        {"path twice",
         R"({"version":"2","files":[{"path":"a","action":"delete"},{"path":"a","action":"delete"}]})", false},
        {"replace without digest", R"({"version":"2","files":[{"path":"a"}]})", false},
        {"short digest", R"({"version":"2","files":[{"path":"a","sha256":")" + d.substr(1) + R"("}]})",
         false},
        {"too deep", std::string(40, '[') + std::string(40, ']'), false},
        {"too large", "{\"version\":\"2\",\"x\":\"" + std::string(kManifestMaxBytes, 'a') + "\"}", false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Manifest m;
        std::string reason;
        EXPECT_EQ(parseManifest(c.json, &m, &reason), c.ok) << reason;
    }
    Manifest m;
    // The digest goes in as 64 upper-case letters and comes out in lower case, so later
    // comparisons see one form. The null reason shows that a caller may do without the text.
    ASSERT_TRUE(parseManifest(R"({"version":"2","files":[{"path":"a","sha256":")" + std::string(64, 'A') +
                                  R"("},{"path":"b","action":"delete"}]})",
                              &m, nullptr));
    ASSERT_EQ(m.files.size(), 2u);
    EXPECT_EQ(m.files[0].sha256, std::string(64, 'a'));
    EXPECT_TRUE(m.files[1].remove);
}

TEST(ManifestReader, JsonStringsDecode) {
    JsonValue v;
    ASSERT_TRUE(parseJson(R"(["a\u00e9\ud83d\ude00\n"])", &v, nullptr));
    EXPECT_EQ(v.items[0].text, "a\xc3\xa9\xf0\x9f\x98\x80\n");
    // Half a surrogate pair, a raw control byte inside a string and a number with a leading zero
    // each make the whole text fail.
    EXPECT_FALSE(parseJson(R"(["\ud83d"])", &v, nullptr));
    EXPECT_FALSE(parseJson("[\"a\x01\"]", &v, nullptr));
    EXPECT_FALSE(parseJson("[01]", &v, nullptr));
}

TEST(PlanRules, PlanMustMatchTheManifest) {
    const std::string dA = sha256Hex("A"), dB = sha256Hex("B");
    Manifest m;
    m.version = "2";
    m.files = {{"a", false, dA}, {"b", false, dB}, {"gone", true, ""}};
    // The lookup gives the digest of an installed file, and an empty string stands for no such
    // file.
    const auto nothingInstalled = [](const std::string&) { return std::string(); };
    const auto bInstalled = [&](const std::string& p) { return p == "b" ? dB : std::string(); };
    struct Case {
        const char* name;
        std::string version;
        std::vector<Action> actions;
        bool bIsInstalled;
        bool ok;
    };
    const Action ra{"replace", "a", "a", dA}, rb{"replace", "b", "b", dB}, dg{"delete", "gone", "", ""};
    // An omitted replace passes just when the installed file already has the manifest's digest:
    // leaving out b is accepted with bInstalled and refused with nothingInstalled. An omitted
    // delete is refused even though the lookup finds no "gone".
    const Case kCases[] = {
        {"complete", "2", {ra, rb, dg}, false, true},
        {"upper-case digest", "2", {{"replace", "a", "a", sha256Hex("A")}, rb, dg}, false, true},
        {"installed file left out", "2", {ra, dg}, true, true},
        {"missing file left out", "2", {ra, dg}, false, false},
        {"delete left out", "2", {ra, rb}, false, false},
        {"other version", "3", {ra, rb, dg}, false, false},
        {"not in manifest", "2", {ra, rb, dg, {"delete", "x", "", ""}}, false, false},
        {"delete of a replace", "2", {{"delete", "a", "", ""}, rb, dg}, false, false},
        {"replace of a delete", "2", {ra, rb, {"replace", "gone", "gone", dA}}, false, false},
        {"staged elsewhere", "2", {{"replace", "a", "b", dA}, rb, dg}, false, false},
        {"wrong digest", "2", {{"replace", "a", "a", dB}, rb, dg}, false, false},
        {"empty digest", "2", {{"replace", "a", "a", ""}, rb, dg}, false, false},
        {"twice", "2", {ra, ra, rb, dg}, false, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Plan p;
        p.version = c.version;
        p.actions = c.actions;
        // sha256Hex writes lower case, so this row's digest is raised here, after the copy into
        // the plan; it must still match the manifest.
        if (std::string(c.name) == "upper-case digest")
            for (char& ch : p.actions[0].sha256) ch = char(std::toupper(ch));
        std::string reason;
        // Installed version "1" is older than both "2" and "3", so the "other version" row fails
        // for differing from the manifest and not for being old.
        const bool ok = c.bIsInstalled ? checkPlanAgainstManifest(p, m, "1", bInstalled, &reason)
                                       : checkPlanAgainstManifest(p, m, "1", nothingInstalled, &reason);
        EXPECT_EQ(ok, c.ok) << reason;
    }
}

TEST(PlanRules, OnlyANewerReleaseIsApplied) {
    struct Case {
        const char* plan;
        const char* installed;
        int order;
    };
    // Parts compare as numbers, so 1.1.10 is above 1.1.9, and a missing part counts as zero, so
    // 1.2 equals 1.2.0. A suffix such as -beta adds nothing. A leading v or a number too big for
    // 32 bits gives -1, which keeps such a release from being applied.
    const Case kCases[] = {{"2.0.0", "1.1.1", 1},  {"1.1.1", "1.1.1", 0},   {"1.1.10", "1.1.9", 1},
                           {"1.2", "1.2.0", 0},    {"1.0.5", "1.1.9", -1},  {"v2.0", "1.1.1", -1},
                           {"2.0-beta", "2.0", 0}, {"99999999999", "1", -1}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.plan) + " over " + c.installed);
        EXPECT_EQ(compareVersions(c.plan, c.installed), c.order);
        Manifest m;
        m.version = c.plan;
        Plan p;
        p.version = c.plan;
        std::string reason;
        // Plan and manifest name the same version and no files, which leaves the version order as
        // the one thing that can decide; equal versions are refused too.
        EXPECT_EQ(checkPlanAgainstManifest(
                      p, m, c.installed, [](const std::string&) { return std::string(); }, &reason),
                  c.order > 0)
            << reason;
    }
}

TEST(Sha256, KnownDigests) {
    struct Case {
        const char* name;
        std::string input;
        const char* hex;
    };
    // The "two blocks" input has 56 bytes; with the 0x80 byte and the 8-byte length that makes 65,
    // one more than a 64-byte block holds, so the padding needs a second block.
    const Case kCases[] = {
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sha256Hex(c.input), c.hex);
        SHA256 pieces; // fed in uneven pieces
        // Seven does not divide 64, so a long input has pieces that straddle blocks: the tenth
        // covers bytes 63 to 69. The million bytes end in a piece of one byte. The empty input
        // makes no update call at all.
        for (std::size_t i = 0; i < c.input.size(); i += 7)
            pieces.update(c.input.data() + i, std::min<std::size_t>(7, c.input.size() - i));
        EXPECT_EQ(pieces.hexDigest(), c.hex);
    }
}

// Every restore fails, and so does the swap of the last file.
int failRestoring(const char* from, const char* to) {
    const std::string f(from);
    auto endsWith = [&f](const std::string& tail) {
        return f.size() >= tail.size() && f.compare(f.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The source name tells the moves apart: a restore moves from a .lvold name, and the swap of c
    // moves from c.lvnew. Other renames go through to the real call.
    if (endsWith(".lvold") || endsWith("/c.lvnew")) {
        errno = EACCES;
        return -1;
    }
    return ::rename(from, to);
}

TEST(Rollback, UnrestorableBackupIsKeptAndTheJournalFinishesLater) {
    lvtest::TempDir dir;
    const std::string install = dir.file("install"), staging = dir.file("staging");
    updfix::writeFile(install + "/a", "OLD A");
    updfix::writeFile(install + "/b", "OLD B");
    updfix::writeFile(install + "/c", "OLD C");
    updfix::writeFile(staging + "/a", "NEW");
    updfix::writeFile(staging + "/c", "NEW");
    const auto before = updfix::snapshot(install);
    g_logPath = dir.file("log.txt");
    Plan p;
    p.install = install;
    p.staging = staging;
    const std::string digest = sha256Hex("NEW");
    // The order matters: a is replaced and b moved aside before c's swap fails, so the rollback
    // has two old copies to restore and fails on both.
    p.actions = {{"replace", "a", "a", digest}, {"delete", "b", "", ""}, {"replace", "c", "c", digest}};
    const int stagingFd = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY);
    EXPECT_EQ(applyPlan(p, stagingFd, {}, failRestoring), ApplyResult::RollbackIncomplete);
    ::close(stagingFd);
    EXPECT_EQ(updfix::readFile(install + "/a.lvold"), "OLD A");
    EXPECT_EQ(updfix::readFile(install + "/b.lvold"), "OLD B");
    EXPECT_TRUE(journalExists(install)); // it still names the old copies
    const std::string log = updfix::readFile(dir.file("log.txt"));
    EXPECT_NE(log.find("the old copy stays at " + install + "/a.lvold"), std::string::npos) << log;

    // The next run puts everything back and drops the journal.
    EXPECT_EQ(recoverJournal(install), Recovery::RolledBack);
    // Recovery is called without failRestoring, so its renames can succeed, and the install must
    // match the snapshot taken before the apply.
    EXPECT_EQ(updfix::snapshot(install), before);
    // g_logPath is global; left set, it would carry this test's path into later tests.
    g_logPath.clear();
}

TEST(Journal, OnlyAWholeJournalIsRead) {
    Journal j;
    j.logDir = "/home/u/staging/2.0";
    j.madeDirs = {"new", "new/sub"};
    j.entries = {{"new/sub/x", false, JournalEntry::Before::Nothing},
                 {"old", true, JournalEntry::Before::File},
                 {"plugins", false, JournalEntry::Before::Folder}};
    const std::string text = journalText(j);
    Journal back;
    ASSERT_TRUE(parseJournal(text, &back));
    // Writing the parsed journal out again and comparing texts checks the log folder, the made
    // folders and the entries in one step.
    EXPECT_EQ(journalText(back), text);
    struct Case {
        const char* name;
        std::string text;
    };
    // If the text had no end line, rfind would give npos and substr the whole text, which parses,
    // so that row would fail instead of passing unnoticed. The last three rows are written out by
    // hand, so that apart from the named defect they have their header and end line.
    const Case kCases[] = {
        {"cut short", text.substr(0, text.size() - 4)},
        {"no end line", text.substr(0, text.rfind("end\n"))},
        {"unsafe path", "lvupd-journal\t1\nstate\tapplying\nentry\tdelete\tfile\t../x\nend\n"},
        {"no state", "lvupd-journal\t1\nend\n"},
        {"unknown line", "lvupd-journal\t1\nstate\tapplying\nbogus\nend\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(parseJournal(c.text, &back));
    }
}

} // namespace
