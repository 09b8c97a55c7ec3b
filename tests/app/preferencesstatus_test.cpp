// Preferences file rows: what each status line says for the ffmpeg program, the work folder, the two
// models and the two catalogs, that every inserted path or message is escaped, that a cancelled chooser
// changes nothing, and when the reset buttons are enabled. A fake ffmpeg sits on a temporary PATH;
// catalogs are written by the catalog fixture.
#include "prefs/PreferencesDialog.h"

#include "AppSettings.h"
#include "TempSettings.h"
#include "catalog_writer.h"
#include "lv_starless_ai.h"
#include "prefs_prompts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Checks the status lines and reset buttons of the file rows by preparing settings and files,
// building a dialog and comparing the label text. The fixture points PATH at an empty folder of
// its own, so only a program the test writes can be detected. Files come from writeProgram() and
// writeCatalog(), which return the path so that it can go straight into a setter or the queue of
// chooser answers. A line is worked out when the dialog is built and again when one of its buttons
// changes something, so a file altered from outside calls for a new dialog.
class PreferencesStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(settings.isValid());
        QDir().mkpath(bin());
        // Replaces the whole PATH, so an ffmpeg installed on the machine cannot turn the "Not
        // found" case into a detected one.
        settings.setEnv("PATH", bin().toLocal8Bit());
    }

    QString bin() const { return settings.root() + QStringLiteral("/bin"); }
    // Only names the folder; the helpers that write files create it when needed, and a test that
    // writes in another way has to create it first.
    QString work() const { return settings.root() + QStringLiteral("/work"); }

    // The content is a shell script that does nothing. It also serves as a model file, where the
    // row asks only that it exists, and as a catalog that cannot be read.
    static QString writeProgram(const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        // The owner's execute permission is needed because a search of PATH passes over files that
        // cannot be run.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    // A catalog of two stars at path; or, when rows is given, of one chunk whose index claims that many
    // rows (only the index is read to count them).
    static QString writeCatalog(const QString& path, uint32_t rows = 0) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::vector<lvtest::CatalogStar> stars = {{10.0, 20.0, 150.0, 9.5}};
        // The second star is left out when a row count is given, so that a single chunk holds data
        // and the patched count is the whole total.
        if (!rows) stars.push_back({11.0, 21.0, 90.0, 8.0});
        lvtest::CatalogBytes bytes = lvtest::buildCatalog(stars, 1, false);
        if (rows) {
            // The loop has no upper bound: it relies on the one star having given some entry a
            // count above zero. That first non-zero count, 12 bytes into its entry, is
            // overwritten, while the star data stays as it was.
            for (uint64_t i = 0;; ++i) {
                const size_t e = lvtest::catalogIndexEntryOffset(i);
                if (lvtest::getLe32(bytes, e + 12)) {
                    lvtest::putLe32(bytes, e + 12, rows);
                    break;
                }
            }
        }
        EXPECT_TRUE(lvtest::writeBytes(path.toStdString(), bytes));
        return path;
    }

    std::unique_ptr<PreferencesDialog> open() {
        return std::make_unique<PreferencesDialog>(nullptr, answers.prompts());
    }

    // A missing button is reported and returned as null. The tests here use the result directly,
    // so a renamed button gives the failure message first and then a crash.
    static QPushButton* button(QWidget& w, const char* name) {
        auto* b = w.findChild<QPushButton*>(QLatin1String(name));
        EXPECT_NE(b, nullptr) << name;
        return b;
    }

    lvtest::TempSettings settings;
    lvtest::ScriptedPrefsPrompts answers;
};

