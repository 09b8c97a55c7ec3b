// Command-line modes around catalog star depths: the match with its cache on
// a solved image, a picture of the matches for a person to inspect, and the
// keep/omit selection of unmatched stars.
#pragma once

#include "lv_catdepth.h"
#include "lv_stars.h"

#include <QStringList>

// The star-depth and catalog-depth settings the catalog modes place stars
// with: catalog distances (plane 0.9, range 0.6), the scene depth weighing
// nothing, no lift; unmatched stars omitted except the 50 brightest.
lve::StarDepthParams starDepthTestSettings();
lve::CatalogDepthParams catalogDepthTestSettings();

// --selftest-catdepth <catalog> <solved XISF image> <report>: detects the
// stars, places them by catalog distance and reports the match, then checks
// that a cached match gives the same depths and that a depth setting alone
// re-maps on it. Status 0 once the report is written (its PASS and FAIL
// lines are for reading), 2 when the image or the catalog cannot be read.
int runCatDepthSelfTest(const QStringList& args);

// --selftest-overlay <catalog> <solved XISF image> <picture>: draws a ring
// around every detected star coloured by where its match came from, saves the
// centre of the (at most 1800 pixels wide) picture and a one-line summary in
// <picture>.txt. Status 0 when written, 1 when the stars could not be placed
// by catalog (nothing written), 2 when the image or the catalog cannot be read.
int runOverlayMode(const QStringList& args);

// --selftest-omitkeep <report>: the brightest and balanced selections of
// 1000 out of 100000 unmatched stars, written as a check report. Status: the
// number of failed checks.
int runOmitKeepMode(const QStringList& args);
