// The video export dialog: GIF limits the 3D formats, stored choices come back (and bad ones fall back
// to the first items), the stored frame rate wins over the proposal for parallax motion only (a flyby
// keeps the rate it plays at), the custom box is made even and
// follows the source's shape without bouncing, and only OK stores anything.
#include "export/ExportDialog.h"
#include "export/VideoExportPlan.h"

#include "window_test.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSettings>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives an ExportDialog through its own combo boxes, spin boxes and check box, then reads back
// what it shows, returns and stores. QSettings is the state the test and the dialog share: a test
// writes the keys under "export/" before it builds the dialog, and reads them again after
// onAccept. The result fields, such as outWidth and fps, are compared only after onAccept.
// Table-driven tests build a new dialog for each row but keep one settings store across the rows,
// so a row must set or remove each key its result depends on.
class ExportDialogTest : public lvtest::WindowTest {};

// Reads the flag from the combo's item model, because a QComboBox has no call for whether a single
// row is enabled. The row must exist, since item(row) is used unchecked. A model of another type
// gives false, which only the EXPECT_TRUE checks would notice.
bool stereoItemEnabled(const ExportDialog& d, int row) {
    auto* model = qobject_cast<QStandardItemModel*>(d.stereoCombo()->model());
    return model && model->item(row)->isEnabled();
}

TEST_F(ExportDialogTest, GifCarriesOnly2DOrAnaglyph) {
    ExportDialog d(false, 0, 1.5, nullptr);
    // The 3D form is chosen before the format, so that the switch to GIF has a selection to move:
    // row 3 becomes row 1, the anaglyph.
    d.stereoCombo()->setCurrentIndex(3); // side-by-side half
    d.formatCombo()->setCurrentIndex(1); // GIF
    EXPECT_EQ(d.stereoCombo()->currentIndex(), 1);
    for (int row = 2; row <= 4; ++row) EXPECT_FALSE(stereoItemEnabled(d, row)) << row;
    EXPECT_TRUE(d.noteLabel()->text().startsWith(QStringLiteral("GIF is widely compatible")));
    d.formatCombo()->setCurrentIndex(0); // back to MP4: the packed forms return, anaglyph stays
    for (int row = 2; row <= 4; ++row) EXPECT_TRUE(stereoItemEnabled(d, row)) << row;
    EXPECT_EQ(d.stereoCombo()->currentIndex(), 1);
    EXPECT_TRUE(d.noteLabel()->text().startsWith(QStringLiteral("Frames are fitted")));
}

