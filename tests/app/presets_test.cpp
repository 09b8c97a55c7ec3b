// Preset files: reading with its limits, scope lists, clamping by field kind and
// what it reports; signatures checked with throwaway keys; the Presets submenu
// and the apply and save steps; colour-depth profiles.
#include "documents/ColorDepthProfile.h"
#include "documents/PresetMenu.h"
#include "documents/Presets.h"
#include "selftest/PresetModes.h"

#include "TempSettings.h"

#include <QAction>
#include <QFile>
#include <QMenu>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <vector>

#include <sys/resource.h>

namespace {

using lvpreset::Scope;
using lvpreset::SigState;

// Two lines, 16 + 18 = 34 characters, which the size and line cases below count on. It ends in a
// newline so that further settings can be appended directly.
const QString kLookHead = QStringLiteral("preset.format=1\npreset.scope=look\n");

// Replaces whatever the file held, because WriteOnly truncates. False means the open failed or
// fewer bytes were taken than given. The file is closed when f is destroyed, so code called next
// by the test finds the finished file.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// A file that can't be opened gives the same empty array as an empty file, so compare the result
// with non-empty bytes when the file has to exist.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A throwaway Ed25519 key pair made for one test.
struct KeyPair {
    // Each KeyPair draws new random keys, so two instances don't verify each other's signatures.
    // PresetSignature uses that for its wrong-key check.
    lvsig::PublicKey pub{};
    unsigned char secret[crypto_sign_SECRETKEYBYTES] = {};
    KeyPair() {
        // sodium_init returns 1 when the library is already initialised, which happens from the
        // second KeyPair on, so anything from 0 up is success. EXPECT is used because the ASSERT
        // macros return from the function and can't be used in a constructor.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(pub.data(), secret);
    }
    // The text with a signature line of its canonical bytes appended.
    QString sign(const QString& text) const {
        // Signing goes through the same canonicalBytes as the code under test, so the signature
        // covers the normalised form and not the raw text. The text must end in a newline, or the
        // appended signature line would run into its last line.
        const QByteArray m = lvpreset::canonicalBytes(text);
        unsigned char sig[crypto_sign_BYTES];
        // The length output may be null because a detached Ed25519 signature has a fixed size, the
        // crypto_sign_BYTES of the buffer above.
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(m.constData()),
                             size_t(m.size()), secret);
        // 64 bytes encode to 88 Base64 characters, the last two being "==". The unpadded case in
        // PresetSignature relies on that ending.
        const QByteArray b64 = QByteArray(reinterpret_cast<const char*>(sig), crypto_sign_BYTES).toBase64();
        return text + QStringLiteral("preset.signature=") + QString::fromLatin1(b64) + QLatin1Char('\n');
    }
};

// Checks both sides of each limit. The head takes 34 characters, so 65502 '#' reach exactly 65536
// bytes and pass, and one more is refused. For lines, 2 + 397 newlines pass and 2 + 398 are
// refused as "more than 400", which fits a count that includes the empty piece after the last
// newline. Adding or removing a line in kLookHead shifts these numbers.
TEST(PresetRead, SizeAndLineLimits) {
    struct Case {
        const char* name;
        QString text;
        bool ok;
        QString error;
    } const kCases[] = {
        {"65536 bytes", kLookHead + QString(65536 - kLookHead.size(), QLatin1Char('#')), true, {}},
        {"65537 bytes", kLookHead + QString(65537 - kLookHead.size(), QLatin1Char('#')), false,
         QStringLiteral("preset is larger than 65536 bytes")},
        {"399 lines", kLookHead + QStringLiteral("# c\n").repeated(397), true, {}},
        {"400 lines", kLookHead + QStringLiteral("# c\n").repeated(398), false,
         QStringLiteral("preset has more than 400 lines")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        const lvpreset::LoadResult r = lvpreset::read(c.text, p);
        // An accepted text must also leave the error empty, so both fields are compared in each
        // case.
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.error, c.error);
    }
}

