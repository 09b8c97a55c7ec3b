/*
 * Builds a dialog that turns a set of tick boxes into a list of preset scopes. Each toggle runs
 * refresh(), which asks choice() for the ticked scopes and sets the Save button and the summary
 * from them. The widgets are children of the dialog, so Qt deletes them with it.
 */
#include "documents/PresetBundleDialog.h"

#include "documents/PresetMenu.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

PresetBundleDialog::PresetBundleDialog(const QList<lvpreset::Scope>& initial, QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Save Combined Preset"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->addWidget(
        new QLabel(QStringLiteral("Choose the sections to include. Applying the preset replaces "
                                  "each of\nthem in full and leaves every other section "
                                  "untouched."),
                   this));
    for (int i = 0; i < lvpreset::kScopeCount; ++i) {
        const auto s = lvpreset::Scope(i);
        auto* box = new QCheckBox(
            QStringLiteral("%1   (%2 settings)").arg(lvpreset::scopeLabel(s)).arg(lvpreset::scopeKeyCount(s)),
            this);
        // Set before the connection below, because toggled would otherwise run refresh() while
        // later boxes, the summary and the buttons are still null.
        box->setChecked(initial.contains(s));
        connect(box, &QCheckBox::toggled, this, [this] { refresh(); });
        layout->addWidget(box);
        m_boxes[size_t(i)] = box;
    }
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    // Two lines of room, so a long summary does not make the dialog jump.
    m_summary->setMinimumHeight(2 * m_summary->fontMetrics().lineSpacing() + 6);
    layout->addWidget(m_summary);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);
    // The first run needs all the members in place; it disables Save when initial named no scope.
    refresh();
}

QList<lvpreset::Scope> PresetBundleDialog::choice() const {
    QList<lvpreset::Scope> chosen;
    // Walking the boxes by index gives scope order whatever order they were ticked in, and relies
    // on scope values running from 0 to kScopeCount - 1.
    for (int i = 0; i < lvpreset::kScopeCount; ++i)
        if (m_boxes[size_t(i)]->isChecked()) chosen << lvpreset::Scope(i);
    return chosen;
}

void PresetBundleDialog::refresh() {
    const QList<lvpreset::Scope> chosen = choice();
    m_buttons->button(QDialogButtonBox::Save)->setEnabled(!chosen.isEmpty());
    m_summary->setText(lvpreset::bundleSummary(chosen));
}
