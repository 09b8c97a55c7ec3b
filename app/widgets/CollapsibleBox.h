// The framed section of the control panel and the dialogs: a titled group box with a small chevron in
// its top-right corner that folds the section down to its title row and back. A section may remember
// its folded state in the user settings under a key made from its title.
//
//   auto* box = new CollapsibleGroupBox(tr("Star detection"), panel, false, true);
//   box->contentLayout()->addWidget(...); // callers add to the content area, never to the box
#pragma once

#include <QGroupBox>
#include <QString>

class QToolButton;
class QVBoxLayout;

class CollapsibleGroupBox : public QGroupBox {
    Q_OBJECT
public:
    // collapsed is the starting state of a box that is not persistent, and the default of a persistent
    // box whose settings hold no value yet. Construction never emits collapsedChanged.
    CollapsibleGroupBox(const QString& title, QWidget* parent = nullptr, bool collapsed = false,
                        bool persistent = false);
    ~CollapsibleGroupBox() override;

    // Folds or unfolds; does nothing (no signal, no settings write) when already in that state.
    void setCollapsed(bool collapsed);
    bool isCollapsed() const { return m_collapsed; }

    QVBoxLayout* contentLayout() const { return m_contentLayout; }
    QWidget* contentWidget() const { return m_content; }
    QToolButton* chevronButton() const { return m_chevron; }

signals:
    void collapsedChanged(bool collapsed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyCollapsed();
    void positionChevron();

    QToolButton* m_chevron = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_contentLayout = nullptr;
    bool m_collapsed = false;
    bool m_persistent = false;
};

// The settings key of a section's folded state: "ui/section/" + the letters and digits of the title
// (any script; spaces, punctuation and symbols dropped) + "/collapsed".
QString sectionKey(const QString& title);
