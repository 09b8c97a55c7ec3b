// Command-line modes of the star tools: the star table rows and their text,
// the sprite view's point mapping and the erasure marking, the star table
// window's selection, and the star distance chart.
#pragma once

#include <QString>
#include <QStringList>

// --selftest-startable <report>: rows of four synthetic stars under a German
// default locale, three measurements and the star table text. Always 0.
int runStarTableSelfTest(const QStringList& args);
// --selftest-erasemap <report>: widget points of the sprite view to image
// pixels, and which rows an erasure marks edited. Always 0; the caller
// compares the values.
int runEraseMapMode(const QStringList& args);

// --selftest-sddcurve <picture>: the star distance chart painted from a
// synthetic depth population and depth-map histogram, saved at the path.
// 0 when the picture was written, else 1.
int runSddCurveMode(const QStringList& args);
// --selftest-sdd <catalog> <solved XISF image> <output base>: detection,
// depth map and catalog depths of a real image, then both chart views saved
// as base_depth.png and base_dist.png with a free-text report base.txt.
// 0 after the charts were drawn, 1 when no catalog depth is usable, 2 when
// the image or the catalog cannot be opened.
int runSddSelfTest(const QStringList& args);

// --selftest-erasesel <report>: which row a point finds in the star table
// window, and how the selection follows its star across star-list refreshes.
// Always 0; the caller compares the values.
int runEraseSelMode(const QStringList& args);
