// The item model of the "Detected Stars" table: every row of the current star
// list, the rows the filter lets through in the current sort order, and a
// 40 x 40 thumbnail per star. Sorting is stable and puts missing values last
// in both directions. The view cannot edit it; all changes are model resets.
//
// Thumbnails are made when the view first asks for one and a bounded number
// is kept: made up front they would cost gigabytes at the detection cap.
#pragma once

#include "startools/StarTable.h"

#include <QAbstractTableModel>
#include <QCache>
#include <QImage>

#include <memory>
#include <vector>

class StarTableModel : public QAbstractTableModel {
public:
    using StarList = std::shared_ptr<const std::vector<lve::Star>>;

    enum Column {
        ColNumber,
        ColSprite,
        ColSize,
        ColSource,
        ColRa,
        ColDec,
        ColParallax,
        ColMag,
        ColDistance,
        ColDepth,
        ColX,
        ColY,
        ColFlux,
        ColumnCount
    };
    enum Filter { AllStars, MatchedOnly, UnmatchedOnly, NotRendered, Edited };

    // Thumbnails kept at once; the view shows a few dozen.
    static constexpr int kThumbnailCacheSize = 2048;

    explicit StarTableModel(QObject* parent = nullptr);
    ~StarTableModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // Replaces rows and stars in one reset, keeping filter and sort. The star
    // list is shared, not copied; thumbnails are dropped and made anew on demand.
    void setRows(std::vector<startable::Row> rows, StarList stars);
    // Convenience: one shared copy of the stars.
    void setRows(const std::vector<startable::Row>& rows, const std::vector<lve::Star>& stars);
    void setFilter(int mode);
    // Stable-sorts the shown rows by the stored column and order (no reset).
    void resort();

    const std::vector<startable::Row>& shownRows() const { return m_shown; }
    const std::vector<startable::Row>& allRows() const { return m_all; }
    int filter() const { return m_filter; }
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }

    // The thumbnail of star i (made now when not kept); null outside the list.
    QImage thumbnail(int starIndex) const;
    // How many thumbnails were rendered so far (made on demand only).
    long long thumbnailsRendered() const { return m_rendered; }

    // The 40 x 40 table thumbnail of one star, normalised to its own peak.
    static QImage makeThumbnail(const lve::Star& star);
    // The star's sprite at its own size (gamma, alpha, floor 12, 12, 16);
    // null when the sprite data are incomplete or without a positive sample.
    static QImage spriteImage(const lve::Star& star);
    // The Source column's text: the source name with its suffixes.
    static QString sourceText(const startable::Row& row);
    // Whether a row passes the filter mode.
    static bool passes(const startable::Row& row, int mode);

private:
    void rebuildShown();

    std::vector<startable::Row> m_all;
    std::vector<startable::Row> m_shown;
    StarList m_stars;
    mutable QCache<int, QImage> m_thumbnails{kThumbnailCacheSize};
    mutable long long m_rendered = 0;
    int m_filter = AllStars;
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};
