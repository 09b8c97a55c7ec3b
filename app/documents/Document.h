// The state of one piece of work: the source image with its stored bytes, the plate solution, the
// parameter record, the loaded star layers (the erasures live in the record), the external depth map,
// the hand-made depth model, the flyby script, the file paths, the image generation and the dirty
// flag. No widgets and nothing derived: what the render pipeline builds from this lives in the
// pipeline, what the panels show lives in the panels.
#pragma once

#include "ManualRefPoint.h"
#include "documents/ProjectFile.h"

#include "lv_depthedit.h"
#include "lv_engine.h"
#include "lv_params.h"
#include "lv_wcs.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <vector>

class Document {
public:
    // True when the source image's width, height and channel count are all above 0.
    bool imageLoaded() const {
        return sourceImage.width > 0 && sourceImage.height > 0 && sourceImage.channels > 0;
    }
    // True when the image carries a usable plate solution.
    bool hasSkySolution() const { return wcs.valid; }
    // True when a loaded starless/stars pair supplies the starless base.
    bool pairWithStarless() const { return starPairLoaded && starlessLayer.usable(); }

    // -- the source image --
    lve::Image sourceImage;
    QImage sourceQImage;    // display copy of sourceImage (read through sourceDisplay)
    QByteArray sourceBytes; // the encoded source kept for the project (whole XISF file)
    bool sourceBytesHaveWcs = false;
    QString sourceImageId = QStringLiteral("source");
    QString sourcePath;
    // Raised each time the source image is replaced; every cached result keys on it.
    int imageGeneration = 0;
    // The samples of the source image whose display copy was let go because the image alone gives
    // it again (RenderPipeline::releaseSourceDisplayPastBudget); null when none was. The samples, not
    // the image generation, which other changes (a depth map cleared, a star pack) raise too.
    const float* sourceDisplayReleasedOf = nullptr;
    // The display copy of sourceImage: sourceQImage, first made again from the image when it was
    // let go for this image.
    const QImage& sourceDisplay();
    lve::Wcs wcs;
    // The reference points of the last manual solve, offered again by the next one.
    ManualRefPoints manualSolvePoints;

    // -- the parameter record (the truth the panels show) --
    lve::LVParams params;

    // -- a loaded starless / stars-only pair --
    bool starPairLoaded = false;
    QString starlessPath;
    QString starsPath;
    lve::Image starlessLayer;
    lve::Image starsLayer;
    QByteArray starlessBytes;
    QByteArray starsBytes;
    bool pairLayersDirty = false;

    // -- depth inputs --
    lve::Image externalDepthMap;
    QString depthMapName;
    QString depthMapPath;
    std::vector<lve::DepthAction> depthActions;
    int depthActionsRevision = 0;
    // True once the depth editor's regions are the document's model (applied, or restored from the
    // project's blob); until then a save writes the loaded blob back unchanged.
    bool depthModelFromEditor = false;

    // -- flyby --
    QString flybyScript;
    QSize flybyScriptSize{0, 0};
    // Whether a compiled 3-D flight is in use (the script itself is flybyScript).
    bool flight3DActive = false;

    // -- the file --
    lvproj::Project project;
    QString projectPath;
    bool documentDirty = false;
    // Suggested file for saving work recovered from an autosave; empty otherwise.
    QString recoveredSavePath;
};
