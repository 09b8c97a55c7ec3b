// The "Detected Stars" tool window: every detected star in a sortable,
// filterable table with its magnified sprite and a short description; copy or
// save a sprite, centre the main preview on a star, export the shown rows as
// star table text, and the sprite eraser with its bounded undo history.
//
// The main window creates it once without a parent and feeds it:
//   setErasures(document's list)  each time it opens the window (clears undo)
//   setStars(stars, rows)         after a render pass that changed the stars
// and listens to locateRequested (centre the preview) and erasuresChanged
// (the document's new erasure list; schedule a render).
#pragma once

#include "documents/DocumentPrompts.h"
#include "startools/StarTable.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QMenu;
class QModelIndex;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class StarSpriteView;
class StarTableModel;
class UndoStack;

class StarTableWindow : public QWidget {
    Q_OBJECT
public:
    using StarList = std::shared_ptr<const std::vector<lve::Star>>;
    // Runs a context menu at a screen position and returns the chosen action
    // (null when dismissed). Tests replace it.
    using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& globalPos)>;

    explicit StarTableWindow(QWidget* parent = nullptr);
    ~StarTableWindow() override;

    // Replaces stars and rows, keeping filter, sort, erasures and history; the
    // selection follows its star (nearest centre within 12 px of the old one).
    void setStars(const std::vector<lve::Star>& stars, const std::vector<startable::Row>& rows);
    // The same without copying: the window and its model share the list.
    void setStars(StarList stars, std::vector<startable::Row> rows);
    // Adopts the document's erasures and clears the undo history; emits nothing.
    void setErasures(const std::vector<lve::StarErasure>& list);

    int currentRow() const;
    void selectRow(int row);
    // Shown row of the star at an image point, -1 when none (see the .cpp).
    int rowForImagePoint(double x, double y, double maxDistance, bool preferSpriteBox) const;
    bool selftestDetailHasSprite() const;

    // The table's commands.
    void exportCsv();
    void locateRow(int row);
    void copySprite(int row);
    void saveSprite(int row);
    void showContextMenu(const QPoint& pos);

    // The eraser.
    void commitErasures(const std::vector<lve::StarErasure>& list, const QString& label);
    void addErasureAt(double x, double y);
    void setErasureMode(int index, int mode);
    void deleteSelectedErasure();
    void clearErasures();
    void rebuildErasureList();
    void updateEraserButtons();
    double prospectiveFeatherPx() const;
    void showErasureMenu(const QPoint& pos);

    const std::vector<lve::StarErasure>& erasures() const { return m_erasures; }
    const std::vector<lve::Star>& stars() const;
    float spritePeak() const { return m_spritePeak; }

    // Clipboard picture of a star's sprite: ARGB, colour not multiplied by the
    // alpha; null without usable sprite data.
    static QImage spriteClipboardImage(const lve::Star& star);

    // Seams for questions, file choosers and menus.
    void setPrompts(DocumentPrompts prompts) { m_prompts = std::move(prompts); }
    void setMenuRunner(MenuRunner runner) { m_runMenu = std::move(runner); }

    // Parts, for the main window's wiring and tests.
    StarTableModel* model() const { return m_model; }
    QTableView* table() const { return m_table; }
    StarSpriteView* spriteView() const { return m_sprite; }
    QComboBox* filterCombo() const { return m_filter; }
    QLabel* countLabel() const { return m_count; }
    QLabel* detailLabel() const { return m_detail; }
    QDoubleSpinBox* radiusSpin() const { return m_radius; }
    QSpinBox* featherSpin() const { return m_feather; }
    QComboBox* modeCombo() const { return m_mode; }
    QTableWidget* erasureList() const { return m_list; }
    QPushButton* undoButton() const { return m_undo; }
    QPushButton* redoButton() const { return m_redo; }
    QPushButton* deleteButton() const { return m_delete; }
    QPushButton* clearButton() const { return m_clear; }
    UndoStack* undoStack() const { return m_history; }

signals:
    void locateRequested(double imageX, double imageY);
    void erasuresChanged(const std::vector<lve::StarErasure>& list);

private:
    void buildEraser(QWidget* pane);
    void connectEraser();
    void showDetailFor(const QModelIndex& index);
    void clearDetail();
    void onHeaderClicked(int section);
    void applyFilter();
    void onErasureSelected();
    const lve::Star* starOfRow(int row) const;
    QAction* runMenu(QMenu& menu, const QPoint& globalPos);

    QTableView* m_table = nullptr;
    StarTableModel* m_model = nullptr;
    QComboBox* m_filter = nullptr;
    QLabel* m_count = nullptr;
    StarSpriteView* m_sprite = nullptr;
    QCheckBox* m_normalise = nullptr;
    QLabel* m_detail = nullptr;
    StarList m_stars;
    float m_spritePeak = 0.0f;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    QCheckBox* m_outlines = nullptr;
    QDoubleSpinBox* m_radius = nullptr;
    QSpinBox* m_feather = nullptr;
    QComboBox* m_mode = nullptr;
    QTableWidget* m_list = nullptr;
    QPushButton* m_undo = nullptr;
    QPushButton* m_redo = nullptr;
    QPushButton* m_delete = nullptr;
    QPushButton* m_clear = nullptr;
    std::vector<lve::StarErasure> m_erasures;
    UndoStack* m_history = nullptr;
    bool m_rebuilding = false;

    DocumentPrompts m_prompts = DocumentPrompts::interactive();
    MenuRunner m_runMenu;
};