// The accepted case declares "stars,look" but expects Look before Stars, so scopes come back in a
// fixed order and not in the file's. "look,Look" counts as a duplicate, so names match without
// regard to case, while the error quotes the spelling found in the file. The format is compared as
// text: "01" is refused although it equals 1 as a number.
TEST(PresetRead, HeaderAndScopeLists) {
    struct Case {
        const char* name;
        QString text;
        QString error; // empty: accepted
        QList<Scope> scopes;
    } const kCases[] = {
        {"stars before look",
         QStringLiteral("preset.format=1\npreset.scope=stars,look\n"),
         {},
         {lvpreset::Look, lvpreset::Stars}},
        {"look twice",
         QStringLiteral("preset.format=1\npreset.scope=look,Look\n"),
         QStringLiteral("preset lists scope 'Look' twice"),
         {}},
        {"unknown name",
         QStringLiteral("preset.format=1\npreset.scope=look,nope\n"),
         QStringLiteral("unknown preset scope 'nope'"),
         {}},
        {"format 01",
         QStringLiteral("preset.format=01\npreset.scope=look\npostGamma=2\n"),
         QStringLiteral("unsupported preset format '01'"),
         {}},
        {"no format",
         QStringLiteral("preset.scope=look\n"),
         QStringLiteral("not a preset: no preset.format line"),
         {}},
        {"no scope",
         QStringLiteral("preset.format=1\n"),
         QStringLiteral("preset does not declare a scope"),
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        // The parameters are compared through their written look preset, taken before and after
        // the read. In the "format 01" case the text also carries postGamma=2, which would show up
        // here if values were applied before the header was accepted.
        const QString before = lvpreset::write(p, lvpreset::Look, lvpreset::Header());
        const lvpreset::LoadResult r = lvpreset::read(c.text, p);
        EXPECT_EQ(r.ok, c.error.isEmpty());
        EXPECT_EQ(r.error, c.error);
        if (r.ok) {
            EXPECT_EQ(r.header.scopes, c.scopes);
        } else {
            EXPECT_EQ(lvpreset::write(p, lvpreset::Look, lvpreset::Header()), before) << "nothing applied";
        }
    }
}

// Each case puts one setting line under a matching scope and reads the field back. A number
// outside its range is moved to the nearest bound and still counts as applied: postGamma=999
// becomes 5. Rounding is reported as clamping too, so wiggleFrames=2.5 becomes 3 with one clamped
// entry. Text, nan and inf are refused, which leaves the default in place and applied at 0.
TEST(PresetRead, ValuesAreReadByKindAndBounded) {
    struct Case {
        const char* name;
        const char* scope;
        const char* line;
        std::function<double(const lve::LVParams&)> field;
        double want;
        bool clamped;
        int applied;
        // Defaults to false so that the cases with a readable number can leave it out.
        bool refused = false;
    } const kCases[] = {
        {"postGamma above", "look", "postGamma=999", [](const lve::LVParams& p) { return p.postGamma; }, 5,
         true, 1},
        {"postGamma below", "look", "postGamma=0", [](const lve::LVParams& p) { return p.postGamma; }, 0.1,
         true, 1},
        {"wiggleFrames below", "stereo", "wiggleFrames=1",
         [](const lve::LVParams& p) { return p.wiggleFrames; }, 2, true, 1},
        {"anaglyphMode above", "stereo", "anaglyphMode=7",
         [](const lve::LVParams& p) { return p.anaglyphMode; }, 3, true, 1},
        {"a whole-number field given 2.5", "stereo", "wiggleFrames=2.5",
         [](const lve::LVParams& p) { return p.wiggleFrames; }, 3, true, 1},
        {"nan is not applied", "look", "postGamma=nan", [](const lve::LVParams& p) { return p.postGamma; },
         lve::LVParams().postGamma, false, 0, true},
        {"inf is not applied", "look", "postGamma=inf", [](const lve::LVParams& p) { return p.postGamma; },
         lve::LVParams().postGamma, false, 0, true},
        {"text is not applied", "look", "postGamma=bright",
         [](const lve::LVParams& p) { return p.postGamma; }, lve::LVParams().postGamma, false, 0, true},
        {"text in a field of the stars scope", "stars", "starPlane=abc",
         [](const lve::LVParams& p) { return p.starPlane; }, lve::LVParams().starPlane, false, 0, true},
        // Fields without a slider still have bounds.
        {"starAbsNearPc far below", "stars", "starAbsNearPc=-1e30",
         [](const lve::LVParams& p) { return p.starAbsNearPc; }, 0.01, true, 1},
        {"starAbsFarPc far above", "stars", "starAbsFarPc=1e38",
         [](const lve::LVParams& p) { return p.starAbsFarPc; }, 1e9, true, 1},
        {"starMaxRendered below", "stars", "starMaxRendered=-5",
         [](const lve::LVParams& p) { return p.starMaxRendered; }, 0, true, 1},
        {"in range", "look", "postGamma=1.5", [](const lve::LVParams& p) { return p.postGamma; }, 1.5, false,
         1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::LVParams p;
        const lvpreset::LoadResult r = lvpreset::read(QStringLiteral("preset.format=1\npreset.scope=%1\n%2\n")
                                                          .arg(QLatin1String(c.scope), QLatin1String(c.line)),
                                                      p);
        // A bad value doesn't fail the whole preset: ok stays true for the refused cases as well,
        // and the lists in the result tell what happened.
        ASSERT_TRUE(r.ok) << r.error.toStdString();
        // The tolerance grows with the expected value because the fields may be floats: about 1000
        // for the bound of 1e9, but 1e-6 for results of 1 or less.
        EXPECT_NEAR(c.field(p), c.want, 1e-6 * std::max(1.0, std::fabs(c.want)));
        EXPECT_TRUE(std::isfinite(c.field(p)));
        EXPECT_EQ(r.clamped.size(), c.clamped ? 1 : 0);
        EXPECT_EQ(r.refused.size(), c.refused ? 1 : 0);
        EXPECT_EQ(r.applied, c.applied);
        // The user's message has to agree with the result lists. Each remark must appear when its
        // count is 1 and be missing when it is 0, so both directions are compared.
        const QString message = lvpreset::appliedMessage(r, QStringLiteral("p.lvp"));
        EXPECT_EQ(message.contains(QStringLiteral("1 value(s) were out of range and clamped")), c.clamped)
            << message.toStdString();
        EXPECT_EQ(message.contains(QStringLiteral("1 value(s) could not be read and were not applied")),
                  c.refused)
            << message.toStdString();
    }
}

// A key that belongs to another scope doesn't make the read fail. It is listed in outOfScope and
// its field keeps the old value, while the look key on the next line is still applied. Declared
// keys that the text lacks are listed in absent: ten look keys less the one given make nine.
TEST(PresetRead, WhatIsReported) {
    lve::LVParams p;
    const float plane = p.starPlane;
    const lvpreset::LoadResult stray =
        lvpreset::read(kLookHead + QStringLiteral("starPlane=0.2\npostGamma=2\n"), p);
    ASSERT_TRUE(stray.ok);
    EXPECT_EQ(stray.outOfScope, QStringList{QStringLiteral("starPlane")});
    EXPECT_EQ(p.starPlane, plane);
    EXPECT_EQ(stray.absent.size(), 9) << "a lone postGamma leaves nine look keys absent";
    EXPECT_FALSE(stray.absent.contains(QStringLiteral("postGamma")));
}

TEST(PresetSignature, CanonicalFormAndStates) {
    const KeyPair key;
    const QString body = kLookHead + QStringLiteral("preset.author=Someone\n# a comment\npostGamma=1.25\n");
    const QString signedText = key.sign(body);
    // The signed text ends in a newline, so section -1 is the empty piece after it and section -2
    // is the signature line.
    const QString sigLine = signedText.section(QLatin1Char('\n'), -2, -2);
    QString top = sigLine + QLatin1Char('\n') + body;
    QString unpadded = signedText;
    // Takes the two padding characters off the signature, 88 - 2 = 86 characters. Matching "=="
    // together with the newline confines the change to the end of a line.
    unpadded.replace(QStringLiteral("==\n"), QStringLiteral("\n"));
    // The Valid cases change only what canonicalBytes evens out: line endings, blanks at the end
    // of a line, the final newline, and the place or padding of the signature. A changed value,
    // author or comment gives Mismatch, so comments are covered by the signature too. Malformed is
    // for a signature that isn't well-formed Base64 of 64 bytes: "YWJj" decodes to just three, and
    // "YW=j" plus 84 letters has the right length of 88 but a '=' in the middle.
    struct Case {
        const char* name;
        QString text;
        SigState want;
    } const kCases[] = {
        {"as signed", signedText, SigState::Valid},
        {"CRLF", QString(signedText).replace(QStringLiteral("\n"), QStringLiteral("\r\n")), SigState::Valid},
        {"no final newline", signedText.chopped(1), SigState::Valid},
        {"trailing blanks",
         QString(signedText).replace(QStringLiteral("=1.25\n"), QStringLiteral("=1.25  \t\n")),
         SigState::Valid},
        {"signature moved to the top", top, SigState::Valid},
        {"86 characters without padding", unpadded, SigState::Valid},
        {"edited value", QString(signedText).replace(QStringLiteral("1.25"), QStringLiteral("1.26")),
         SigState::Mismatch},
        {"edited author", QString(signedText).replace(QStringLiteral("Someone"), QStringLiteral("Other")),
         SigState::Mismatch},
        {"edited comment",
         QString(signedText).replace(QStringLiteral("a comment"), QStringLiteral("a Comment")),
         SigState::Mismatch},
        {"none", body, SigState::Unsigned},
        {"empty value", body + QStringLiteral("preset.signature=\n"), SigState::Unsigned},
        {"a '!' inside", body + QStringLiteral("preset.signature=ab!d\n"), SigState::Malformed},
        {"three bytes", body + QStringLiteral("preset.signature=YWJj\n"), SigState::Malformed},
        {"'=' inside", body + QStringLiteral("preset.signature=YW=j") + QString(84, QLatin1Char('A')) + "\n",
         SigState::Malformed},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lvpreset::verify(c.text, key.pub), c.want);
    }
    EXPECT_EQ(lvpreset::verify(signedText, KeyPair().pub), SigState::Mismatch) << "another key";
    // The signature line is left out of the canonical bytes. Without that, appending the signature
    // would change the very bytes it was made from.
    EXPECT_EQ(lvpreset::canonicalBytes(body), lvpreset::canonicalBytes(signedText));
}

// The menu shows a preset's name next to remarks of its own, so a name must not carry a bracketed
// claim about signing. The cases show that such claims are found through fullwidth brackets,
// Cyrillic look-alike letters and spaced-out letters, while an ordinary remark such as "(wide
// field)" stays. Invisible and direction characters are dropped, after which "(dengis)" is plain
// text and is kept.
TEST(PresetNames, ANameCannotPassForTheSignatureState) {
    const struct {
        const char* name;
        QString given;
        QString shown;
    } kCases[] = {
        {"plain", QStringLiteral("Nebula Punch"), QStringLiteral("Nebula Punch")},
        {"the menu's own suffix", QStringLiteral("Nebula Punch   (signed)"), QStringLiteral("Nebula Punch")},
        {"several remarks", QStringLiteral("Orion [verified] (Signature OK)"), QStringLiteral("Orion")},
        {"fullwidth brackets", QStringLiteral("Orion \uff08signed\uff09"), QStringLiteral("Orion")},
        {"Cyrillic look-alikes", QStringLiteral("Orion (\u0455\u0456gn\u0435d)"), QStringLiteral("Orion")},
        {"spaced letters", QStringLiteral("Orion ( s i g n e d )"), QStringLiteral("Orion")},
        {"a remark that says nothing of signing stays", QStringLiteral("Orion (wide field)"),
         QStringLiteral("Orion (wide field)")},
        {"direction override and zero-width space", QStringLiteral("Ori\u200bon \u202e(dengis)"),
         QStringLiteral("Orion (dengis)")},
        {"check marks, seals and tabs", QStringLiteral("\u2714 Orion\t\t\U0001F512"),
         QStringLiteral("Orion")},
        {"nothing but a remark", QStringLiteral("(signed)"), QString()},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(lvpreset::cleanName(c.given), c.shown);
    }
    // A name that cleans away to nothing shows the file's name, cleaned as well.
    lvpreset::FileInfo info;
    info.path = QStringLiteral("/p/Deep Sky (signed).lvp");
    info.header.name = QStringLiteral("(signed)");
    // The fallback goes in steps: the header name cleans away to nothing, so the file name without
    // its extension is taken and cleaned in turn. When that is empty as well, as for
    // "(verified).lvp" below, a fixed text is shown.
    EXPECT_EQ(lvpreset::displayName(info), QStringLiteral("Deep Sky"));
    info.path = QStringLiteral("/p/(verified).lvp");
    EXPECT_EQ(lvpreset::displayName(info), QStringLiteral("Unnamed preset"));
}

// Calls verify without a key argument, unlike the tests with throwaway keys, so this fails if the
// built-in key and the fixture stop matching. ApplyingAndSaving edits the same fixture and depends
// on it being validly signed to begin with.
TEST(PresetSignature, TheSelfTestFixtureVerifiesWithTheBuiltInKey) {
    EXPECT_EQ(lvpreset::verify(presetSignedFixture()), SigState::Valid);
}

// Gives each test its own shipped folder and its own settings, so presets saved by one test aren't
// seen by the next. Tests hand scanBoth to PresetMenu as its source of presets and place files
// with user().
class PresetFolders : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(shipped.isValid());
    }
    // A scan over the test's shipped folder and the (redirected) user folder.
    QList<lvpreset::FileInfo> scanBoth() const {
        QList<lvpreset::FileInfo> list;
        // scanDir appends to the list, and its flag marks the entries as shipped. Scanning the
        // shipped folder first matches the order that the submenu test expects.
        lvpreset::scanDir(shipped.path(), true, list);
        lvpreset::scanDir(lvpreset::userDir(), false, list);
        return list;
    }
    QString user(const QString& name) const { return lvpreset::userDir() + QLatin1Char('/') + name; }
    lvtest::TempSettings settings;
    QTemporaryDir shipped;
};

