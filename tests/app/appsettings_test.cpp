// Settings keys (defaults, clamps, removal of cleared paths), the installation id, resolved files and
// the start folders of file dialogs. Every test runs in its own temporary settings store and data
// folders.
#include "AppSettings.h"

#include "TempSettings.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

// Each test gets a fresh fixture and with it a fresh TempSettings. Tests act through the appcfg
// functions and check the result with stored() and has(), which read the same store directly, so
// what was written and what a getter makes of it can be told apart.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        lvtest::ensureApp();
        ASSERT_TRUE(settings.isValid());
    }

    // The three helpers open the store with a default-constructed QSettings and so go round the
    // appcfg getters and setters: stored() shows a value before any clamping on reading, and
    // storeRaw() plants values that a setter would have changed.
    static QVariant stored(const char* key) { return QSettings().value(QLatin1String(key)); }
    // Tells a removed key from one that holds an empty string. The getters return an empty string
    // for both.
    static bool has(const char* key) { return QSettings().contains(QLatin1String(key)); }
    static void storeRaw(const char* key, const QVariant& v) { QSettings().setValue(QLatin1String(key), v); }

    // Creates a file (or a folder) below the fixture's root and returns its path.
    QString makeFile(const QString& relative, bool executable = false) {
        const QString path = settings.root() + QLatin1Char('/') + relative;
        // QFile creates the file but not its parent folders.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nexit 0\n");
        f.close();
        // Without this step the file has no execute permission, because newly created files do not
        // get one. The tests for files that are not executable rely on that.
        if (executable)
            f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    }
    QString makeFolder(const QString& relative) {
        // Existing folders are no error for mkpath, so tests may ask for nested or repeated paths
        // in any order.
        const QString path = settings.root() + QLatin1Char('/') + relative;
        QDir().mkpath(path);
        return path;
    }

    lvtest::TempSettings settings;
};

TEST_F(AppSettingsTest, FreshStoreGivesDefaults) {
    // QString compares null and empty as equal, so these checks do not say which of the two a
    // getter returns.
    EXPECT_EQ(appcfg::defaultWorkFolder(), QString());
    EXPECT_EQ(appcfg::ffmpegConfigured(), QString());
    EXPECT_TRUE(appcfg::showValuesAsPercent());
    // The default is also the upper limit that the clamp tests below expect.
    EXPECT_EQ(appcfg::playbackCacheRamPercent(), 80);
    EXPECT_EQ(appcfg::flybyPreviewScalePercent(), 0);
    EXPECT_EQ(appcfg::playPointPreviewAhead(), 4);
    EXPECT_FALSE(appcfg::playPointPreviewToEnd());
    EXPECT_TRUE(appcfg::gpuPreview());
    EXPECT_TRUE(appcfg::starTrueColor());
    EXPECT_TRUE(appcfg::autosaveEnabled());
    EXPECT_EQ(appcfg::autosaveMinutes(), 10);
    EXPECT_TRUE(appcfg::updateAutoCheck());
    EXPECT_EQ(appcfg::updateSkippedVersion(), QString());
    EXPECT_EQ(appcfg::anaglyphBalance(), 0.0);
    EXPECT_EQ(appcfg::anaglyphCyanHue(), 0.0);
    EXPECT_EQ(appcfg::aiModelConfigured(), QString());
    EXPECT_EQ(appcfg::aiDepthModelConfigured(), QString());
    EXPECT_EQ(appcfg::gaiaCatalogConfigured(), QString());
    EXPECT_EQ(appcfg::solveCatalogConfigured(), QString());
    EXPECT_TRUE(appcfg::ongoingFlybyWiggle());
    EXPECT_TRUE(appcfg::flybyContinuousLoop());
    EXPECT_FALSE(appcfg::starRingSpotlight());
    EXPECT_FALSE(appcfg::pairReplaceNoticeHidden());
    EXPECT_EQ(appcfg::depthEditPreviewScalePercent(), 0);
}