TEST_F(ExportDialogTest, StoredChoicesComeBackAndUnknownOnesFallBack) {
    struct Case {
        const char* name;
        int format, stereo, sizeIndex;
        int expectFormat, expectStereo, expectSize;
    };
    // In the second row 5, 9 and 12 lie past the end of their lists, so each falls back to 0. In
    // the third only the size index is bad, and the stored 3D format 4 must survive beside it.
    const Case kCases[] = {
        {"stored choices", 1, 1, 4, 1, 1, 4},
        {"unknown format and 3D format", 5, 9, 12, 0, 0, 0},
        {"negative size index", 0, 4, -1, 0, 4, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSettings s;
        // All three keys are written on each pass, so nothing is left over from the row before.
        s.setValue(QStringLiteral("export/format"), c.format);
        s.setValue(QStringLiteral("export/stereo3d"), c.stereo);
        s.setValue(QStringLiteral("export/sizeIndex"), c.sizeIndex);
        ExportDialog d(true, 0, 1.0, nullptr);
        EXPECT_EQ(d.formatCombo()->currentIndex(), c.expectFormat);
        EXPECT_EQ(d.stereoCombo()->currentIndex(), c.expectStereo);
        EXPECT_EQ(d.sizeCombo()->currentIndex(), c.expectSize);
        // The preset table and the combo must keep the same order, as one index is used for both.
        EXPECT_EQ(d.sizeCombo()->currentText(),
                  QString::fromUtf8(ExportDialog::kPresets[c.expectSize].label));
    }
}

TEST_F(ExportDialogTest, FrameRateFromStoreElseProposalElseDefault) {
    struct Case {
        const char* name;
        bool flyby;
        int proposed;
        int stored; // 0: none stored
        int expect;
    };
    // A proposal of 0 or of -1 counts as none, which leaves 24 for a flyby and 20 for parallax
    // motion. A stored 500 is brought down to 120.
    const Case kCases[] = {
        {"a flyby keeps its own 25 over a stored 30", true, 25, 30, 25},
        {"parallax motion takes the stored 30", false, 12, 30, 30},
        {"the script's 25", true, 25, 0, 25},
        {"flyby default", true, 0, 0, 24},
        {"parallax default", false, -1, 0, 20},
        {"stored rate clamped", false, 12, 500, 120},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSettings s;
        // The store outlives the pass: without this, the 30 of the second row would still be there
        // for the rows that expect no stored rate.
        s.remove(QStringLiteral("export/fps"));
        if (c.stored) s.setValue(QStringLiteral("export/fps"), c.stored);
        ExportDialog d(c.flyby, c.proposed, 1.0, nullptr);
        EXPECT_EQ(d.fpsBox()->value(), c.expect);
        EXPECT_EQ(d.windowTitle(),
                  c.flyby ? QStringLiteral("Export Flyby") : QStringLiteral("Export Parallax Motion"));
    }
}

TEST_F(ExportDialogTest, AcceptedChoicesAreReturnedAndStored) {
    struct Case {
        const char* name;
        int sizeIndex, customW, customH;
        int outW, outH;
    };
    // Custom sides are rounded down to even, 1001 x 563 giving 1000 x 562. A preset ignores the
    // custom box, and the original size is returned as 0 x 0.
    const Case kCases[] = {
        {"custom made even", 8, 1001, 563, 1000, 562},
        {"a preset", 3, 1001, 563, 1920, 1080},
        {"original", 0, 640, 480, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ExportDialog d(false, 15, 0.0, nullptr);
        // With the aspect kept, setting the height would change the width just set before it.
        d.keepAspectBox()->setChecked(false);
        d.sizeCombo()->setCurrentIndex(c.sizeIndex);
        // The box is filled for the preset rows too, because its values are stored whichever size
        // is chosen.
        d.widthBox()->setValue(c.customW);
        d.heightBox()->setValue(c.customH);
        d.stereoCombo()->setCurrentIndex(4);
        d.onAccept();
        EXPECT_TRUE(d.accepted);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        EXPECT_EQ(d.outWidth, c.outW);
        EXPECT_EQ(d.outHeight, c.outH);
        EXPECT_EQ(d.stereo3d, 4);
        EXPECT_EQ(d.fps, 15);
        QSettings s;
        EXPECT_EQ(s.value(QStringLiteral("export/customW")).toInt(), c.customW); // as shown, not made even
        EXPECT_EQ(s.value(QStringLiteral("export/customH")).toInt(), c.customH);
        EXPECT_EQ(s.value(QStringLiteral("export/sizeIndex")).toInt(), c.sizeIndex);
        EXPECT_EQ(s.value(QStringLiteral("export/stereo3d")).toInt(), 4);
        EXPECT_EQ(s.value(QStringLiteral("export/fps")).toInt(), 15);
        EXPECT_FALSE(s.value(QStringLiteral("export/keepAspect")).toBool());
    }
}

// The stored rate belongs to parallax motion: an accepted flyby export leaves it as it was.
TEST_F(ExportDialogTest, AFlybyLeavesTheStoredRateAlone) {
    // Three different rates keep the sources apart: 20 stored, 24 proposed and 30 typed.
    QSettings().setValue(QStringLiteral("export/fps"), 20);
    ExportDialog d(true, 24, 1.0, nullptr);
    d.fpsBox()->setFocus();
    // Selecting the text makes the typed digits replace the proposed 24 instead of joining it.
    d.fpsBox()->selectAll();
    QTest::keyClicks(d.fpsBox(), QStringLiteral("30"));
    QTest::keyClick(d.fpsBox(), Qt::Key_Return);
    d.onAccept();
    EXPECT_EQ(d.fps, 30);
    EXPECT_EQ(QSettings().value(QStringLiteral("export/fps")).toInt(), 20);
}

// A choice that would make an MP4 larger than H.264 allows is said in the note, with the size that
// fits, and that size is what OK returns; a GIF or a choice that fits keeps what was chosen.
TEST_F(ExportDialogTest, AnMp4TooLargeForH264IsProposedASizeThatFits) {
    // Two eyes of 6000 x 4000 side by side make a frame of 12000 x 4000. The expected size is
    // taken from h264FitSize, so the test doesn't repeat the limits.
    const QSize fit = videoexport::h264FitSize(12000, 4000);
    // outW is the width of one eye, hence half the fitted width in the full-width side-by-side
    // row. Where the original size fits, 0 x 0 is returned.
    struct Case {
        const char* name;
        int format, stereo, size;
        bool tooLarge;
        int outW, outH;
    } const kCases[] = {
        {"full-width side by side of a 24 MP photograph", 0, 2, 0, true, fit.width() / 2, fit.height()},
        {"the photograph in 2-D", 0, 0, 0, false, 0, 0},
        {"side by side into 4K", 0, 2, 1, false, 3840, 2160},
        {"a GIF", 1, 1, 0, false, 0, 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ExportDialog d(false, 20, 1.5, nullptr);
        d.setEyeSize(6000, 4000);
        d.formatCombo()->setCurrentIndex(c.format);
        d.stereoCombo()->setCurrentIndex(c.stereo);
        d.sizeCombo()->setCurrentIndex(c.size);
        const QString note = d.noteLabel()->text();
        EXPECT_EQ(note.contains(QStringLiteral("larger than H.264 allows")), c.tooLarge)
            << note.toStdString();
        if (c.tooLarge) {
            EXPECT_TRUE(note.contains(QStringLiteral("12000 x 4000"))) << note.toStdString();
            EXPECT_TRUE(
                note.contains(QStringLiteral("exported at %1 x %2").arg(fit.width()).arg(fit.height())))
                << note.toStdString();
        }
        d.onAccept();
        EXPECT_EQ(d.outWidth, c.outW);
        EXPECT_EQ(d.outHeight, c.outH);
    }
    // Typing a custom box too large says so as it is typed.
    ExportDialog d(false, 20, 1.5, nullptr);
    d.setEyeSize(6000, 4000);
    d.formatCombo()->setCurrentIndex(0);
    d.stereoCombo()->setCurrentIndex(0);
    d.sizeCombo()->setCurrentIndex(ExportDialog::kCustomIndex);
    // With the aspect of 1.5 kept, typing 16000 would also move the height, and the two sides
    // couldn't be typed independently.
    d.keepAspectBox()->setChecked(false);
    d.widthBox()->setFocus();
    d.widthBox()->selectAll();
    QTest::keyClicks(d.widthBox(), QStringLiteral("16000"));
    d.heightBox()->selectAll();
    QTest::keyClicks(d.heightBox(), QStringLiteral("9000"));
    // Neither Return nor OK comes before this check, so the note has to follow the keystrokes
    // themselves.
    EXPECT_TRUE(d.noteLabel()->text().contains(QStringLiteral("16000 x 9000 is larger than H.264 allows")))
        << d.noteLabel()->text().toStdString();
}

TEST_F(ExportDialogTest, CancelStoresNothing) {
    ExportDialog d(false, 0, 1.5, nullptr);
    d.formatCombo()->setCurrentIndex(1);
    d.sizeCombo()->setCurrentIndex(8);
    d.widthBox()->setValue(800);
    d.reject();
    EXPECT_FALSE(d.accepted);
    // This holds only if the test starts with no "export/" keys in the store, since it looks for
    // any such key and not for changed values.
    EXPECT_TRUE(QSettings().allKeys().filter(QStringLiteral("export/")).isEmpty());
}

TEST_F(ExportDialogTest, KeepAspectHoldsTheBoxToOneShapeWithoutPingPong) {
    struct Case {
        const char* name;
        double aspect;
        bool keep;
        bool typeWidth; // else the height is typed
        int typed;
        int expectW, expectH;
    };
    // At 3:2 a width of 1200 gives 1200 / 1.5 = 800, and a height of 1000 gives 1000 * 1.5 = 1500.
    // In the last row 16384 / 0.5 = 32768 passes the box's maximum, so the height stops at 16384
    // and the shape is not held. The unchecked rows show the untouched side at its starting 1920
    // or 1080.
    const Case kCases[] = {
        {"3:2, width 1200", 1.5, true, true, 1200, 1200, 800},
        {"3:2, height 1000", 1.5, true, false, 1000, 1500, 1000},
        {"unchecked: width alone", 1.5, false, true, 1200, 1200, 1080},
        {"unchecked: height alone", 1.5, false, false, 1000, 1920, 1000},
        {"clamped to 16384", 0.5, true, true, 16384, 16384, 16384},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        QSettings().setValue(QStringLiteral("export/keepAspect"), c.keep);
        ExportDialog d(false, 0, c.aspect, nullptr);
        d.sizeCombo()->setCurrentIndex(ExportDialog::kCustomIndex);
        ASSERT_TRUE(d.widthBox()->isEnabled());
        int widthSignals = 0, heightSignals = 0;
        // Connected only after the size is chosen, so signals from setting up the dialog are not
        // counted.
        QObject::connect(d.widthBox(), &QSpinBox::valueChanged, [&] { ++widthSignals; });
        QObject::connect(d.heightBox(), &QSpinBox::valueChanged, [&] { ++heightSignals; });
        (c.typeWidth ? d.widthBox() : d.heightBox())->setValue(c.typed);
        EXPECT_EQ(d.widthBox()->value(), c.expectW);
        EXPECT_EQ(d.heightBox()->value(), c.expectH);
        // Only the typed box signalled: the other was set quietly, so nothing bounces back.
        EXPECT_EQ(widthSignals, c.typeWidth ? 1 : 0);
        EXPECT_EQ(heightSignals, c.typeWidth ? 0 : 1);
    }
}

TEST_F(ExportDialogTest, WithoutASourceShapeKeepAspectCapturesTheBox) {
    // Starts unchecked so that 800 and 400 can be set independently. An aspect of 0.0 means there
    // is no source shape to hold to.
    QSettings().setValue(QStringLiteral("export/keepAspect"), false);
    ExportDialog d(false, 0, 0.0, nullptr);
    d.sizeCombo()->setCurrentIndex(ExportDialog::kCustomIndex);
    d.widthBox()->setValue(800);
    d.heightBox()->setValue(400);
    // The shape is taken at the moment of checking, so the box must be filled first: 800 / 400 =
    // 2, and a width of 1000 then gives 500.
    d.keepAspectBox()->setChecked(true); // holds 2:1 from now on
    d.widthBox()->setValue(1000);
    EXPECT_EQ(d.heightBox()->value(), 500);
    EXPECT_TRUE(d.keepAspectBox()->toolTip().contains(QStringLiteral("current shape")));
}

TEST_F(ExportDialogTest, CustomControlsOnlyForCustomSize) {
    ExportDialog d(false, 0, 1.5, nullptr);
    EXPECT_TRUE(d.keepAspectBox()->toolTip().contains(QStringLiteral("(1.500:1)")));
    // Setting the combo to the row it already stands on emits no index change, so such a pass
    // checks the state the constructor left. The custom row comes last, after the controls have
    // been seen disabled for the presets.
    for (int i = 0; i <= ExportDialog::kCustomIndex; ++i) {
        SCOPED_TRACE(i);
        d.sizeCombo()->setCurrentIndex(i);
        const bool custom = i == ExportDialog::kCustomIndex;
        EXPECT_EQ(d.widthBox()->isEnabled(), custom);
        EXPECT_EQ(d.heightBox()->isEnabled(), custom);
        EXPECT_EQ(d.keepAspectBox()->isEnabled(), custom);
    }
}

} // namespace
