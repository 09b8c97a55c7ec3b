// The starless + stars pair dialog: paths exactly as typed, browse through the chooser seam.
#include "startools/LoadStarlessStarsDialog.h"

#include "TempSettings.h"

#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// Drives the pair dialog through its own fields and buttons without showing it. Each case types
// two paths, may browse for the starless one through an injected chooser, presses Load and reads
// both paths back. The chooser has to be installed before browse is called, because it answers in
// place of a file dialog. A second test checks the title, the buttons and the field width.
TEST(LoadStarlessStarsDialog, CollectsTwoPathsAsTyped) {
    lvtest::ensureApp();
    struct Case {
        const char* name;
        const char* typedStarless;
        const char* typedStars;
        const char* chooserAnswer; // for the starless field's browse; nullptr: no browse
        const char* starless;
        const char* stars;
    };
    const Case kCases[] = {
        {"empty field returned empty", "", "/a/stars.xisf", nullptr, "", "/a/stars.xisf"},
        {"blanks kept", "  /a/starless.xisf ", "\t/b.png", nullptr, "  /a/starless.xisf ", "\t/b.png"},
        {"cancelled browse keeps the text", "/kept.tif", "", "", "/kept.tif", ""},
        {"picked file replaces the text", "/old.tif", "", "/new.xisf", "/new.xisf", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        LoadStarlessStarsDialog dialog;
        QString askedStart, askedTitle, askedFilter;
        dialog.setFileChooser(
            [&](QWidget*, const QString& title, const QString& start, const QString& filter) {
                askedTitle = title;
                askedStart = start;
                askedFilter = filter;
                // An empty answer is how a cancelled chooser looks; the nullptr cases do not get
                // here, as they skip the browse.
                return QString::fromUtf8(c.chooserAnswer ? c.chooserAnswer : "");
            });
        dialog.starlessField()->setText(QString::fromUtf8(c.typedStarless));
        dialog.starsField()->setText(QString::fromUtf8(c.typedStars));
        if (c.chooserAnswer) {
            dialog.browse(dialog.starlessField());
            EXPECT_EQ(askedTitle, QStringLiteral("Select Image"));
            // The chooser starts from the field's text as typed.
            EXPECT_EQ(askedStart, QString::fromUtf8(c.typedStarless));
            EXPECT_EQ(askedFilter,
                      QStringLiteral("Images (*.xisf *.png *.jpg *.jpeg *.tif *.tiff *.bmp);;All files (*)"));
        }
        // Load accepts the dialog even with a field left empty, as three of the four cases show.
        dialog.loadButton()->click();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.starlessPath(), QString::fromUtf8(c.starless));
        EXPECT_EQ(dialog.starsPath(), QString::fromUtf8(c.stars));
    }
}

TEST(LoadStarlessStarsDialog, Layout) {
    lvtest::ensureApp();
    LoadStarlessStarsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Load Stars + Starless"));
    EXPECT_TRUE(dialog.isModal());
    EXPECT_EQ(dialog.loadButton()->text(), QStringLiteral("Load"));
    EXPECT_TRUE(dialog.loadButton()->isEnabled());
    int browse = 0;
    // Counts by label, one browse button for each of the two fields.
    for (QPushButton* b : dialog.findChildren<QPushButton*>())
        if (b->text() == QLatin1String("Browse...")) ++browse;
    EXPECT_EQ(browse, 2);
    EXPECT_EQ(dialog.starlessField()->minimumWidth(), 360);
}

} // namespace