TEST_F(PreferencesStatusTest, FfmpegRowFollowsConfiguredAndDetectedPrograms) {
    {
        auto dialog = open();
        EXPECT_TRUE(dialog->ffmpegStatusLabel()->text().startsWith(
            QStringLiteral("<span style='color:#e66'>Not found.</span> ffmpeg is needed")));
        // Nothing is configured yet, so there is no choice to give up and the button has to be
        // off.
        EXPECT_FALSE(button(*dialog, "ffmpegAutoDetect")->isEnabled());
    }
    const QString onPath = writeProgram(bin() + QStringLiteral("/ffmpeg"));
    // A working program is on PATH at the same time. The row must still name the missing
    // configured path and not quietly show the detected one.
    appcfg::setFfmpegConfigured(work() + QStringLiteral("/gone/ffmpeg"));
    auto dialog = open();
    EXPECT_EQ(dialog->ffmpegStatusLabel()->text(),
              QStringLiteral(
                  "<span style='color:#e66'>Configured path is missing:</span> %1<br>Locate ffmpeg again "
                  "below.")
                  .arg(work() + QStringLiteral("/gone/ffmpeg")));
    ASSERT_TRUE(button(*dialog, "ffmpegAutoDetect")->isEnabled());
    button(*dialog, "ffmpegAutoDetect")->click();
    // Going back to detection removes the key altogether; the line of the same dialog then changes
    // to the program found on PATH.
    EXPECT_FALSE(QSettings().contains(QStringLiteral("ffmpeg/path")));
    EXPECT_EQ(dialog->ffmpegStatusLabel()->text(),
              QStringLiteral("<span style='color:#5c5'>Auto-detected on PATH:</span> ") + onPath);
    EXPECT_FALSE(button(*dialog, "ffmpegAutoDetect")->isEnabled());

    answers.state->files << writeProgram(work() + QStringLiteral("/mine/ffmpeg"));
    button(*dialog, "locateFfmpeg")->click();
    EXPECT_EQ(appcfg::ffmpegConfigured(), work() + QStringLiteral("/mine/ffmpeg"));
    EXPECT_TRUE(dialog->ffmpegStatusLabel()->text().startsWith(
        QStringLiteral("<span style='color:#5c5'>Set:</span>")));
}

TEST_F(PreferencesStatusTest, CancelledChoosersChangeNothing) {
    const char* pickers[] = {"locateFfmpeg", "chooseWorkFolder", "aiLoad",
                             "aiDepthLoad",  "gaiaLoad",         "solveLoad"};
    for (const char* picker : pickers) {
        SCOPED_TRACE(picker);
        auto dialog = open();
        QSignalSpy a(dialog.get(), &PreferencesDialog::aiModelChanged);
        QSignalSpy c(dialog.get(), &PreferencesDialog::catalogChanged);
        QSignalSpy d(dialog.get(), &PreferencesDialog::aiDepthModelChanged);
        QSignalSpy s(dialog.get(), &PreferencesDialog::solveCatalogChanged);
        // No file is queued, so the scripted chooser answers as if it had been cancelled.
        button(*dialog, picker)->click();
        // One recorded title proves that the chooser was opened; without this check a button
        // connected to nothing would pass as well.
        EXPECT_EQ(answers.state->titles.size(), 1);
        answers.state->titles.clear();
        EXPECT_TRUE(QSettings().allKeys().isEmpty());
        EXPECT_EQ(a.count() + c.count() + d.count() + s.count(), 0);
    }
}

