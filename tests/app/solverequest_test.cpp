// What the window's solve commands run around the solve dialog: the hint checks and outcome of one
// solve request (on a crowded photograph and its sparse catalog), the outcome texts, the solver's star
// list, and the sky object nearest a solved centre.
#include "AppSettings.h"
#include "astro/SolveDialog.h"
#include "astro/SolveRequest.h"

#include "TempSettings.h"
#include "catalog_writer.h"
#include "photo_field.h"
#include "temp_dir.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Runs solve requests against one synthetic star field whose detections and catalog file are built
// once for the whole suite, because they are costly to make and the tests only read them. Each
// hint row types its values into a new SolveDialog, and runSolveRequest takes them from there,
// writes the outcome into that dialog and passes progress texts to a callback. The remaining tests
// need no solve: they feed hand-made results, stars and sky positions to the helpers around it.
class SolveRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lvtest::ensureApp();
        s_dir = new lvtest::TempDir;
        lvtest::PhotoFieldSetup setup;
        // Three thousand false detections force the solver to find the star pattern among clutter
        // instead of in a list where everything matches.
        setup.falseDetections = 3000;
        s_field = new lvtest::PhotoField(lvtest::makePhotoField(setup));
        s_catalog = QString::fromStdString(s_dir->file("gaia_lv.cat"));
        // The file is written from the same field that supplied the detections, which is what
        // makes the hinted solve below possible.
        ASSERT_TRUE(
            lvtest::writeBytes(s_catalog.toStdString(), lvtest::buildCatalog(s_field->catalog, 6, true)));
    }
    // The suite owns both objects through raw static pointers, so they are released here, once,
    // after its last test. s_catalog is only a path into the folder of s_dir.
    static void TearDownTestSuite() {
        delete s_field;
        delete s_dir;
    }
    void SetUp() override { appcfg::setUpdateAutoCheck(false); }

    lvtest::TempSettings settings;
    static lvtest::TempDir* s_dir;
    static lvtest::PhotoField* s_field;
    static QString s_catalog;
};
lvtest::TempDir* SolveRequestTest::s_dir = nullptr;
lvtest::PhotoField* SolveRequestTest::s_field = nullptr;
QString SolveRequestTest::s_catalog;

