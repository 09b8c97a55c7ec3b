// Command-line mode that checks the scaled-input buckets of flyby playback on a real image.
#pragma once

#include "pipeline/InputBuckets.h"

#include <QString>
#include <QStringList>

// The inputs of the check: the full-size render base, the playback depth map, the star list,
// the parameter record, the convergence and the ongoing-wiggle flag.
struct BucketsCheckInputs {
    lve::Image base;
    lve::Image depth;
    std::vector<lve::Star> stars;
    lve::LVParams params;
    double convergence = 0.5;
    bool ongoingWiggle = true;
};

// The bucket checks (ladder, sharpness against a native render, flux, the cap of 4); appends the
// findings to report and returns the failure count.
int checkInputBuckets(const BucketsCheckInputs& in, QString* report);

// --selftest-buckets <image>: loads the image, separates its stars classically, builds its depth map
// and runs the checks; prints the findings and exits 0 only when none failed.
int runBucketsMode(const QStringList& args);