TEST_F(PreferencesStatusTest, InsertedPathsAndMessagesAreEscaped) {
    // The slash in the closing tag splits this into two folder levels, which mkpath() creates
    // both. The text holds an ampersand and angle brackets, so R&D must appear as R&amp;D and the
    // tags as plain text.
    const QString odd = work() + QStringLiteral("/R&D <b>x</b>");
    QDir().mkpath(odd);
    struct Case {
        const char* name;
        // Kept as a function so that it runs inside the loop, after the settings are cleared; run
        // any earlier, its value would be wiped again.
        std::function<void()> configure;
        QLabel* (PreferencesDialog::*line)() const;
    };
    const Case cases[] = {
        {"work folder", [&] { appcfg::setDefaultWorkFolder(odd); },
         &PreferencesDialog::workFolderStatusLabel},
        {"ffmpeg", [&] { appcfg::setFfmpegConfigured(writeProgram(odd + QStringLiteral("/ffmpeg"))); },
         &PreferencesDialog::ffmpegStatusLabel},
        {"missing ffmpeg", [&] { appcfg::setFfmpegConfigured(odd + QStringLiteral("/none")); },
         &PreferencesDialog::ffmpegStatusLabel},
        {"depth model",
         [&] { appcfg::setAiDepthModelConfigured(writeProgram(odd + QStringLiteral("/d.onnx"))); },
         &PreferencesDialog::aiDepthStatusLabel},
        {"real depth catalog",
         [&] { appcfg::setGaiaCatalogConfigured(writeCatalog(odd + QStringLiteral("/g.cat"))); },
         &PreferencesDialog::gaiaCatalogStatusLabel},
        {"invalid real depth catalog",
         [&] { appcfg::setGaiaCatalogConfigured(writeProgram(odd + QStringLiteral("/bad.cat"))); },
         &PreferencesDialog::gaiaCatalogStatusLabel},
        {"solving catalog",
         [&] { appcfg::setSolveCatalogConfigured(writeCatalog(odd + QStringLiteral("/s.cat"))); },
         &PreferencesDialog::solveCatalogStatusLabel},
        {"missing solving catalog",
         [&] { appcfg::setSolveCatalogConfigured(odd + QStringLiteral("/none.cat")); },
         &PreferencesDialog::solveCatalogStatusLabel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSettings().clear();
        c.configure();
        auto dialog = open();
        // The inner parentheses are required, because a call binds more tightly than the member
        // pointer operator.
        const QString text = ((*dialog).*c.line)()->text();
        EXPECT_TRUE(text.contains(odd.toHtmlEscaped())) << text.toStdString();
        // Looking for the escaped path alone is not enough: a line may show the path twice, for
        // instance once more within an error message, and one raw copy would go unnoticed.
        EXPECT_FALSE(text.contains(QStringLiteral("<b>x</b>"))) << text.toStdString();
    }
}

TEST_F(PreferencesStatusTest, WorkFolderLine) {
    struct Case {
        const char* name;
        QString folder;
        bool create;
        QString expected;
        bool clearEnabled;
    };
    const QString here = work() + QStringLiteral("/a&b<c");
    // The missing folder is the existing one with an x added, so it is never created. Its clear
    // button stays enabled because a path is still stored, even though the folder cannot be used.
    const Case cases[] = {
        {"nothing stored", QString(), false,
         QStringLiteral("<span style='color:#5c5'>The last folder used for each kind of file</span>"), false},
        {"existing", here, true,
         QStringLiteral("<span style='color:#5c5'>%1</span>").arg(here.toHtmlEscaped()), true},
        {"missing", here + QStringLiteral("x"), false,
         QStringLiteral(
             "<span style='color:#e66'>%1<br>Missing - using the last folder used for each kind of "
             "file.</span>")
             .arg((here + QStringLiteral("x")).toHtmlEscaped()),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.create) QDir().mkpath(c.folder);
        appcfg::setDefaultWorkFolder(c.folder);
        auto dialog = open();
        EXPECT_EQ(dialog->workFolderStatusLabel()->text(), c.expected);
        EXPECT_EQ(button(*dialog, "clearWorkFolder")->isEnabled(), c.clearEnabled);
    }
}

TEST_F(PreferencesStatusTest, DepthModelLine) {
    const QString model = writeProgram(work() + QStringLiteral("/depth.onnx"));
    appcfg::setAiDepthModelConfigured(model);
    auto dialog = open();
    EXPECT_EQ(dialog->aiDepthStatusLabel()->text(),
              QStringLiteral("<span style='color:#5c5'>Ready:</span> ") + model);
    // The dialog above has already worked out its line, so the deletion is looked at through a
    // second one.
    QFile::remove(model);
    // Deleted while configured: without a default model beside the program nothing is found, and the
    // configured path can still be cleared.
    auto again = open();
    EXPECT_EQ(
        again->aiDepthStatusLabel()->text(),
        QStringLiteral("<span style='color:#e66'>Not found.</span> Landscape AI Depth stays disabled until a "
                       "model is set."));
    EXPECT_TRUE(button(*again, "aiDepthUseDefault")->isEnabled());
    QSignalSpy spy(again.get(), &PreferencesDialog::aiDepthModelChanged);
    button(*again, "aiDepthUseDefault")->click();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("ai/depthModelPath")));
    // Giving up a path that no longer leads to a file still counts as a change and is announced
    // once.
    EXPECT_EQ(spy.count(), 1);
    EXPECT_FALSE(button(*again, "aiDepthUseDefault")->isEnabled());
}

