// --selftest-overlay: the saved picture is the centre crop of the scaled
// overlay, and nothing is written when the stars cannot be placed.
#include "selftest/CatDepthModes.h"

#include "TempSettings.h"
#include "solved_field.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

namespace {

// Runs the overlay mode on generated star fields and checks its exit code, the size of the picture
// and the first line of the text file beside it. Each run takes the catalogue, the image and the
// output path, in that order, and the summary goes to the output path with .txt added. The helper
// returns a marker when that file cannot be opened, so a missing summary shows up as a readable
// mismatch.
QString firstLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QStringLiteral("<unreadable>");
    return QString::fromUtf8(f.readLine()).trimmed();
}

} // namespace

TEST(OverlayMode, SavesTheCentreOfTheScaledPictureAndASummary) {
    lvtest::ensureApp();
    lvtest::TempSettings settings;
    QTemporaryDir dir;
    struct Case {
        const char* name;
        int width, height;
        int cropW, cropH;
        // In the second row 2400 becomes 1800, a factor of 0.75, so 1600 becomes 1200, and the
        // crop then keeps 1100 x 850. The first row is within both limits and passes through
        // unchanged.
        const char* sizes;
    } const cases[] = {
        {"small enough to keep its size", 1000, 700, 1000, 700, "overlay full 1000x700 -> capped 1000x700"},
        {"scaled to 1800 wide, cropped", 2400, 1600, 1100, 850, "overlay full 2400x1600 -> capped 1800x1200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lvtest::SolvedFieldSetup setup;
        setup.width = c.width;
        setup.height = c.height;
        const QString image = dir.filePath(QStringLiteral("%1.xisf").arg(c.width));
        // The catalogue keeps one file name, so the width goes into its folder to keep the cases
        // apart.
        const QString catalog = dir.filePath(QStringLiteral("%1/gaia_lv.cat").arg(c.width));
        ASSERT_TRUE(lvtest::writeSolvedField(setup, image.toStdString(), catalog.toStdString()));
        const QString picture = dir.filePath(QStringLiteral("%1.png").arg(c.width));
        EXPECT_EQ(runOverlayMode({catalog, image, picture}), 0);
        const QImage saved(picture);
        EXPECT_EQ(saved.width(), c.cropW);
        EXPECT_EQ(saved.height(), c.cropH);
        const QString summary = firstLine(picture + QStringLiteral(".txt"));
        EXPECT_TRUE(summary.startsWith(QLatin1String(c.sizes))) << summary.toStdString();
        // The spaces on both sides keep a count such as hip=12 from matching.
        EXPECT_TRUE(summary.contains(QLatin1String(" hip=1 "))) << summary.toStdString();
    }
}

TEST(OverlayMode, WritesNothingWhenStarsCannotBePlaced) {
    lvtest::ensureApp();
    lvtest::TempSettings settings;
    QTemporaryDir dir;
    lvtest::SolvedFieldSetup setup;
    setup.withSolution = false;
    const QString image = dir.filePath("unsolved.xisf"), catalog = dir.filePath("gaia_lv.cat");
    ASSERT_TRUE(lvtest::writeSolvedField(setup, image.toStdString(), catalog.toStdString()));
    const QString picture = dir.filePath("out.png");
    EXPECT_EQ(runOverlayMode({catalog, image, picture}), 1);
    EXPECT_FALSE(QFile::exists(picture));
    EXPECT_FALSE(QFile::exists(picture + QStringLiteral(".txt")));
    // Each of these runs has one absent input and one good one, so the 2 is caused by the absent
    // file and stays distinct from the 1 for an unsolved image.
    EXPECT_EQ(runOverlayMode({dir.filePath("absent.cat"), image, picture}), 2);
    EXPECT_EQ(runOverlayMode({catalog, dir.filePath("absent.xisf"), picture}), 2);
    // All three runs share this output path, so one check covers the two failed reads as well.
    EXPECT_FALSE(QFile::exists(picture));
}