TEST_F(AppSettingsTest, StoreLivesUnderOrganisationAndApplicationNames) {
    // One value is stored first so that there is something to write to the settings file.
    appcfg::setAutosaveMinutes(15);
    EXPECT_TRUE(QFile::exists(settings.settingsFile())) << settings.settingsFile().toStdString();
}

// One row pairs a setter and a getter with the raw key they share, so that the stored number and
// the number read back can be checked separately.
struct ClampCase {
    const char* name;
    const char* key;
    std::function<void(int)> set;
    std::function<int()> get;
    int given;
    int expected;
};

TEST_F(AppSettingsTest, IntegerSettersClampBeforeStoring) {
    // The rows pin these ranges: cache memory 20 to 80, points ahead 1 to 20, autosave 5 to 60
    // minutes. The flyby scale is either 0 or 10 to 100, so -3 becomes 0 while 5 becomes 10. The
    // depth edit scale has no limits and keeps even -4.
    const ClampCase cases[] = {
        {"ram 95", "cache/ramPercent", appcfg::setPlaybackCacheRamPercent, appcfg::playbackCacheRamPercent,
         95, 80},
        {"ram 5", "cache/ramPercent", appcfg::setPlaybackCacheRamPercent, appcfg::playbackCacheRamPercent, 5,
         20},
        {"ram 50", "cache/ramPercent", appcfg::setPlaybackCacheRamPercent, appcfg::playbackCacheRamPercent,
         50, 50},
        {"flyby scale -3", "preview/flybyScalePercent", appcfg::setFlybyPreviewScalePercent,
         appcfg::flybyPreviewScalePercent, -3, 0},
        {"flyby scale 0", "preview/flybyScalePercent", appcfg::setFlybyPreviewScalePercent,
         appcfg::flybyPreviewScalePercent, 0, 0},
        {"flyby scale 5", "preview/flybyScalePercent", appcfg::setFlybyPreviewScalePercent,
         appcfg::flybyPreviewScalePercent, 5, 10},
        {"flyby scale 250", "preview/flybyScalePercent", appcfg::setFlybyPreviewScalePercent,
         appcfg::flybyPreviewScalePercent, 250, 100},
        {"flyby scale 60", "preview/flybyScalePercent", appcfg::setFlybyPreviewScalePercent,
         appcfg::flybyPreviewScalePercent, 60, 60},
        {"ahead 0", "preview/playPointAhead", appcfg::setPlayPointPreviewAhead, appcfg::playPointPreviewAhead,
         0, 1},
        {"ahead 25", "preview/playPointAhead", appcfg::setPlayPointPreviewAhead,
         appcfg::playPointPreviewAhead, 25, 20},
        {"autosave 1", "autosave/minutes", appcfg::setAutosaveMinutes, appcfg::autosaveMinutes, 1, 5},
        {"autosave 90", "autosave/minutes", appcfg::setAutosaveMinutes, appcfg::autosaveMinutes, 90, 60},
        {"depth edit 33 unclamped", "depthedit/previewScale", appcfg::setDepthEditPreviewScalePercent,
         appcfg::depthEditPreviewScalePercent, 33, 33},
        {"depth edit -4 unclamped", "depthedit/previewScale", appcfg::setDepthEditPreviewScalePercent,
         appcfg::depthEditPreviewScalePercent, -4, -4},
    };
    for (const ClampCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(c.given);
        // Reading the raw key shows that the setter itself clamped. The getter clamps too and
        // would hide a setter that stored 95 unchanged.
        EXPECT_EQ(stored(c.key).toInt(), c.expected);
        EXPECT_EQ(c.get(), c.expected);
    }
}

// Like ClampCase but without a setter: the raw value goes straight into the store, so the getter
// alone has to bring it into range.
struct ReadCase {
    const char* name;
    const char* key;
    QVariant raw; // written by another tool, bypassing the setters
    std::function<int()> get;
    int expected;
};