// Flattens a menu into strings, so that order, separators and disabled entries can be checked with
// one comparison. The menu pointer must not be null.
QStringList texts(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("---") : a->text() + (a->isEnabled() ? "" : " [off]"));
    return out;
}

// Finds a direct child menu by its exact title and doesn't search deeper levels. Null means there
// is none.
const QMenu* submenu(const QMenu& menu, const QString& title) {
    for (const QAction* a : menu.actions())
        if (a->menu() && a->text() == title) return a->menu();
    return nullptr;
}

TEST_F(PresetFolders, TheSubmenuListsShippedThenUserPresets) {
    QMenu empty;
    // Both folders are still empty here, so each section shows its disabled placeholder first.
    lvpreset::PresetMenu none(&empty, {}, [this] { return scanBoth(); });
    for (const char* title :
         {"Look", "Depth", "Narrowband", "Stars", "Stereo", "Synthetic stars", "Color depth"}) {
        SCOPED_TRACE(title);
        // Stops the test when a section is missing, since texts would otherwise be given a null
        // menu.
        ASSERT_NE(submenu(empty, QLatin1String(title)), nullptr);
        EXPECT_EQ(texts(submenu(empty, QLatin1String(title))).first(), QStringLiteral("(none yet) [off]"));
    }
    EXPECT_EQ(texts(submenu(empty, QStringLiteral("Combined"))).first(), QStringLiteral("(none yet) [off]"));

    const lve::LVParams p;
    lvpreset::Header h;
    h.name = QStringLiteral("Shipped look");
    ASSERT_TRUE(writeFile(shipped.filePath("a.lvp"), lvpreset::write(p, lvpreset::Look, h).toUtf8()));
    h.name = QStringLiteral("Mine");
    ASSERT_TRUE(writeFile(user("b.lvp"), lvpreset::write(p, lvpreset::Look, h).toUtf8()));
    // The header still holds the name "Mine", so this file and b.lvp differ in their scopes but
    // not in their name. The exact list expected under Look below has "Mine" once, which proves
    // that a preset with two scopes goes to Combined and not to each of its scopes.
    ASSERT_TRUE(
        writeFile(user("both.lvp"), lvpreset::write(p, {lvpreset::Look, lvpreset::Stars}, h).toUtf8()));
    // Without a preset.format line the file can't be placed in a section. It is expected in the
    // top menu under its file name, disabled, with the reason in its tooltip.
    ASSERT_TRUE(writeFile(user("junk.lvp"), "hello=world\n"));
    QMenu menu;
    // The entries are read straight after construction, without showing the menu, so the
    // constructor has to scan and fill it. That is why the files are written first and a second
    // menu is built.
    lvpreset::PresetMenu presets(&menu, {}, [this] { return scanBoth(); });
    EXPECT_EQ(texts(submenu(menu, QStringLiteral("Look"))),
              (QStringList{QStringLiteral("Shipped look"), QStringLiteral("---"), QStringLiteral("Mine"),
                           QStringLiteral("---"), QStringLiteral("Save current look as...")}));
    EXPECT_EQ(texts(submenu(menu, QStringLiteral("Combined"))).first(),
              QStringLiteral("Mine   (Look, Stars)"));
    const QStringList top = texts(&menu);
    // Also guards the loop below, which would check nothing if no action had this text.
    ASSERT_TRUE(top.contains(QStringLiteral("junk.lvp   (unreadable) [off]")));
    for (const QAction* a : menu.actions())
        if (a->text().startsWith(QLatin1String("junk.lvp"))) {
            EXPECT_TRUE(a->toolTip().endsWith(QStringLiteral("not a preset, or an unsupported format")));
        }
    EXPECT_EQ(top.last(), QStringLiteral("Open presets folder"));
}