TEST_F(PreferencesStatusTest, StarModelLineNamesWhatExists) {
    appcfg::setAiModelConfigured(work() + QStringLiteral("/none.onnx"));
    // The module keeps a model path of its own apart from the stored setting, so both are pointed
    // at the missing file.
    lve::StarlessAI::setModelPath((work() + QStringLiteral("/none.onnx")).toStdString());
    auto dialog = open();
    const QString text = dialog->aiStatusLabel()->text();
    EXPECT_TRUE(text.startsWith(QStringLiteral("<span style='color:#e66'>Unavailable:</span> ")))
        << text.toStdString();
    // The advice has to fit this platform and this window: the Linux name of the runtime library
    // and the button's real caption, with no trace of the Windows library or another caption.
    EXPECT_TRUE(text.contains(QStringLiteral("libonnxruntime.so")));
    EXPECT_TRUE(text.contains(QStringLiteral("\"Load...\"")));
    EXPECT_FALSE(text.contains(QStringLiteral(".dll")));
    EXPECT_FALSE(text.contains(QStringLiteral("Load model")));

    QSignalSpy spy(dialog.get(), &PreferencesDialog::aiModelChanged);
    button(*dialog, "aiUseDefault")->click();
    // The reset hands the module the path beside the program at once. Only the path is compared,
    // so the model need not be there.
    EXPECT_EQ(QString::fromStdString(lve::StarlessAI::modelPath()),
              QCoreApplication::applicationDirPath() + QStringLiteral("/lv_stls.onnx"));
    EXPECT_FALSE(QSettings().contains(QStringLiteral("ai/modelPath")));
    EXPECT_EQ(spy.count(), 1);
}

TEST_F(PreferencesStatusTest, RealDepthCatalogLine) {
    const QString base = writeCatalog(work() + QStringLiteral("/cat/gaia_lv.cat"));
    appcfg::setGaiaCatalogConfigured(base);
    {
        // The first dialog looks at the base catalog while no extended files exist; the block ends
        // before they are written.
        auto dialog = open();
        EXPECT_EQ(dialog->gaiaCatalogStatusLabel()->text(),
                  QStringLiteral(
                      "<span style='color:#5c5'>Real depth from:</span> %1<br>2 stars in the base catalog "
                      "alone")
                      .arg(base));
        EXPECT_TRUE(button(*dialog, "gaiaUseDefault")->isEnabled());
    }
    writeCatalog(work() + QStringLiteral("/cat/gaia_lv_001.cat"));
    // One extended file lies beside the base and one in the scan folder, so both places must be
    // searched. With two stars in each of the three files the line must say 6 stars.
    writeCatalog(appcfg::starPackScanDir() + QStringLiteral("/gaia_lv_002.cat"));
    auto dialog = open();
    EXPECT_EQ(
        dialog->gaiaCatalogStatusLabel()->text(),
        QStringLiteral("<span style='color:#5c5'>Real depth from:</span> %1<br>6 stars in 3 files: base + 2 "
                       "extended from %2, %3")
            .arg(base, work() + QStringLiteral("/cat"), appcfg::starPackScanDir()));
}

TEST_F(PreferencesStatusTest, StarCountsAreGroupedByTheLocale) {
    // A default-constructed QLocale takes the current default, which makes this a copy to put back
    // later.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The index claims 1234567 rows although the file holds one star, which gives a count long
    // enough for two separators without writing a large catalog.
    appcfg::setGaiaCatalogConfigured(writeCatalog(work() + QStringLiteral("/big.cat"), 1234567));
    auto dialog = open();
    // The count was formatted while the dialog was built, so the old locale can return before the
    // check and is back even if that check fails.
    QLocale::setDefault(saved);
    EXPECT_TRUE(dialog->gaiaCatalogStatusLabel()->text().contains(QStringLiteral("<br>1,234,567 stars")))
        << dialog->gaiaCatalogStatusLabel()->text().toStdString();
}

