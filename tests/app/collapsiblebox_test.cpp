// The folding section box: settings key from the title, folded state kept across boxes, signal only on
// real changes, and a chevron that still works when the box's content is disabled.
#include "widgets/CollapsibleBox.h"

#include "TempSettings.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// Checks a group box that folds to its title row, from the key it stores its state under to its
// signal, its geometry and its chevron. Stored state passes between boxes only through QSettings,
// under the key that sectionKey derives from the title, so two boxes with the same key share it.
// The fixture gives each test its own TempSettings and makes sure the application exists before a
// widget is built, which Qt requires.
class CollapsibleBoxTest : public ::testing::Test {
protected:
    void SetUp() override { lvtest::ensureApp(); }
    lvtest::TempSettings settings;
};

TEST(SectionKey, KeepsLettersAndDigitsOfAnyScript) {
    struct Case {
        const char* name;
        QString title;
        QString key;
    };
    // A title without letters or digits gives an empty middle, so all such titles would share one
    // key. In the last row the non-ASCII characters take two QChar units each, so the filter has
    // to judge whole code points: a single surrogate is not a letter.
    const Case kCases[] = {
        {"punctuation and spaces dropped", QStringLiteral("Parallax motion (wiggle)"),
         QStringLiteral("ui/section/Parallaxmotionwiggle/collapsed")},
        {"digits kept", QStringLiteral("Step 2: depth"), QStringLiteral("ui/section/Step2depth/collapsed")},
        {"no letters leaves an empty middle", QStringLiteral("!? -- ()"),
         QStringLiteral("ui/section//collapsed")},
        {"accented letters kept", QString::fromUtf8("Étoiles & ciel"),
         QString::fromUtf8("ui/section/Étoilesciel/collapsed")},
        {"other scripts' digits kept, symbols dropped", QString::fromUtf8("星 ٣ ★"),
         QString::fromUtf8("ui/section/星٣/collapsed")},
        {"letters beyond the basic plane kept", QString::fromUtf8("\xF0\x9D\x90\x80x \xF0\x9F\x98\x80"),
         QString::fromUtf8("ui/section/\xF0\x9D\x90\x80x/collapsed")},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sectionKey(c.title), c.key);
    }
}

TEST_F(CollapsibleBoxTest, PersistentStateSurvivesANewBox) {
    const QString title = QStringLiteral("Parallax motion (wiggle)");
    const QString key = QStringLiteral("ui/section/Parallaxmotionwiggle/collapsed");
    {
        // The last two arguments are the starting folded state and whether the state is kept in
        // the settings.
        CollapsibleGroupBox first(title, nullptr, false, true);
        EXPECT_FALSE(first.isCollapsed()); // nothing stored: the constructor's default
        EXPECT_FALSE(QSettings().contains(key));
        first.setCollapsed(true);
        // Read while the box is still alive: the state is written by setCollapsed itself and does
        // not wait for the destructor.
        EXPECT_TRUE(QSettings().value(key).toBool());
    }
    CollapsibleGroupBox second(title, nullptr, false, true);
    EXPECT_TRUE(second.isCollapsed());
    // Titles differing only in punctuation share the stored state.
    CollapsibleGroupBox sibling(QStringLiteral("Parallax motion - wiggle"), nullptr, false, true);
    // Both titles reduce to Parallaxmotionwiggle, so the sibling reads the value stored by the
    // first box.
    EXPECT_TRUE(sibling.isCollapsed());

    second.setCollapsed(false);
    CollapsibleGroupBox third(title, nullptr, true, true);
    EXPECT_FALSE(third.isCollapsed()); // the stored value beats the default
}