// Runs one LVParams through a series of files, so the order matters: asked adds up over the calls,
// and the declined case compares with the values left by the first preset.
TEST_F(PresetFolders, ApplyingAndSaving) {
    // An unsigned ten-key look preset.
    lve::LVParams src;
    src.postGamma = 1.5f;
    lvpreset::Header h;
    h.name = QStringLiteral("x");
    ASSERT_TRUE(writeFile(user("x.lvp"), lvpreset::write(src, lvpreset::Look, h).toUtf8()));
    lve::LVParams p;
    // Starts switched off, so the check after applying shows that the preset turned the section on
    // and didn't just find it on.
    p.postEnabled = false;
    int asked = 0;
    bool answer = true;
    // Captures by reference, so changing answer between calls changes what the simulated user
    // replies, and asked counts the questions put.
    const lvpreset::ConfirmUnverified confirm = [&](const QString& title, const QString&) {
        EXPECT_EQ(title, QStringLiteral("Apply Preset"));
        ++asked;
        return answer;
    };
    const lvpreset::ApplyOutcome applied = lvpreset::applyPresetFile(user("x.lvp"), p, confirm);
    ASSERT_TRUE(applied.ok) << applied.warning.toStdString();
    EXPECT_EQ(applied.status, QStringLiteral("Applied look preset \"x\" (10 settings)"));
    EXPECT_TRUE(p.postEnabled) << "the look section is switched on";

    EXPECT_EQ(asked, 0) << "an unsigned preset is applied without a question";

    // An edited signed preset is applied only when the user says so, then with the mismatch note.
    QString fixture = presetSignedFixture();
    // Changes a signed value but leaves the signature line alone, so the file reads well and fails
    // verification. The 1.4 also differs from the 1.5 applied before, which makes an unwanted
    // apply visible.
    fixture.replace(QStringLiteral("postGamma=1.25"), QStringLiteral("postGamma=1.4"));
    ASSERT_TRUE(writeFile(user("edited.lvp"), fixture.toUtf8()));
    answer = false;
    const lve::LVParams beforeDeclined = p;
    const lvpreset::ApplyOutcome declined = lvpreset::applyPresetFile(user("edited.lvp"), p, confirm);
    EXPECT_EQ(asked, 1);
    // Declining isn't an error: ok is false, but warning and status both stay empty, so there is
    // nothing to show to a user who just said no.
    EXPECT_FALSE(declined.ok);
    EXPECT_TRUE(declined.warning.isEmpty());
    EXPECT_TRUE(declined.status.isEmpty());
    EXPECT_EQ(p.postGamma, beforeDeclined.postGamma);
    // With an empty callback the mismatched file is refused outright. No question is counted, so
    // the next call brings asked to 2 and not 3.
    EXPECT_FALSE(lvpreset::applyPresetFile(user("edited.lvp"), p, {}).ok) << "no one to ask: not applied";
    answer = true;
    const lvpreset::ApplyOutcome edited = lvpreset::applyPresetFile(user("edited.lvp"), p, confirm);
    EXPECT_EQ(asked, 2);
    ASSERT_TRUE(edited.ok);
    EXPECT_TRUE(edited.status.endsWith(QStringLiteral(
        " - signature does not match - it was edited after signing, or signed by someone else")));
    EXPECT_NEAR(p.postGamma, 1.4, 1e-6);

    // A file far over the limit is refused by its size, without being read whole.
    ASSERT_TRUE(writeFile(user("huge.lvp"), (kLookHead + QString(1 << 20, QLatin1Char('#'))).toUtf8()));
    const lvpreset::ApplyOutcome huge = lvpreset::applyPresetFile(user("huge.lvp"), p, confirm);
    EXPECT_FALSE(huge.ok);
    EXPECT_EQ(huge.warning, QStringLiteral("huge.lvp\n\npreset is larger than 65536 bytes"));

    // A combined save of one scope lands under that scope.
    DocumentPrompts prompts;
    QString suffixAsked;
    // Replaces the file dialog. It returns a name without an extension, so the path expected below
    // shows that savePresetAsFile adds ".lvp" itself, and suffixAsked records which suffix the
    // dialog was told about.
    prompts.saveFileName = [&](QWidget*, const QString&, const QString&, const QString&,
                               const QString& suffix) {
        suffixAsked = suffix;
        return user("single");
    };
    const QString path =
        lvpreset::savePresetAsFile(nullptr, prompts, p, QStringLiteral("Save Combined Preset"),
                                   QStringLiteral("combined"), {lvpreset::Stars});
    EXPECT_EQ(suffixAsked, QStringLiteral("lvp")) << "the dialog's overwrite question covers the real name";
    EXPECT_EQ(path, user("single.lvp"));
    QMenu menu;
    lvpreset::PresetMenu presets(&menu, {}, [this] { return scanBoth(); });
    // The save was started as a combined one, but the file declares just the Stars scope, and the
    // menu sorts by what the file declares. The label matches the chosen file name without its
    // extension.
    EXPECT_EQ(texts(submenu(menu, QStringLiteral("Stars"))).first(), QStringLiteral("single"));
}