// The RA range is half open, so 359.999 passes and 360 does not; the Dec range includes both
// poles. Rows that are in range but point at the wrong sky expect "No astrometric match found.",
// which shows that the hints passed the check and the solver really ran.
TEST_F(SolveRequestTest, HintsAreCheckedTheOutcomeEndsTheSolve) {
    struct Case {
        const char* name;
        const char* ra;
        const char* dec;
        const char* scale;
        bool missingCatalog;
        bool solved;
        const char* statusStart; // of the dialog's outcome, as shown
    } const kCases[] = {
        {"RA 360 refused", "360", "30", "", false, false, "Enter a valid RA (0-360) and Dec (-90..90)"},
        {"Dec beyond the pole refused", "150", "90.5", "", false, false, "Enter a valid RA"},
        {"RA 359.999 is in range", "359.999", "30", "10", false, false, "No astrometric match found."},
        {"Dec 90 is in range", "150", "90", "10", false, false, "No astrometric match found."},
        {"Dec -90 is in range", "150", "-90", "10", false, false, "No astrometric match found."},
        {"no catalog", "150", "30", "10", true, false,
         "Cannot open the solving catalog: cannot open catalog file: "},
        {"hinted solve", "150", "30", "10", false, true, "<b>Solved:</b> center RA=150.0"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        SolveDialog dlg(1024, 1024, 0, 0, false);
        dlg.raField()->setText(QString::fromLatin1(c.ra));
        dlg.decField()->setText(QString::fromLatin1(c.dec));
        dlg.resolutionField()->setText(QString::fromLatin1(c.scale));
        QStringList bar;
        lve::Wcs out;
        lve::SolveResult r;
        // The suffix names a file that was never written, so opening the catalog fails while the
        // hints themselves are good.
        const QString path = c.missingCatalog ? s_catalog + QStringLiteral(".absent") : s_catalog;
        const bool ok = lvsolve::runSolveRequest(dlg, path, 1024, 1024, s_field->detections, out, r,
                                                 [&bar](const QString& t) { bar.append(t); });
        EXPECT_EQ(ok, c.solved);
        // A refused or failed request must leave the output invalid, or a caller could take over a
        // position that was never found.
        EXPECT_EQ(out.valid, c.solved);
        EXPECT_TRUE(dlg.statusLabel()->text().startsWith(QString::fromLatin1(c.statusStart)))
            << dlg.statusLabel()->text().toStdString();
        EXPECT_EQ(dlg.closeButton()->text(), c.solved ? QStringLiteral("Done") : QStringLiteral("Close"));
        if (c.solved) {
            ASSERT_FALSE(bar.isEmpty());
            // The last text is rebuilt from the returned result, so the status bar and the result
            // handed back must agree.
            EXPECT_EQ(bar.last(), lvsolve::solvedText(r));
            // The field's scale is 10 arcseconds per pixel; the tolerance of 0.05 allows an error
            // of half a percent.
            EXPECT_NEAR(out.arcsecPerPixel, 10.0, 0.05);
            EXPECT_TRUE(bar.first().startsWith(QStringLiteral("Locating in the sky: ")));
        }
    }
}

TEST_F(SolveRequestTest, OutcomeTexts) {
    lve::SolveResult r;
    r.raDeg = 83.82208;
    r.decDeg = -5.39111;
    r.arcsecPerPx = 1.8512;
    r.rotationDeg = -12.34;
    r.flipped = true;
    r.stars = 53;
    r.rmsArcsec = 0.318;
    // The values are chosen so that rounding shows: 83.82208 becomes 83.8221, 1.8512 becomes
    // 1.851, -12.34 becomes -12.3 and 0.318 becomes 0.32.
    EXPECT_EQ(
        lvsolve::solvedText(r),
        QStringLiteral("Solved: center RA=83.8221 Dec=-5.3911, 1.851\"/px, rotation -12.3 deg (flipped), 53 "
                       "stars, RMS 0.32\"."));
    // The same result serves the manual text, which counts "points" instead of stars. With flipped
    // off, the word in brackets must vanish together with its space.
    r.flipped = false;
    r.stars = 4;
    EXPECT_EQ(lvsolve::manualSolvedText(r),
              QStringLiteral("Manual solve: center RA=83.8221 Dec=-5.3911, 1.851\"/px, rotation -12.3 deg, 4 "
                             "points, RMS 0.32\"."));
}

TEST_F(SolveRequestTest, SolverStarsAndTheNearestObject) {
    // The flux is the star's own light: the largest channel of each fully covered sprite pixel, summed.
    std::vector<lve::Star> stars(4);
    stars[0].x = 5;
    stars[0].y = 6;
    stars[0].brightness = 0.5f;
    stars[0].spriteW = 2;
    stars[0].spriteH = 2;
    stars[0].spriteChannels = 3;
    // Twelve values: 2 x 2 pixels with three channels each, stored pixel by pixel. The largest per
    // pixel are 0.5, 0.3, 0.9 and 0.25; the 0.9 drops out because its alpha is only 0.5, which
    // leaves 1.05.
    stars[0].spriteColour = {0.5f, 0.2f, 0.1f, 0.1f, 0.3f, 0.2f, 0.9f, 0.9f, 0.9f, 0.0f, 0.0f, 0.25f};
    stars[0].spriteAlpha = {1.0f, 1.0f, 0.5f, 1.0f}; // the third pixel is glow, not the star
    stars[1].brightness = 0.25f;                     // no sprite: its peak
    stars[2].spriteW = 1;
    stars[2].spriteH = 2;
    stars[2].spriteChannels = 1;
    stars[2].spriteColour = {0.125f, 0.5f}; // no alpha list: fully covered
    // Copied only after the sprite is filled in, so this star differs from the first in its
    // measured light alone: it must give 0.75, not 1.05.
    stars[3] = stars[0];
    stars[3].light = 0.75f; // the light of its core as detection measured it, whatever the sprite holds
    const auto s = lvsolve::solverStars(stars);
    ASSERT_EQ(s.size(), 4u);
    EXPECT_NEAR(s[0].flux, 0.5 + 0.3 + 0.25, 1e-6);
    // 0.25, 0.625 and 0.75 are exact in binary, so these compare as equal; the sum above contains
    // 0.3 and needs a tolerance.
    EXPECT_DOUBLE_EQ(s[1].flux, 0.25);
    EXPECT_DOUBLE_EQ(s[2].flux, 0.625);
    EXPECT_DOUBLE_EQ(s[3].flux, 0.75);
    EXPECT_DOUBLE_EQ(s[0].x, 5.0);

    struct Case {
        const char* name;
        double ra, dec;
        bool found;
    } const kCases[] = {
        {"on the Orion Nebula", 83.822, -5.391, true},
        {"empty sky near the south pole", 5.0, -89.0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        lve::Wcs wcs;
        ASSERT_TRUE(lve::makeSyntheticWcs(c.ra, c.dec, 2.0, 0.0, 600, 400, wcs));
        EXPECT_EQ(lvsolve::nearestObjectName(wcs).isEmpty(), !c.found);
    }
    // A default-constructed Wcs describes no solved image, so it must give no name instead of the
    // object nearest some default position.
    EXPECT_TRUE(lvsolve::nearestObjectName(lve::Wcs()).isEmpty());
}

} // namespace
