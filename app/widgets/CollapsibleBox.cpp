/*
 * Builds a group box whose content sits in an inner widget, so that folding can hide it in one
 * step. Clicks on the chevron and outside callers both go through setCollapsed, which applies the
 * state, saves it if the box is persistent, and then emits the signal. The constructor applies its
 * starting state directly.
 */
#include "widgets/CollapsibleBox.h"

#include <QEvent>
#include <QFontMetrics>
#include <QResizeEvent>
#include <QSettings>
#include <QToolButton>
#include <QVBoxLayout>

#include <string>

namespace {
constexpr int kChevronSize = 16;
constexpr int kChevronRightInset = 6;
constexpr int kChevronTop = 3;
// With a font height of 16 a folded box is at most 16 + 14 = 30 pixels high.
constexpr int kTitleRowExtra = 14; // frame and title padding below the font height
// Qt's own default maximum for a widget, so setting it lifts the folded limit.
constexpr int kNoHeightLimit = 16777215;
} // namespace

// Works on whole code points, so a letter stored as a surrogate pair is tested as one character.
// "Star detection 2" gives ui/section/Stardetection2/collapsed; titles that differ only in spaces
// or punctuation share a key.
QString sectionKey(const QString& title) {
    std::u32string kept;
    for (const uint cp : title.toUcs4()) {
        const auto c = static_cast<char32_t>(cp);
        if (QChar::isLetterOrNumber(c)) kept.push_back(c);
    }
    return QStringLiteral("ui/section/") + QString::fromStdU32String(kept) + QStringLiteral("/collapsed");
}

CollapsibleGroupBox::CollapsibleGroupBox(const QString& title, QWidget* parent, bool collapsed,
                                         bool persistent)
    : QGroupBox(title, parent), m_persistent(persistent) {
    // setCollapsed builds the settings key from this name, so changing it later would save under a
    // key that the constructor does not read for this title.
    setObjectName(title);

    auto* outer = new QVBoxLayout(this);
    m_content = new QWidget(this);
    m_contentLayout = new QVBoxLayout(m_content);
    m_contentLayout->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_content);

    // Not in any layout: it sits over the frame's top-right corner, placed on every resize.
    m_chevron = new QToolButton(this);
    m_chevron->setAutoRaise(false);
    m_chevron->setArrowType(Qt::DownArrow);
    m_chevron->setFixedSize(kChevronSize, kChevronSize);
    m_chevron->setCursor(Qt::PointingHandCursor);
    m_chevron->setFocusPolicy(Qt::NoFocus);
    m_chevron->setToolTip(tr("Collapse or expand this section"));
    connect(m_chevron, &QToolButton::clicked, this, [this] { setCollapsed(!m_collapsed); });
    m_chevron->installEventFilter(this);

    m_collapsed = persistent ? QSettings().value(sectionKey(title), collapsed).toBool() : collapsed;
    applyCollapsed();
}

CollapsibleGroupBox::~CollapsibleGroupBox() = default;

void CollapsibleGroupBox::setCollapsed(bool collapsed) {
    if (collapsed == m_collapsed) return;
    m_collapsed = collapsed;
    applyCollapsed();
    // Saved before the signal, so a slot that reads the settings finds the new value.
    if (m_persistent) QSettings().setValue(sectionKey(objectName()), m_collapsed);
    emit collapsedChanged(m_collapsed);
}

void CollapsibleGroupBox::applyCollapsed() {
    m_content->setVisible(!m_collapsed);
    m_chevron->setArrowType(m_collapsed ? Qt::RightArrow : Qt::DownArrow);
    // Hiding the content does not stop a parent layout from stretching the frame; the height limit
    // does.
    setMaximumHeight(m_collapsed ? fontMetrics().height() + kTitleRowExtra : kNoHeightLimit);
    updateGeometry();
}

void CollapsibleGroupBox::positionChevron() {
    if (!m_chevron) return;
    m_chevron->move(width() - m_chevron->width() - kChevronRightInset, kChevronTop);
    m_chevron->raise();
}

void CollapsibleGroupBox::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    positionChevron();
}

// Enabling the chevron sends another EnabledChange, but by then it is enabled, so the filter does
// not repeat itself.
bool CollapsibleGroupBox::eventFilter(QObject* watched, QEvent* event) {
    // An unchecked checkable box disables all its children; the chevron must still fold the section.
    if (watched == m_chevron && event->type() == QEvent::EnabledChange && !m_chevron->isEnabled())
        m_chevron->setEnabled(true);
    return QGroupBox::eventFilter(watched, event);
}