// Makes real writes fail by capping the file size of the process, then checks that the old
// contents survive. A writer that opened the target directly would already have truncated it
// before failing.
TEST_F(PresetFolders, AFailingWriteKeepsTheOldFile) {
    const QString path = user("keep.lvp");
    // Both old files have to be written before the cap is set: at 11 and 12 bytes they are over
    // the 8 allowed later.
    ASSERT_TRUE(writeFile(path, "old preset\n"));
    const QString profile = user("keep.lvcol");
    ASSERT_TRUE(writeFile(profile, "old profile\n"));
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error that the code under test can handle.
    const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Lowers the soft limit and leaves the hard one alone, so the process may raise it again
    // afterwards.
    small.rlim_cur = 8;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    QString presetError, profileError;
    const bool presetWritten =
        lvpreset::writePresetFile(path, lvpreset::write(lve::LVParams(), lvpreset::Look, {}), &presetError);
    const bool profileWritten = lvcol::save(profile, lve::LVParams(), &profileError);
    // The limit holds for the whole process, so it is lifted before the results are checked.
    // Otherwise test output going to a file could hit it as well. For this reason the outcomes are
    // kept in variables first.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldSignal);
    EXPECT_FALSE(presetWritten);
    EXPECT_FALSE(profileWritten);
    EXPECT_EQ(presetError, QStringLiteral("Could not write:\n") + path);
    EXPECT_EQ(profileError, QStringLiteral("Cannot write: ") + profile);
    EXPECT_EQ(readFile(path), QByteArray("old preset\n"));
    EXPECT_EQ(readFile(profile), QByteArray("old profile\n"));
}

