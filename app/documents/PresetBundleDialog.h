// The "Save Combined Preset" dialog: one check box per preset scope, a summary
// line saying what the saved file will be, Save and Cancel. It exists only
// while the window's "Save combined preset..." command runs.
#pragma once

#include "documents/Presets.h"

#include <QDialog>
#include <QList>

#include <array>

class QCheckBox;
class QDialogButtonBox;
class QLabel;

class PresetBundleDialog : public QDialog {
    Q_OBJECT
public:
    // The boxes of the scopes in initial start ticked.
    explicit PresetBundleDialog(const QList<lvpreset::Scope>& initial, QWidget* parent = nullptr);

    // The ticked scopes in scope order.
    QList<lvpreset::Scope> choice() const;
    QCheckBox* scopeBox(lvpreset::Scope s) const { return m_boxes[size_t(s)]; }
    QLabel* summaryLabel() const { return m_summary; }
    QDialogButtonBox* buttons() const { return m_buttons; }

private:
    // Save is enabled exactly when something is chosen; the summary follows the choice.
    void refresh();

    std::array<QCheckBox*, lvpreset::kScopeCount> m_boxes{};
    QLabel* m_summary = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};