TEST_F(AppSettingsTest, IntegerGettersClampWhatOthersStored) {
    // Text that is no number converts to 0, and the clamp then lifts that to the lower limit:
    // "plenty" reads as 20, "often" as 5 and "x" as 1. The default is not used, because the key
    // does exist.
    const ReadCase cases[] = {
        {"ram 95", "cache/ramPercent", 95, appcfg::playbackCacheRamPercent, 80},
        {"ram text", "cache/ramPercent", QStringLiteral("plenty"), appcfg::playbackCacheRamPercent, 20},
        {"autosave text", "autosave/minutes", QStringLiteral("often"), appcfg::autosaveMinutes, 5},
        {"ahead text", "preview/playPointAhead", QStringLiteral("x"), appcfg::playPointPreviewAhead, 1},
        {"flyby 5", "preview/flybyScalePercent", 5, appcfg::flybyPreviewScalePercent, 10},
        {"flyby -7", "preview/flybyScalePercent", -7, appcfg::flybyPreviewScalePercent, 0},
        {"flyby 1000", "preview/flybyScalePercent", 1000, appcfg::flybyPreviewScalePercent, 100},
        {"depth edit 7", "depthedit/previewScale", 7, appcfg::depthEditPreviewScalePercent, 7},
    };
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        storeRaw(c.key, c.raw);
        EXPECT_EQ(c.get(), c.expected);
    }
}

TEST_F(AppSettingsTest, BooleansRoundTrip) {
    // Each value set here is the opposite of its default in FreshStoreGivesDefaults, so a setter
    // that stored nothing would be noticed.
    appcfg::setShowValuesAsPercent(false);
    appcfg::setPlayPointPreviewToEnd(true);
    appcfg::setGpuPreview(false);
    appcfg::setStarRingSpotlight(true);
    appcfg::setPairReplaceNoticeHidden(true);
    EXPECT_FALSE(appcfg::showValuesAsPercent());
    EXPECT_TRUE(appcfg::playPointPreviewToEnd());
    EXPECT_FALSE(appcfg::gpuPreview());
    EXPECT_TRUE(appcfg::starRingSpotlight());
    EXPECT_TRUE(appcfg::pairReplaceNoticeHidden());
}

TEST_F(AppSettingsTest, ClearedPathKeysAreRemovedButSkippedVersionIsKept) {
    // Unlike the integer tables, set and get here exchange strings, and the key is needed to see
    // whether it is gone after clearing.
    struct PathCase {
        const char* name;
        const char* key;
        std::function<void(const QString&)> set;
        std::function<QString()> get;
    };
    const PathCase cases[] = {
        {"work folder", "dialogs/defaultWorkFolder", appcfg::setDefaultWorkFolder, appcfg::defaultWorkFolder},
        {"ffmpeg", "ffmpeg/path", appcfg::setFfmpegConfigured, appcfg::ffmpegConfigured},
        {"ai model", "ai/modelPath", appcfg::setAiModelConfigured, appcfg::aiModelConfigured},
        {"depth model", "ai/depthModelPath", appcfg::setAiDepthModelConfigured,
         appcfg::aiDepthModelConfigured},
        {"gaia", "catalog/gaiaPath", appcfg::setGaiaCatalogConfigured, appcfg::gaiaCatalogConfigured},
        {"solve", "catalog/solvePath", appcfg::setSolveCatalogConfigured, appcfg::solveCatalogConfigured},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        // No such file exists. The "configured" getters hand back what was stored without looking
        // at the disk; checking is left to the "resolved" functions tested further down.
        c.set(QStringLiteral("/some/where/file"));
        EXPECT_EQ(c.get(), QStringLiteral("/some/where/file"));
        c.set(QString());
        // Clearing must remove the key, not store an empty string under it.
        EXPECT_FALSE(has(c.key));
        EXPECT_EQ(c.get(), QString());
    }

    // The skipped version is the exception: clearing it leaves the key in the store with an empty
    // value.
    appcfg::setUpdateSkippedVersion(QStringLiteral("1.2.0"));
    EXPECT_EQ(appcfg::updateSkippedVersion(), QStringLiteral("1.2.0"));
    appcfg::setUpdateSkippedVersion(QString());
    EXPECT_TRUE(has("update/skippedVersion"));
    EXPECT_EQ(appcfg::updateSkippedVersion(), QString());
}

