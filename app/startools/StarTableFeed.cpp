/*
 * Puts a key comparison in front of the costly rebuilding of table rows. Both refresh overloads
 * check the window, build the key, and only if it is new or force is set store it, count a build
 * and hand over the rows. They share m_key, so a list shown through one is known to the other.
 */
#include "startools/StarTableFeed.h"

bool StarTableFeed::refresh(StarTableWindow* window, bool force, const QString& detectionKey,
                            const StarTableWindow::StarList& stars, const lve::CatalogMatchCache& match,
                            const lve::Wcs& wcs, const std::vector<lve::StarErasure>& erasures,
                            const QString& erasureKey) {
    // Returning before m_key is touched means that changes made while the window is hidden still
    // trigger a rebuild once it is visible.
    if (!window || !window->isVisible() || !stars) return false;
    QString key = startable::tableKey(detectionKey, *stars, match.key, erasureKey);
    if (!force && key == m_key) return false;
    m_key = std::move(key);
    ++m_builds;
    window->setStars(stars, startable::build(*stars, match, wcs, &erasures));
    return true;
}

bool StarTableFeed::refresh(StarTableWindow* window, bool force, const QString& detectionKey,
                            const std::vector<lve::Star>& stars, const lve::CatalogMatchCache& match,
                            const lve::Wcs& wcs, const std::vector<lve::StarErasure>& erasures,
                            const QString& erasureKey) {
    if (!window || !window->isVisible()) return false;
    QString key = startable::tableKey(detectionKey, stars, match.key, erasureKey);
    if (!force && key == m_key) return false;
    m_key = std::move(key);
    ++m_builds;
    // The rows are built from this copy before the pointer is moved into the window.
    auto shared = std::make_shared<const std::vector<lve::Star>>(stars);
    std::vector<startable::Row> rows = startable::build(*shared, match, wcs, &erasures);
    window->setStars(std::move(shared), std::move(rows));
    return true;
}