// The signature line may have blanks or a CR around it, but its case counts. A file with the right
// signature still fails when it holds no known setting. The oversized case contains a valid gamma
// line, so its size is the one reason left for refusing it.
TEST(ColorDepthProfile, Reading) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.lvcol"));
    struct Case {
        const char* name;
        QByteArray text;
        bool ok;
        QString error;
    } const kCases[] = {
        {"blanks around the signature", "  LVCOL01 \ncolorDepthGamma=2\n", true, {}},
        {"CR after the signature", "LVCOL01\r\ncolorDepthGamma=2\r\n", true, {}},
        {"lower-case signature", "lvcol01\ncolorDepthGamma=2\n", false,
         QStringLiteral("Not a color depth profile (bad signature).")},
        {"only unknown keys", "LVCOL01\nsomething=1\n", false,
         QStringLiteral("No color depth settings found in: ") + path},
        {"signature alone", "LVCOL01\n", false, QStringLiteral("No color depth settings found in: ") + path},
        {"over 64 KiB", "LVCOL01\ncolorDepthGamma=2\n" + QByteArray(70000, '#'), false,
         QStringLiteral("Not a color depth profile (larger than 64 KiB): ") + path},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cases share one path and each write replaces the previous file, which lets the
        // expected errors be built from that path in advance.
        ASSERT_TRUE(writeFile(path, c.text));
        lve::LVParams p;
        QString error;
        EXPECT_EQ(lvcol::load(path, p, &error), c.ok);
        EXPECT_EQ(error, c.error);
    }
}

