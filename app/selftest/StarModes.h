// Command-line modes that check star detection and star erasure on synthetic
// star fields built in memory.
#pragma once

#include "lv_engine.h"
#include "lv_stars.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace starmodes {

// A Gaussian source: amplitude * exp(-d^2 / (2 sigma^2)) around (x, y).
struct Src {
    double x = 0.0;
    double y = 0.0;
    double amplitude = 0.0;
    double sigma = 1.0;
};

// A grey width x height image of `level` plus every source added at every
// pixel, each sum clamped to at most 1.
lve::Image renderSources(int width, int height, double level, const std::vector<Src>& sources);

// The largest sprite alpha that any star whose box holds (x, y) has there;
// 0 when no box holds it. A star without sprite lists holds nothing.
float alphaAt(const std::vector<lve::Star>& stars, int x, int y);

// Sprite colour channel 0 at (x, y) of the first star whose box holds the
// point with alpha above 0.01; -1 when there is none.
float patchAt(const std::vector<lve::Star>& stars, int x, int y);

// The smallest sprite alpha of all stars, starting from 0.
float minAlpha(const std::vector<lve::Star>& stars);

// Detection settings with blur 6, threshold 3, minimum brightness 0.02 and
// maximum radius 14 (the other fields at their defaults).
lve::StarDetectParams sensitiveSettings();

} // namespace starmodes

// The erasure table: how each erasure kind acts on a star's close companion,
// written to reportPath (overwritten). Always returns 0.
int runEraserSelfTest(const QString& reportPath);
// --selftest-eraser <report>
int runEraserMode(const QStringList& args);

// Erasure stability checks, written as a check report to reportPath
// (overwritten). Returns the number of failed checks.
int runEraseStableSelfTest(const QString& reportPath);
// --selftest-erasestable <report>: status = the failure count (at most 255).
int runEraseStableMode(const QStringList& args);

// --selftest-starcap: the brightest-N cap of residual detection on a grid of
// 10000 one-pixel stars; failures on standard error, a summary line on
// standard output. Status 0 when every check passed, 1 otherwise.
int runStarCapMode(const QStringList& args);