TEST_F(PreferencesStatusTest, BrokenCatalogsAreInvalid) {
    const QString bad = work() + QStringLiteral("/bad.cat");
    QDir().mkpath(work());
    lvtest::CatalogBytes bytes = lvtest::buildCatalog({{10.0, 20.0, 150.0, 9.5}}, 1, false);
    // Only the first byte is spoiled and the rest stays well formed, so the refusal comes from the
    // signature at the start of the file.
    bytes[0] = 'X';
    ASSERT_TRUE(lvtest::writeBytes(bad.toStdString(), bytes));
    appcfg::setGaiaCatalogConfigured(bad);
    appcfg::setSolveCatalogConfigured(bad);
    auto dialog = open();
    const QString message = QStringLiteral("not a GAIALV02 catalog: ") + bad;
    EXPECT_EQ(dialog->gaiaCatalogStatusLabel()->text(),
              QStringLiteral("<span style='color:#e66'>Invalid:</span> %1<br>%2").arg(bad, message));
    // Only the beginning is compared, so the solving line may carry more text after the message.
    EXPECT_TRUE(dialog->solveCatalogStatusLabel()->text().startsWith(
        QStringLiteral("<span style='color:#e66'>Invalid:</span> %1<br>%2").arg(bad, message)));
}

TEST_F(PreferencesStatusTest, SolvingCatalogLine) {
    const QString base = writeCatalog(work() + QStringLiteral("/gaia_lv.cat"));
    const QString link = work() + QStringLiteral("/link.cat");
    // The link gives the same file a second path. The note must appear here as well, so comparing
    // the two configured paths as text would not do.
    ASSERT_TRUE(QFile::link(base, link));
    const QString other = writeCatalog(work() + QStringLiteral("/solve/positions.cat"));
    const QString amber = QStringLiteral("<br><span style='color:#e6b422'>This is the Real depth catalog.");
    struct Case {
        const char* name;
        QString configured;
        bool opens;
        bool amberNote;
    };
    const Case cases[] = {
        {"the Real depth file", base, true, true},
        {"the Real depth file through a link", link, true, true},
        {"another file", other, true, false},
        {"a missing file", work() + QStringLiteral("/none.cat"), false, false},
    };
    appcfg::setGaiaCatalogConfigured(base);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appcfg::setSolveCatalogConfigured(c.configured);
        auto dialog = open();
        const QString text = dialog->solveCatalogStatusLabel()->text();
        // The branches can stand without braces because the gtest macros are written to be safe
        // inside an if with an else.
        if (c.opens)
            EXPECT_TRUE(text.startsWith(
                QStringLiteral("<span style='color:#5c5'>Solving with:</span> %1<br>2 stars in this file")
                    .arg(c.configured)))
                << text.toStdString();
        else
            EXPECT_TRUE(text.startsWith(QStringLiteral("<span style='color:#e66'>Invalid:</span> ")));
        // Comparing two truth values checks both that the note is there for the Real depth file
        // and that it is absent for the others, including the file that does not open.
        EXPECT_EQ(text.contains(amber), c.amberNote) << text.toStdString();
    }

    // Clearing the Real depth choice refreshes the solving line at once: the note goes.
    appcfg::setSolveCatalogConfigured(base);
    auto dialog = open();
    ASSERT_TRUE(dialog->solveCatalogStatusLabel()->text().contains(amber));
    QSignalSpy spy(dialog.get(), &PreferencesDialog::catalogChanged);
    button(*dialog, "gaiaUseDefault")->click();
    // Read from the same dialog without opening a new one: a button in one row has to refresh the
    // other row too, since the note depends on both choices.
    EXPECT_FALSE(dialog->solveCatalogStatusLabel()->text().contains(amber));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_TRUE(dialog->gaiaCatalogStatusLabel()->text().contains(QStringLiteral("No catalog found.")));
    EXPECT_TRUE(dialog->gaiaCatalogStatusLabel()->text().contains(QStringLiteral("\"Load...\"")));
}

} // namespace
