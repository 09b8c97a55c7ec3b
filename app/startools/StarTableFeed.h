// Keeps a shown star table in step with the document after each render pass:
// the rows are rebuilt only when the star-table key changes (detection, star
// count, catalog match, any star depth, erasures), or when forced on opening.
// A hidden or missing window costs nothing.
#pragma once

#include "startools/StarTableWindow.h"

#include <QPointer>
#include <QString>

class StarTableFeed {
public:
    // Builds the rows and hands them to the window when it is visible and the
    // key changed (or force); true when it did. erasureKey is the erasure
    // list's cache key (the document's erasureCacheKey).
    bool refresh(StarTableWindow* window, bool force, const QString& detectionKey,
                 const StarTableWindow::StarList& stars, const lve::CatalogMatchCache& match,
                 const lve::Wcs& wcs, const std::vector<lve::StarErasure>& erasures,
                 const QString& erasureKey);
    // The same for a list the caller keeps: the key is built from it in
    // place and the window gets its own shared copy only when the rows are
    // rebuilt, so an unchanged render copies nothing.
    bool refresh(StarTableWindow* window, bool force, const QString& detectionKey,
                 const std::vector<lve::Star>& stars, const lve::CatalogMatchCache& match,
                 const lve::Wcs& wcs, const std::vector<lve::StarErasure>& erasures,
                 const QString& erasureKey);

    // The key of the list the table last received.
    const QString& key() const { return m_key; }
    // How many times rows were built.
    long long rowBuilds() const { return m_builds; }
    // Forgets the key, so that the next refresh rebuilds.
    void reset() { m_key.clear(); }

private:
    QString m_key;
    long long m_builds = 0;
};