TEST_F(AppSettingsTest, AnaglyphTrimsOutsideRangeReadAsNeutral) {
    // A value outside -1 to 1 is not clamped to the nearer end when read but counts as no trim at
    // all: 2.5 gives 0, not 1.
    appcfg::setAnaglyphBalance(2.5);
    EXPECT_DOUBLE_EQ(stored("view/anaglyphBalance").toDouble(), 2.5); // stored unclamped
    EXPECT_EQ(appcfg::anaglyphBalance(), 0.0);

    struct Case {
        const char* name;
        QVariant raw;
        double expected;
    };
    // Both ends of the range belong to it. Not-a-number needs rows of its own because every
    // ordered comparison with it is false, so a test of the form "below -1 or above 1" would let
    // it through.
    const Case cases[] = {
        {"-1 kept", -1.0, -1.0},
        {"1 kept", 1.0, 1.0},
        {"0.4 kept", 0.4, 0.4},
        {"-1.01 dropped", -1.01, 0.0},
        {"text", QStringLiteral("warm"), 0.0},
        {"nan", QStringLiteral("nan"), 0.0},
        {"nan double", std::nan(""), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        storeRaw("view/anaglyphCyanHue", c.raw);
        EXPECT_DOUBLE_EQ(appcfg::anaglyphCyanHue(), c.expected);
    }
}

TEST_F(AppSettingsTest, AnaglyphTrimGains) {
    struct Case {
        const char* name;
        double balance, hue;
        double red, green, blue;
    };
    // Balance b scales red by 1 - 0.3b, and green and blue by 1 + 0.3b. Hue h scales green by 1 -
    // 0.28h and blue by 1 + 0.28h. The factors multiply: with b = -0.5 and h = 0.5 red is 1.15,
    // green 0.86 * 0.85 = 0.731 and blue 1.14 * 0.85 = 0.969.
    const Case cases[] = {
        {"neutral", 0, 0, 1, 1, 1},
        {"balance 1", 1, 0, 0.7, 1.3, 1.3},
        {"hue -1", 0, -1, 1, 1.28, 0.72},
        {"balance out of range counts as 0", 3, 0, 1, 1, 1},
        {"both", -0.5, 0.5, 1.15, 0.86 * 0.85, 1.14 * 0.85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appcfg::setAnaglyphBalance(c.balance);
        appcfg::setAnaglyphCyanHue(c.hue);
        // Starts at 0, which no row expects, so gains left unwritten would fail even in the
        // neutral case.
        double r = 0, g = 0, b = 0;
        appcfg::anaglyphTrim(r, g, b);
        EXPECT_NEAR(r, c.red, 1e-12);
        EXPECT_NEAR(g, c.green, 1e-12);
        EXPECT_NEAR(b, c.blue, 1e-12);
    }
}

TEST_F(AppSettingsTest, InstallIdIsCreatedOnceAndStaysTheSame) {
    // The id is created by the first read, so the store must not hold one before that.
    EXPECT_FALSE(has("update/installId"));
    const QString first = appcfg::updateInstallId();
    // Five groups of lower-case hex digits without braces, which QUuid::toString would add by
    // default.
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$"));
    EXPECT_TRUE(uuid.match(first).hasMatch()) << first.toStdString();
    // The id has to be stored in the very form that was returned, or the next call would give a
    // different one.
    EXPECT_EQ(stored("update/installId").toString(), first);
    EXPECT_EQ(appcfg::updateInstallId(), first);
    EXPECT_EQ(appcfg::updateInstallId(), first);
}

TEST_F(AppSettingsTest, InstallIdKeepsWhatIsStored) {
    // A stored id is returned as it is, even when it does not have the form of a new one.
    // Replacing it would make a known installation look like another.
    storeRaw("update/installId", QStringLiteral("kept-as-is"));
    EXPECT_EQ(appcfg::updateInstallId(), QStringLiteral("kept-as-is"));
}

TEST_F(AppSettingsTest, InstallIdDiffersBetweenStores) {
    const QString first = appcfg::updateInstallId();
    // While this second store is in use no id is found, so the next call has to create one. Being
    // a local, it is destroyed before the fixture's own store.
    lvtest::TempSettings other;
    EXPECT_NE(appcfg::updateInstallId(), first);
}

// ---- Dialog start folders ---------------------------------------------------------------------------

TEST_F(AppSettingsTest, DialogStartPathPrecedence) {
    const QString docFolderA = makeFolder(QStringLiteral("docs/a"));
    const QString docFolderB = makeFolder(QStringLiteral("docs/b"));
    const QString work = makeFolder(QStringLiteral("work"));
    const QString docA = docFolderA + QStringLiteral("/a.lvproj"); // files need not exist
    const QString docB = docFolderB + QStringLiteral("/b.lvproj");
    // Files may be missing but their folder may not: a path whose folder does not exist is passed
    // over.
    const QString deadDoc = settings.root() + QStringLiteral("/gone/x.lvproj");
    const QString deadWork = settings.root() + QStringLiteral("/no/such/folder");
    const QString key = QStringLiteral("lastProjectPath");

    // One row gives the three possible sources of a start path and the preference. An empty string
    // means that the source is not known.
    struct Case {
        const char* name;
        QString workFolder;
        QString remembered;
        QString suggested;
        appcfg::Preferred preferred;
        QString expected;
    };
    const auto Doc = appcfg::Preferred::Document;
    const auto Work = appcfg::Preferred::WorkFolder;
    // With the document preferred, the order is suggestion, remembered path, work folder, each
    // passed over when its folder is missing. With the work folder preferred, the suggestion lends
    // its file name: docs/a/a.lvproj becomes work/a.lvproj. That needs both a suggestion and an
    // existing work folder; otherwise the first order applies.
    const Case cases[] = {
        {"nothing known", {}, {}, {}, Doc, {}},
        {"only the work folder", work, {}, {}, Doc, work},
        {"remembered beats work folder", work, docB, {}, Doc, docB},
        {"suggestion beats remembered", work, docB, docA, Doc, docA},
        {"dead suggestion falls to remembered", work, docB, deadDoc, Doc, docB},
        {"work folder with the suggested name", work, docB, docA, Work, work + QStringLiteral("/a.lvproj")},
        {"document keeps the suggestion despite a work folder", work, {}, docA, Doc, docA},
        {"dead work folder: the suggestion", deadWork, {}, docA, Work, docA},
        {"dead work folder and nothing else", deadWork, {}, {}, Doc, {}},
        {"remembered path in a dead folder", work, deadDoc, {}, Doc, work},
        {"work preference without suggestion", work, docB, {}, Work, docB},
        {"unknown preference number acts as document",
         work,
         {},
         docA,
         static_cast<appcfg::Preferred>(7),
         docA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // rememberDialogPath ignores an empty path, so without this removal a row with nothing
        // remembered would still see the path of an earlier row.
        QSettings().remove(key);
        // An empty folder removes the setting, so this line also clears what the row before has
        // set.
        appcfg::setDefaultWorkFolder(c.workFolder);
        appcfg::rememberDialogPath(key, c.remembered);
        EXPECT_EQ(appcfg::dialogStartPath(key, c.suggested, c.preferred), c.expected);
    }
}

TEST_F(AppSettingsTest, DialogStartPathAcceptsThePreferenceAsNumber) {
    const QString work = makeFolder(QStringLiteral("work"));
    const QString docA = makeFolder(QStringLiteral("docs")) + QStringLiteral("/a.lvproj");
    appcfg::setDefaultWorkFolder(work);
    // 1 acts as Preferred::WorkFolder and 0 as Preferred::Document.
    EXPECT_EQ(appcfg::dialogStartPath(QStringLiteral("k"), docA, 1), work + QStringLiteral("/a.lvproj"));
    EXPECT_EQ(appcfg::dialogStartPath(QStringLiteral("k"), docA, 0), docA);
}

TEST_F(AppSettingsTest, RememberDialogPathNeedsKeyAndPath) {
    appcfg::rememberDialogPath(QString(), QStringLiteral("/tmp/a.txt"));
    appcfg::rememberDialogPath(QStringLiteral("lastScriptPath"), QString());
    // Checks the whole store, so the call without a key must not have written under some other
    // name either.
    EXPECT_TRUE(QSettings().allKeys().isEmpty());
    appcfg::rememberDialogPath(QStringLiteral("lastScriptPath"), QStringLiteral("/tmp/a.txt"));
    EXPECT_EQ(stored("lastScriptPath").toString(), QStringLiteral("/tmp/a.txt"));
}

// ---- Resolved files ----------------------------------------------------------------------------------

TEST_F(AppSettingsTest, UserCatalogFolderLivesInTheApplicationDataFolder) {
    const QString expected = settings.appDataDir() + QStringLiteral("/catalog");
    EXPECT_EQ(appcfg::userCatalogDir(), expected);
    EXPECT_EQ(appcfg::starPackScanDir(), expected);
    EXPECT_FALSE(QFileInfo::exists(expected)); // neither creates it
    // This call does create the folder, so the check that it is missing has to stand before it.
    EXPECT_EQ(appcfg::starPackDirResolved(), expected);
    EXPECT_TRUE(QFileInfo(expected).isDir());
}

TEST_F(AppSettingsTest, CatalogResolutionOrder) {
    const QString userCatalog = appcfg::userCatalogDir() + QStringLiteral("/gaia_lv.cat");
    EXPECT_EQ(appcfg::gaiaCatalogResolved(), QString()); // nothing anywhere (no catalog beside the tests)

    // makeFile wants a path relative to the fixture's root, so the root and the slash after it are
    // cut off: with the root /tmp/x, the path /tmp/x/data/a.cat becomes data/a.cat. This works
    // because the test's data folder lies below that root.
    makeFile(QFileInfo(userCatalog).absoluteFilePath().mid(settings.root().size() + 1));
    EXPECT_EQ(appcfg::gaiaCatalogDefault(), userCatalog);
    EXPECT_EQ(appcfg::gaiaCatalogResolved(), userCatalog);

    const QString chosen = makeFile(QStringLiteral("mine/big.cat"));
    appcfg::setGaiaCatalogConfigured(chosen);
    EXPECT_EQ(appcfg::gaiaCatalogResolved(), chosen);
    // Without a usable choice of its own, the solving catalog is whatever the Gaia catalog
    // resolves to, here the chosen file and not the one in the user folder.
    EXPECT_EQ(appcfg::solveCatalogResolved(), chosen); // no solving catalog of its own

    const QString solve = makeFile(QStringLiteral("mine/solve.cat"));
    appcfg::setSolveCatalogConfigured(solve);
    EXPECT_EQ(appcfg::solveCatalogResolved(), solve);

    // A deleted choice is passed over but stays stored.
    QFile::remove(chosen);
    EXPECT_EQ(appcfg::gaiaCatalogResolved(), userCatalog);
    EXPECT_EQ(appcfg::gaiaCatalogConfigured(), chosen);
    QFile::remove(solve);
    // Both choices are gone by now, so the search falls through two steps: from the solving
    // catalog to the Gaia choice, and from there to the file in the user folder.
    EXPECT_EQ(appcfg::solveCatalogResolved(), userCatalog);
}

TEST_F(AppSettingsTest, FolderNamedLikeACatalogOrModelIsNotAFile) {
    // The path exists, so a mere test for existence would accept it. It has to be a regular file.
    const QString catalogFolder = makeFolder(QStringLiteral("fake/gaia.cat"));
    appcfg::setGaiaCatalogConfigured(catalogFolder);
    appcfg::setSolveCatalogConfigured(catalogFolder);
    EXPECT_EQ(appcfg::gaiaCatalogResolved(), QString());
    EXPECT_EQ(appcfg::solveCatalogResolved(), QString());

    // The same rule for the default place: a folder with the expected catalog name does not count
    // as a catalog.
    QDir().mkpath(appcfg::userCatalogDir() + QStringLiteral("/gaia_lv.cat"));
    EXPECT_EQ(appcfg::gaiaCatalogDefault(), QString());

    appcfg::setAiDepthModelConfigured(makeFolder(QStringLiteral("fake/model.onnx")));
    // Nothing is left to fall back to, so the rejected folder gives an empty path.
    EXPECT_EQ(appcfg::aiDepthModelResolved(), QString());
    const QString model = makeFile(QStringLiteral("real/model.onnx"));
    appcfg::setAiDepthModelConfigured(model);
    EXPECT_EQ(appcfg::aiDepthModelResolved(), model);
}

// A model path that is not absolute would be looked up in whatever folder the program was started from;
// it is never used, even when such a file lies in the working directory.
TEST_F(AppSettingsTest, RelativeModelPathsAreNeverResolvedAgainstTheWorkingDirectory) {
    const QString folder = makeFolder(QStringLiteral("cwd"));
    makeFile(QStringLiteral("cwd/lv_dmap.onnx"));
    makeFile(QStringLiteral("cwd/planted.onnx"));
    // The working directory belongs to the whole process and would otherwise stay inside a
    // temporary folder. The results are therefore kept in variables and the old directory is
    // restored before anything is checked.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder));
    appcfg::setAiDepthModelConfigured(QStringLiteral("planted.onnx"));
    appcfg::setAiModelConfigured(QStringLiteral("planted.onnx"));
    const QString depth = appcfg::aiDepthModelResolved();
    const QString stars = appcfg::aiModelResolved();
    QDir::setCurrent(before);
    EXPECT_EQ(depth, QString()); // no lv_dmap.onnx beside the test program either
    // The two models fall back differently: the star model resolves to a fixed path beside the
    // program, while the depth model gives an empty string when nothing is found.
    EXPECT_EQ(stars, QCoreApplication::applicationDirPath() + QStringLiteral("/lv_stls.onnx"));

    // The same file that was refused by its bare name is accepted once the path is absolute, so
    // the form of the path made the difference.
    const QString absolute = folder + QStringLiteral("/planted.onnx");
    appcfg::setAiDepthModelConfigured(absolute);
    appcfg::setAiModelConfigured(absolute);
    EXPECT_EQ(appcfg::aiDepthModelResolved(), absolute);
    EXPECT_EQ(appcfg::aiModelResolved(), absolute);
    appcfg::setAiModelConfigured(QString());
    EXPECT_EQ(appcfg::aiModelResolved(),
              QCoreApplication::applicationDirPath() + QStringLiteral("/lv_stls.onnx"));
}

class FfmpegTest : public AppSettingsTest {
protected:
    // Replaces the whole search path, so an ffmpeg installed on the machine that runs the tests
    // cannot be found by accident. The colon is the separator used on Unix systems.
    void usePath(const QStringList& folders) {
        settings.setEnv("PATH", folders.join(QLatin1Char(':')).toLocal8Bit());
    }
};

TEST_F(FfmpegTest, FoundOnTheSearchPath) {
    const QString bin = makeFolder(QStringLiteral("bin"));
    const QString fake = makeFile(QStringLiteral("bin/ffmpeg"), true);
    usePath({bin});
    EXPECT_EQ(appcfg::ffmpegDetected(), fake);
    EXPECT_EQ(appcfg::ffmpegResolved(), fake);
    EXPECT_TRUE(appcfg::ffmpegAvailable());
}

TEST_F(FfmpegTest, FolderNamedFfmpegOnThePathIsSkipped) {
    const QString first = makeFolder(QStringLiteral("first"));
    // The folder has execute permission, as folders normally do, so permission alone would not
    // rule it out.
    makeFolder(QStringLiteral("first/ffmpeg"));
    const QString second = makeFolder(QStringLiteral("second"));
    usePath({first});
    EXPECT_EQ(appcfg::ffmpegDetected(), QString());
    EXPECT_FALSE(appcfg::ffmpegAvailable());

    const QString real = makeFile(QStringLiteral("second/ffmpeg"), true);
    // The search must go on past the folder in the first entry and find the file in the second.
    usePath({first, second});
    EXPECT_EQ(appcfg::ffmpegDetected(), real);
}

TEST_F(FfmpegTest, NonExecutableFileOnThePathIsSkipped) {
    const QString bin = makeFolder(QStringLiteral("bin"));
    // The name matches, but the execute permission is missing.
    makeFile(QStringLiteral("bin/ffmpeg"), false);
    usePath({bin});
    EXPECT_EQ(appcfg::ffmpegDetected(), QString());
}

TEST_F(FfmpegTest, ConfiguredPathMustBeAnExecutableFile) {
    // With an empty folder as search path, a rejected choice has nothing to fall back to.
    // Otherwise the rows that expect no result would find some other ffmpeg.
    const QString empty = makeFolder(QStringLiteral("empty"));
    usePath({empty});
    struct Case {
        const char* name;
        QString configured;
        QString expected;
    };
    const QString good = makeFile(QStringLiteral("tools/ffmpeg-6"), true);
    const Case cases[] = {
        {"missing file", settings.root() + QStringLiteral("/nowhere/ffmpeg"), {}},
        {"folder", makeFolder(QStringLiteral("tools/ffmpeg")), {}},
        {"not executable", makeFile(QStringLiteral("tools/ffmpeg.txt"), false), {}},
        {"executable", good, good},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        appcfg::setFfmpegConfigured(c.configured);
        EXPECT_EQ(appcfg::ffmpegResolved(), c.expected);
        // Availability has to agree with resolution: it is true exactly when there is a resolved
        // path.
        EXPECT_EQ(appcfg::ffmpegAvailable(), !c.expected.isEmpty());
    }
}

TEST_F(FfmpegTest, ConfiguredBeatsSearchPathAndFallsBackWhenGone) {
    const QString bin = makeFolder(QStringLiteral("bin"));
    const QString onPath = makeFile(QStringLiteral("bin/ffmpeg"), true);
    const QString chosen = makeFile(QStringLiteral("opt/ffmpeg"), true);
    usePath({bin});
    appcfg::setFfmpegConfigured(chosen);
    EXPECT_EQ(appcfg::ffmpegResolved(), chosen);
    QFile::remove(chosen);
    EXPECT_EQ(appcfg::ffmpegResolved(), onPath);
    // Falling back does not rewrite the setting; the missing file remains the stored choice.
    EXPECT_EQ(appcfg::ffmpegConfigured(), chosen);
}

TEST_F(AppSettingsTest, StarPackEndpointHonoursTheEnvironment) {
    // Removes the variable first, so that a value set in the environment of the test run is not
    // taken for the built-in address.
    settings.setEnv("LVS_PACK_URL", std::nullopt);
    const QString builtIn = appcfg::starPackEndpointUrl();
    EXPECT_TRUE(builtIn.startsWith(QStringLiteral("https://"))) << builtIn.toStdString();

    // A variable that is set but empty counts as not set.
    settings.setEnv("LVS_PACK_URL", QByteArray());
    EXPECT_EQ(appcfg::starPackEndpointUrl(), builtIn);

    settings.setEnv("LVS_PACK_URL", QByteArray("http://127.0.0.1:8765/pack"));
    EXPECT_EQ(appcfg::starPackEndpointUrl(), QStringLiteral("http://127.0.0.1:8765/pack"));
}

} // namespace