TEST_F(CollapsibleBoxTest, NonPersistentBoxNeverTouchesSettings) {
    // The stored false is the opposite of the constructor's true, so the box's state shows which
    // of the two was used.
    QSettings().setValue(sectionKey(QStringLiteral("Post")), false);
    CollapsibleGroupBox box(QStringLiteral("Post"), nullptr, true, false);
    EXPECT_TRUE(box.isCollapsed()); // the argument, not the stored value
    // The box starts folded, so it must unfold first for the next call to be a real change. The
    // last state is true, and a write would have replaced the stored false.
    box.setCollapsed(false);
    box.setCollapsed(true);
    EXPECT_FALSE(QSettings().value(sectionKey(QStringLiteral("Post"))).toBool());
}

TEST_F(CollapsibleBoxTest, SignalsOnlyRealChanges) {
    CollapsibleGroupBox box(QStringLiteral("Star detection"), nullptr, true, true);
    QSignalSpy spy(&box, &CollapsibleGroupBox::collapsedChanged);
    box.setCollapsed(true); // already folded: nothing emitted, nothing written
    EXPECT_EQ(spy.count(), 0);
    EXPECT_FALSE(QSettings().contains(sectionKey(QStringLiteral("Star detection"))));

    box.setCollapsed(false);
    ASSERT_EQ(spy.count(), 1);
    // The signal carries the new state: false for unfolding here, true for the chevron click
    // below.
    EXPECT_FALSE(spy.at(0).at(0).toBool());
    box.chevronButton()->click();
    ASSERT_EQ(spy.count(), 2);
    EXPECT_TRUE(spy.at(1).at(0).toBool());
    EXPECT_TRUE(box.isCollapsed());
}

TEST_F(CollapsibleBoxTest, FoldedBoxIsOneTitleRowHigh) {
    QWidget host;
    auto* layout = new QVBoxLayout(&host);
    auto* box = new CollapsibleGroupBox(QStringLiteral("Depth"), &host, false, false);
    box->contentLayout()->addWidget(new QCheckBox(QStringLiteral("Enabled")));
    layout->addWidget(box, 1); // a stretching layout must not make it taller
    host.resize(300, 400);
    // Without this the visibility check would fail, since a child counts as visible only when its
    // ancestors are shown.
    host.show();

    EXPECT_TRUE(box->contentWidget()->isVisible());
    // This is Qt's default maximum widget size, meaning that an open box has no height limit.
    EXPECT_EQ(box->maximumHeight(), 16777215);
    EXPECT_EQ(box->chevronButton()->arrowType(), Qt::DownArrow);
    box->setCollapsed(true);
    // The layout reacts to the new maximum height through posted events, so the box's height and
    // the chevron's position could be stale without this.
    QCoreApplication::processEvents();
    EXPECT_FALSE(box->contentWidget()->isVisible());
    EXPECT_EQ(box->chevronButton()->arrowType(), Qt::RightArrow);
    // With a font 16 pixels high, for example, the folded box may be at most 30 pixels high.
    EXPECT_EQ(box->maximumHeight(), box->fontMetrics().height() + 14);
    EXPECT_LE(box->height(), box->fontMetrics().height() + 14);
    // The chevron sits in the top-right corner.
    EXPECT_EQ(box->chevronButton()->geometry(), QRect(box->width() - 16 - 6, 3, 16, 16));
}

TEST_F(CollapsibleBoxTest, ChevronStillFoldsAnUncheckedBox) {
    CollapsibleGroupBox box(QStringLiteral("Narrowband"), nullptr, false, false);
    auto* inner = new QCheckBox(QStringLiteral("Use"));
    box.contentLayout()->addWidget(inner);
    box.setCheckable(true);
    box.setChecked(false); // disables every child of the box
    EXPECT_FALSE(box.contentWidget()->isEnabled());
    // The chevron must be exempt from that disabling, or a box folded while unchecked could not be
    // opened with it.
    EXPECT_TRUE(box.chevronButton()->isEnabled());
    box.chevronButton()->click();
    EXPECT_TRUE(box.isCollapsed());
    box.chevronButton()->click();
    EXPECT_FALSE(box.isCollapsed());
    box.setChecked(true);
    // The inner check box was disabled only through its parent, so checking the box again is
    // enough to bring it back.
    EXPECT_TRUE(inner->isEnabled());
}

} // namespace