// The fields set here stand for work the user already has. The file holds gamma alone, so weight,
// smoothness and the rows must come through untouched, while loadAndEnable also switches the
// feature on.
TEST(ColorDepthProfile, OnlyWhatTheFileHoldsChanges) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.lvcol"));
    ASSERT_TRUE(writeFile(path, "LVCOL01\ncolorDepthGamma=2.5\n"));
    lve::LVParams p;
    p.colorDepthWeight = 0.7f;
    p.colorDepthEntries = "1,0.1,0.2,0.3,0.1,0.5";
    const lve::LVParams before = p;
    ASSERT_TRUE(lvcol::loadAndEnable(path, p, nullptr));
    EXPECT_EQ(p.colorDepthGamma, 2.5f);
    EXPECT_EQ(p.colorDepthWeight, before.colorDepthWeight);
    EXPECT_EQ(p.colorDepthSmoothness, before.colorDepthSmoothness);
    EXPECT_EQ(p.colorDepthEntries, before.colorDepthEntries);
    EXPECT_TRUE(p.colorDepthEnabled);
}

// Separates two kinds of bad number. nan, inf and 1e999 have no usable float value, so gamma goes
// to its default of 1. Text reads as 0 and is then raised to the lower bound of 0.1, yet counts as
// refused and not as clamped. A readable number out of range, such as -2, counts as clamped.
TEST(ColorDepthProfile, NumbersKeepTheirRangesAndRowsTheirBound) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.lvcol"));
    struct Case {
        const char* name;
        QByteArray line;
        float gamma;
        float weight;
        int clamped;
        int refused;
    } const kCases[] = {
        {"gamma not a number takes its default", "colorDepthGamma=nan", 1.0f, 0.5f, 0, 1},
        {"gamma infinite takes its default", "colorDepthGamma=inf", 1.0f, 0.5f, 0, 1},
        {"gamma beyond a float takes its default", "colorDepthGamma=1e999", 1.0f, 0.5f, 0, 1},
        {"gamma text reads as 0, then its lower bound", "colorDepthGamma=abc", 0.1f, 0.5f, 0, 1},
        {"negative gamma", "colorDepthGamma=-2", 0.1f, 0.5f, 1, 0},
        {"huge weight", "colorDepthWeight=1e30", 1.0f, 1.0f, 1, 0},
        {"in range", "colorDepthWeight=0.25", 1.0f, 0.25f, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeFile(path, "LVCOL01\n" + c.line + "\n"));
        lve::LVParams q;
        // Set to a known value so that the gamma cases also show that weight is left alone when
        // the file doesn't mention it.
        q.colorDepthWeight = 0.5f;
        lvcol::LoadNotes notes;
        ASSERT_TRUE(lvcol::load(path, q, nullptr, &notes));
        EXPECT_FLOAT_EQ(q.colorDepthGamma, c.gamma);
        EXPECT_FLOAT_EQ(q.colorDepthWeight, c.weight);
        EXPECT_EQ(notes.clamped.size(), c.clamped);
        EXPECT_EQ(notes.refused.size(), c.refused);
    }

    // Every row costs a pass over the image: rows past the bound are left out, and said so.
    QByteArray rows;
    // 2400 rows of 21 characters with 2399 separators make 52799 bytes. That stays under the 64
    // KiB file limit, so the row bound is what gets tested and not the size check.
    for (int i = 0; i < 2400; ++i) rows += (i ? ";" : "") + QByteArray("1,0.5,0.5,0.5,0.2,0.8");
    ASSERT_TRUE(writeFile(path, "LVCOL01\ncolorDepthEntries=" + rows + "\n"));
    lve::LVParams q;
    lvcol::LoadNotes notes;
    ASSERT_TRUE(lvcol::load(path, q, nullptr, &notes));
    EXPECT_EQ(notes.droppedRows, 2400 - int(lve::kMaxColorDepthRows));
    std::vector<lve::ColorDepthRow> parsed;
    // Counts the kept rows with the parser itself, so the stored string has to be cut at a row
    // boundary and still be readable.
    lve::parseColorDepthRows(q.colorDepthEntries, parsed);
    EXPECT_EQ(parsed.size(), lve::kMaxColorDepthRows);
    // The text spells out the bound as 10 and the rest as 2400 - 10 = 2390, so it has to be
    // updated when kMaxColorDepthRows changes, unlike the checks above.
    EXPECT_EQ(lvcol::notesText(notes), QStringLiteral("2390 row(s) past the first 10 were left out"));
}

// The values are picked to expose loss in the text form: 1e-7 would become 0 with a few fixed
// decimals, and 12.345678 needs more than six significant digits. Floats are compared with
// EXPECT_EQ on purpose, as a tolerance would hide such a loss. The rows must return as the same
// string, including the second one, which starts with 0.
TEST(ColorDepthProfile, SaveThenLoadIsBitExact) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.lvcol"));
    lve::LVParams p;
    p.colorDepthWeight = 0.3f;
    p.colorDepthSmoothness = 12.345678f;
    p.colorDepthGaussian = 1e-7f;
    p.colorDepthGamma = 4.99999f;
    p.colorDepthEntries = "1,0.1000,0.2000,0.3000,0.0500,0.7500;0,0.0000,0.0000,0.0000,0.1000,0.5000";
    ASSERT_TRUE(lvcol::save(path, p, nullptr));
    lve::LVParams q;
    ASSERT_TRUE(lvcol::load(path, q, nullptr));
    EXPECT_EQ(q.colorDepthWeight, p.colorDepthWeight);
    EXPECT_EQ(q.colorDepthSmoothness, p.colorDepthSmoothness);
    EXPECT_EQ(q.colorDepthGaussian, p.colorDepthGaussian);
    EXPECT_EQ(q.colorDepthGamma, p.colorDepthGamma);
    EXPECT_EQ(q.colorDepthEntries, p.colorDepthEntries);
}

} // namespace
