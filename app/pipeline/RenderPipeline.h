// The render pipeline of one document: star inputs -> depth stages (cues, anchor, depth model, star
// depths) -> the output view. It reads the Document and a settings snapshot taken from the panels once
// per pass, never a widget; progress and status go out through the hooks. Every stage keeps the key it
// was built with (a hash of exactly the values it reads, chained from the stage before) and is rebuilt
// only when that key changes, so an unchanged pass costs nothing and a stereo-only change renders only
// the last step.
#pragma once

#include "documents/Document.h"
#include "pipeline/OutputView.h"
#include "pipeline/PlaybackState.h"
#include "pipeline/StageKey.h"
#include "pipeline/StarRing.h"

#include "lv_catalog.h"
#include "lv_catdepth.h"
#include "lv_depth_cues.h"
#include "lv_engine.h"
#include "lv_starless_ai.h"
#include "lv_stars.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// What the panels and menus say for one pass, read once before it starts. Everything else the
// pipeline reads comes from the Document's parameter record.
struct PassSettings {
    OutputView view = OutputView::Anaglyph;
    bool starOverlay = false;     // the star overlay replaces the view
    int starOverlayFilter = 0;    // 0 all, 1 matched only, 2 unmatched only
    bool aiSeparation = false;    // "AI Star separation" is checked
    lve::StarDetectParams detect; // the four detection sliders (background, threshold, floor, radius)
    double starPop = 0.2;         // "Foreground pop" as 0..1
    bool trueColor = false;       // star sprites take the source's colours
    double anaglyphRed = 1.0;     // anaglyph trim of the preview
    double anaglyphGreen = 1.0;
    double anaglyphBlue = 1.0;
};

// The ways out of the pipeline; any may be empty.
struct PipelineHooks {
    // A status line shown at once (without time-out).
    std::function<void(const QString&)> status;
    // A status message with a time-out in milliseconds (0: none).
    std::function<void(const QString&, int)> message;
    // Runs the AI star separation under a modal progress display; run receives the tile progress.
    std::function<void(const std::function<void(const lve::TileProgress&)>& run)> modalAiRun;
    // The star list changed size (the panel limits "Max stars" to it).
    std::function<void()> starsChanged;
    // Status texts of the synthetic stars and of real star depth.
    std::function<void(const QString&)> syntheticStatus;
    std::function<void(const QString&)> realDepthStatus;
};

// One rendered view: the float image where the view has one, the 8-bit picture, the status text.
struct ViewResult {
    lve::Image floatImage;
    bool isFloat = false;
    QImage display;
    QString status;
    bool keepPrevious = false; // nothing new to show (the preview stays as it is)
};

// The engine steps that need a model file, replaceable so that tests can stand in for them.
struct PipelineEngines {
    std::function<bool()> starlessAvailable;
    std::function<bool(const lve::Image&, lve::Image&, std::string*, const lve::TileProgress&)> starlessRun;
    std::function<bool()> aiDepthPresent;
    std::function<bool(const lve::Image&, int, int, lve::Image&, std::string*)> aiDepthCompute;
};

// What the pipeline holds from pass to pass: the settings of the pass, its hooks, its results and the
// cache of each stage with the key it was built with. Only the pipeline writes it; everyone else reads
// it through RenderPipeline::state() and tells the pipeline what happened through its named
// operations ("the star layers changed", "the solution changed", ...).
struct PipelineState {
    PipelineHooks hooks;
    PassSettings settings;
    // Progress of a long step while a progress dialog runs; empty otherwise (then status is used).
    std::function<void(int, const QString&)> stageProgress;
    PipelineEngines engines;

    // How often each expensive step ran (tests and the benchmark read them).
    struct Counters {
        int classicalDetections = 0; // detectStars over the whole source for the star list
        int residualMeasures = 0;    // full measurements of a stars-only image
        int partialMeasures = 0;     // measurements limited to changed erasure boxes
        int syntheticBuilds = 0;
        int cueBuilds = 0;
        int cueSumBuilds = 0;         // smoothed cue sums (the costly part of a cue build)
        int unsmoothedSums = 0;       // weighted cue sums before the smoothing, kept for the next one
        int lightnessMeasures = 0;    // lightness of the picture the cues read
        int lightnessComparisons = 0; // of those, measured against the source's (where they differ)
        int structureGains = 0;       // percentiles of the structure measured for its gain
        int depthMedians = 0;         // medians of the final depth measured for the convergence
        int anchorBuilds = 0;
        int finalBuilds = 0;
        int finalsWithCues = 0;   // final depths written in the cue depth's finishing pass
        int finalsWithAnchor = 0; // final depths written in the anchor's pass
        int aiDepthRuns = 0;
        int aiSeparations = 0;
        int catalogOpens = 0;
        int layerDetections = 0;       // detections of the layer views' own cache
        int lastPartialMaskPixels = 0; // marked pixels of the last partial measurement
        int detectionWarmUps = 0;      // readyForNextDetection reaching its warm-up
    } counters;

    // ---- results and cache state ----
    std::vector<lve::Star> stars;
    // The number of what `stars` holds, new whenever the list is replaced or a sprite rewritten in
    // place (starListWritten): the sprites' finiteness kept in spriteChecks is read only for the list
    // it was worked out for. The depths the stars are given pass after pass leave it as it is.
    uint64_t starList = 1;
    lve::SpriteChecks spriteChecks;
    void starListWritten() { ++starList; }
    QString detectorName;
    lve::Image renderBase; // starless base at the source size; empty: renders start from the source
    bool baseIsStarless = false;
    lve::Image finalDepth;
    uint64_t finalDepthKey = 0;
    // The final depth's median (the automatic convergence) as of final build `finalDepthMedianBuild`
    // of the plane at `finalDepthMedianOf`: a parallax or star change renders from the same depth.
    double finalDepthMedian = 0.5;
    int finalDepthMedianBuild = -1;
    const float* finalDepthMedianOf = nullptr;
    lve::Image playbackDepth; // depth snapshot of playback (empty while there is none)
    PlaybackState playback;   // the frame cache, buckets, compiled flyby and point preview
    bool depthBuildInProgress = false;
    bool inputsInProgress = false;
    uint64_t appliedColorDepthKey = 0;

    lve::Image aiStarless;
    lve::Image aiStars;
    bool aiStarlessValid = false;
    QString aiStarlessFailedKey;
    lve::Image erasedLight;
    std::vector<lve::StarErasure> appliedErasures;
    bool layerStarsValid = false;
    bool syntheticActive = false;
    uint64_t syntheticKey = 0;
    uint64_t starsLayerKey = 0;
    uint64_t starsLayerBaseKey = 0;
    uint64_t detectionKey = 0;
    uint64_t detectionBaseKey = 0;
    // Classical detection's threshold-free planes of the source of `detectionCacheImage` (generation).
    lve::StarDetectionCache detectionCache;
    int detectionCacheImage = -1;
    bool starSourceIsAi = false;
    QString starSourceName;

    lve::GaiaCatalogSet catalogSet;
    QString catalogStatus;
    QString openedCatalogPath;
    QString openedPackDir;

    lve::Image cueDepth;
    uint64_t cueDepthKey = 0;
    // The smoothed cue sum the cue depth is finished from: a change of the depth gamma, the colour
    // rows or the external map finishes it again without smoothing anew.
    lve::Image cueSum;
    uint64_t cueSumKey = 0;
    // The smoothed sum's smallest and largest sample as the smoothing wrote them (known only then).
    lve::SampleRange cueSumRange;
    // The weighted cue sum before its smoothing, while speed planes are kept: a change of the
    // smoothness or the edge preservation smooths it again without weighing the cues anew.
    lve::Image cueUnsmoothedSum;
    uint64_t cueUnsmoothedSumKey = 0;
    // The lightness of the picture the cues read: kept while that picture stays, so that a change of
    // the smoothness, the cue weights or the structure scale does not measure it again.
    lve::Image cueLightness;
    uint64_t cueLightnessKey = 0;
    // The structure's gain of that lightness at the structure scale of `cueStructureGainKey`: a change
    // of the smoothness or the cue weights takes it without a histogram of the whole structure.
    lve::StructureGain cueStructureGain;
    uint64_t cueStructureGainKey = 0;
    // Where the picture the cue lightness was measured from differs from the source of generation
    // `cueLightnessImage` (see lve::updateLightness).
    std::vector<uint8_t> cueLightnessDiffers;
    int cueLightnessImage = -1;
    lve::Image anchoredDepth; // empty while the anchor is off (see anchoredView)
    uint64_t anchoredDepthKey = 0;
    bool anchorOff = false;
    lve::Image aiDepth;
    uint64_t aiDepthKey = 0;
    lve::CatalogMatchResult catalogMatch;
    lve::CatalogMatchCache catalogMatchCache;
    QString realDepthMessage;

    // The side-by-side view's float picture and two display pictures that take turns, kept from pass to
    // pass: at 24 megapixels fresh memory for them costs more than rendering into it. The display
    // picture of the pass before last is written again once the preview no longer holds it.
    lve::Image viewScratch;
    QImage displaySpares[2];
    int displayTurn = 0;

    uint64_t layerViewKey = 0;
    lve::Image layerViewStarless;
    std::vector<lve::Star> layerViewStars;
};

class RenderPipeline : private PipelineState {
public:
    explicit RenderPipeline(Document& doc);

    using Counters = PipelineState::Counters;
    using Engines = PipelineEngines;
    static Engines realEngines();

    // The engine steps that need a model file (tests stand in for them).
    void setEngines(const Engines& to) { engines = to; }
    // Everything the pipeline holds, to read.
    const PipelineState& state() const { return *this; }

    // ---- what the window gives a pass ----
    void setHooks(const PipelineHooks& to) { hooks = to; }
    // The panels' settings, read once for the next pass.
    void setPassSettings(const PassSettings& to) { settings = to; }
    const PassSettings& passSettings() const { return settings; }
    // Progress of long steps while a progress dialog runs (empty: the status hook).
    void setStageProgress(std::function<void(int, const QString&)> to) { stageProgress = std::move(to); }
    const std::function<void(int, const QString&)>& stageProgressHook() const { return stageProgress; }

    // ---- what happened, as the rest of the program tells it ----
    // The starless and stars layers were replaced: the stars are found again from the new layers.
    void starLayersChanged();
    // The starless and stars pair was put away: the layers' stars are measured again when one comes.
    void starPairDropped() { layerStarsValid = false; }
    // The two layers were blended into one image: the stars are found again from the composite.
    void starLayersBlended();
    // The source image changed: the stars and the AI separation are made again.
    void sourceChanged();
    // The plate solution changed: the catalog match and the final depth are made again.
    void solutionChanged();
    // The depth edits (the depth model) changed: the final depth is made again.
    void depthEditsChanged();
    // Another catalog set was installed: what was opened, matched or placed from the old one goes,
    // with the message about real star depth.
    void catalogFilesChanged();
    // The document was closed for a new one: nothing of its image, depth or playback is kept.
    void documentClosed();
    // A project was opened in place of the document: the caches of the old image go (with them the
    // star list when the project has no source).
    void projectOpened(bool haveSource);
    // The catalog match the overlay and the star depths use until the next match is made.
    void useCatalogMatch(const lve::CatalogMatchResult& match) { catalogMatch = match; }
    // The record's colour-depth setup counts as applied (it was just loaded).
    void colourDepthApplied() { appliedColorDepthKey = colorDepthKey(); }

    // ---- playback and the point preview ----
    // The frame cache, driven by playback (its own operations).
    FrameCache& frameCache() { return playback.frames; }
    // Plays the flyby from point `from` of a partial script until endPointPreview.
    void startPointPreview(const QString& partialScript, int from);
    void endPointPreview() { playback.pointPreviewActive = false; }
    // Scaled inputs and buckets of the last flyby build go.
    void clearScaledInputs() { playback.clearScaledInputs(); }
    // What the flyby status line says.
    void setFlybyStatus(const QString& text) { playback.flybyStatus = text; }
    // While set, a script handed back by an editor being filled is not applied again.
    void setFlybyApplySuppressed(bool on) { playback.suppressFlybyApply = on; }
    // Playback was cancelled: the next pass says so (takePlaybackNotice).
    void notePlaybackCancelled() { playback.notice = QStringLiteral("Playback cancelled."); }
    QString takePlaybackNotice() { return std::exchange(playback.notice, QString()); }
    // The flight's scene is on the graphics card as built.
    void markScene3DUploaded() { playback.flight3D.uploadedKey = playback.flight3D.builtKey; }
    // The scene is to be put on the graphics card again.
    void forgetScene3DUpload() { playback.flight3D.uploadedKey.clear(); }
    // The next ensureScene3D builds the scene anew.
    void forgetScene3D() { playback.flight3D.builtKey.clear(); }

    // ---- one view, one dispatch ----
    // Why a view is rendered: the preview (anaglyph trim, timing in the status) or an export at full
    // size (plain anaglyph, float images where the view has them).
    enum class Purpose { Preview, Export };
    // Brings the inputs and (when the view needs it) the depth up to date and renders view. False when
    // nothing could be rendered.
    bool renderView(OutputView view, Purpose purpose, ViewResult& out);

    // ---- inputs and depth ----
    // Brings the star inputs up to date for the current image and parameters.
    void prepareInputs();
    // Readies the working memory a new star detection will need beside what the pass leaves held.
    void readyForNextDetection();
    // What every render starts from: the starless base when there is one, else the source.
    const lve::Image& baseImage() const;
    // The final depth map at the source size (with star depths assigned), rebuilt only when its key
    // changed.
    const lve::Image& cachedDepth();
    // True when the settings' view needs the depth map.
    bool depthInUse() const;
    // The parameters the renders use: the record with the pipeline's own knowledge of the base.
    lve::LVParams renderParams() const;
    // Key of the colour-depth fields of the record (0 when the group is off or its weight is 0).
    uint64_t colorDepthKey() const;
    // The star list, or null when it is empty.
    const std::vector<lve::Star>* activeStars() const;
    bool starSeparationOff() const;
    // Detection settings of the pass: the panel's four detection settings, the record's star fields,
    // the detector's defaults for the rest.
    lve::StarDetectParams detectParams() const;
    // Detection settings for stars measured on a stars-only layer.
    lve::StarDetectParams starsLayerDetectParams() const;
    bool tryIncrementalErasureUpdate(const lve::Image& starsImage, const lve::Image* starless,
                                     const lve::StarDetectParams& settings, bool trueColor);

    // Stage keys: the star inputs, the cue depth, the anchored depth and the final depth, each chained
    // from the one before.
    uint64_t inputsStageKey() const;
    // The key of the cue sum: the part of the cue stage before the normalisation; of the sum before
    // its smoothing: the same less the smoothing's own values.
    uint64_t cueUnsmoothedSumStageKey() const;
    uint64_t cueSumStageKey() const;
    uint64_t cueStageKey() const;
    uint64_t anchorStageKey() const;
    uint64_t finalStageKey() const;

    void computeCleanDepth(lve::Image& out);
    bool cueDepthStale() const;
    // With `withFinal` (a final depth that is the cue depth itself: no anchor, no depth model), the
    // final depth is written in the cue depth's finishing pass too.
    void buildCueDepth(const lve::Progress& progress, const lve::DepthLog& log, bool withFinal = false);
    // Whether a new final depth's median is counted as it is written (the pass shows the anaglyph
    // with its automatic convergence), and what follows a build of the final depth.
    bool finalMedianWanted() const;
    void finalDepthBuilt(uint64_t key, bool median, double measured);
    // With withFinal, when the anchor acts, the final depth is written as its copy in the same pass (for
    // a final depth that only copies the anchored one: no depth model, below the memory budget).
    void refreshAnchoredDepth(bool withFinal = false);
    void ensureAiDepth();
    lve::DepthInputs depthInputs() const;
    bool cuesUseImage() const;

    // ---- AI separation and catalog ----
    bool ensureAiStarless();
    bool aiStarlessMatchesSource() const;
    // The user asked for AI separation again: a failed run may be repeated.
    void forgetAiFailure() { aiStarlessFailedKey.clear(); }
    bool ensureCatalog();
    // Another star separation model was chosen: every cache of this image is rebuilt and the stored
    // separation is out of date.
    void dropStarModelResults();
    // Another catalog was chosen: close the open one and forget what was matched or placed from it, so
    // the next pass opens the new one.
    void dropCatalog();

    // ---- layer views and the star overlay ----
    bool buildLayerView(OutputView view, lve::Image& out, QString* description = nullptr);
    int collectStarRings(std::vector<StarRing>& rings) const;
    int buildStarOverlay(QImage& out);
    bool overlayCatalogMode() const;
    // Status line of the star overlay.
    QString starOverlayStatus(int rings) const;

    // ---- playback (RenderPipeline_playback.cpp) ----
    // The playback copy of the final depth map and its convergence (after prepareInputs and
    // cachedDepth): the median depth with automatic convergence, else the convergence setting.
    void rebuildPlaybackDepth();
    // Compiles the flyby script (the point preview's partial script while one is in force) into
    // playback.flybyCameras and returns what the flyby status line says about it. A 3-D flight is
    // not compiled in this version: no cameras, and the status says so.
    QString compileFlyby(bool continuousLoop, bool ongoingWiggle);
    // What one frame-cache build is for, as the window says it.
    struct FrameJobSettings {
        bool flyby = false;
        int outputMode = 2;
        double fraction = 1.0; // the flyby preview fraction (1 for parallax motion's key too)
        bool ongoingWiggle = false;
        int ramPercent = 80;
        // How the preview paints a picture of the frames' size now: when valid, the frames are kept
        // at the size it shows them.
        ShownGeometry shown;
    };
    // The key of everything the frames of a build depend on.
    QString frameCacheKey(const FrameJobSettings& s) const;
    // Readies a build: false when nothing is to be rendered (the cached frames still serve, or
    // there is no depth or no frame: then the list is empty). Otherwise takes the render set and
    // fills job for playback.frames.build.
    bool prepareFrameJob(const FrameJobSettings& s, FrameCache::Job& job);
    // A frame the cache does not hold, rendered now from the last build's inputs (a zooming flyby
    // frame from the bucket its zoom needs); null when there is nothing to show.
    QImage renderLivePlaybackFrame(int i);
    // The document's inputs a playback bucket is scaled from, with params (kept alive by the caller).
    BucketSources playbackSources(const lve::LVParams& params);
    // New document: the depth stages, the depth actions and the playback depth are emptied.
    void clearDepthStages();
    // Another image was opened: every plane made from the one before (starless base, detection
    // planes, depth stages, playback depth and scene, view scratch) goes, with the keys that would
    // have reused it (RenderPipeline_memory.cpp). The memory they leave in the heap stays there until
    // the caller gives it back (FreedMemoryReturn).
    void releaseImagePlanes();
    // Past the memory budget (keepsSpeedPlanes) a just-opened image's display copy goes when the image
    // alone gives it again, pixel for pixel (an 8-bit colour picture, whose samples are its bytes over
    // 255): it is read only by views that show the source itself, which make it again from the image
    // (Document::sourceDisplay), and would otherwise stay beside the stars' sprites while they are
    // found (RenderPipeline_memory.cpp).
    void releaseSourceDisplayPastBudget();
    // A still export at full size was written: the view's float picture and the display picture it
    // rendered are a one-off (a side-by-side pair is twice the image, in floats) and go; the next
    // pass of that view makes them again (RenderPipeline_memory.cpp).
    void releaseExportPlanes();
    // Whether planes kept only to make a later pass faster (the detection cache, memory readied for
    // the next detection, the cues' lightness and smoothed sum) fit beside the open image's own
    // planes (speedPlanesFit); past that they go once read (RenderPipeline_memory.cpp).
    bool keepsSpeedPlanes() const;
    // Past that budget: the cues' lightness and smoothed sum go once the cue depth is finished, before
    // the later depth stages and the view's picture take memory; the next build of the cues makes them
    // again, the same.
    void releaseSpeedPlanes();
    // Past that budget the lightness goes as soon as the cue sum is built from it (the finishing steps
    // that smooth under it measure it again, the same bits), so that the cue depth takes its room;
    // true when it went. The mask of where the base differs from the source goes once the lightness
    // is updated (the next update then measures it whole).
    bool releaseCueLightnessPastBudget();
    void releaseLightnessMaskPastBudget();
    // Past that budget too: the memory freed so far goes back to the system (the heap's free memory and
    // the large blocks kept for reuse). Called once the stars are found, whose working planes would
    // otherwise stay kept beside the sprites (cut from the heap, which cannot reuse them) while the
    // depth stages map planes of their own, and before the view's picture is written (made just
    // before from what the depth stages left kept: readyDisplayPastBudget).
    void giveBackFreedPastBudget();
    // Past that budget, before the memory freed goes back: the display picture of width x height that
    // the view's next turn writes (nextDisplay) is made from what the depth stages left kept.
    void readyDisplayPastBudget(int width, int height);
    // Past that budget the cue depth, and the anchored depth when the anchor is on, go once the final
    // depth is built from them: nothing else reads them until a change the final depth reads too
    // (whose build makes them again, the same bits) or the depth editor's clean depth.
    void releaseCueDepthPastBudget();
    // The final depth is built for what the settings say now: the stages before it are then not read,
    // and are not made again where they went (releaseCueDepthPastBudget).
    bool finalDepthCurrent() const;

    // ---- the 3-D flight (RenderPipeline_flight3d.cpp) ----
    // The key of everything the flight's scene is built from.
    QString scene3DKey() const;
    // Rebuilds the scene when a flight is active, the base and the playback depth exist and the key
    // changed (or the scene is empty). The stars get their depths on a copy.
    void ensureScene3D();
    // Compiles a 3-D flight text: on success the flight, its cameras and flight mode (the scene
    // rebuilt when a scene-shaping value changed); on failure flight mode off. Returns the status.
    QString compileFlight3D(const QString& text);
    // Leaves flight mode: no cameras, an empty scene.
    void leaveFlight3D();
    // Renders flight camera i at w x h (a side below 1: the flight's own) into out, then the post
    // grade; out stays untouched for a bad index or an empty scene. threads: the point-cloud
    // renderer's threads for this frame (0: its automatic count; callers that render several
    // frames at once pass their share, render3DThreadShare). Safe from several threads at once
    // while nobody changes the flight, the scene or the parameters.
    void render3DInto(int i, int w, int h, lve::Image& out, int threads = 0) const;
    // The same graded with post, a copy of the parameters taken when the frames were asked for; with
    // one thread, the frame made on `bands` threads (the same bytes); `progress`, when set, takes
    // the thousandths of its cloud drawn so far.
    void render3DInto(int i, int w, int h, const lve::LVParams& post, lve::Image& out, int threads,
                      int bands = 1, std::atomic<int>* progress = nullptr) const;
    // One stereo eye of camera i at exactly w x h: eye -1 and +1 are the two views. Same rules.
    void render3DEyeInto(int i, int w, int h, double eye, lve::Image& out, int threads = 0) const;

    // ---- derived images other windows read ----
    void depthMapHistogram(std::vector<float>& out, int bins) const;
    lve::Image sourceLuma() const;

private:
    friend struct PipelineProbe; // tests reach the caches directly (tests/support/pipeline_probe.h)
    Document& doc;

    // The depth stages' planes with their keys, the playback depth and the view scratch emptied
    // (a new document, another image).
    void dropDepthPlanes();
    // The anchor stage's depth: its own plane, or the cue depth while the anchor is off.
    const lve::Image& anchoredView() const;
    QImage displayOf(const lve::Image& image);
    // This turn's display picture: write(spare) makes it, writing into `spare` where it may (see
    // lve_qt::displayTarget); it is kept as the spare of the turn after next.
    QImage nextDisplay(const std::function<QImage(QImage& spare)>& write);
    // The anaglyph of `base` rendered straight into the display picture of this turn (see displayOf).
    // The median of the depth a view renders from for the automatic convergence, kept while the final
    // depth stays; NaN (the renderer measures it) for another depth or a set convergence.
    double keptDepthMedian(const lve::Image& depth);
    QImage anaglyphDisplay(const lve::Image& base, const lve::Image& depth, const lve::LVParams& params,
                           const std::vector<lve::Star>* active, const lve::Progress& progress, double red,
                           double green, double blue);

    void status(const QString& text) const;
    void stageStatus(int percent, const QString& text) const;
    void starsChanged() const;
    // Whether the star separation is on and, with it, the way the base is separated.
    void addSeparationKey(StageKey& key) const;

    // A new image's first pass finds its stars before the cues can measure the lightness of the
    // starless base the stars leave, which equals the source but where the stars were: the source's
    // lightness is measured beside the detection and the base's then only where it differs
    // (RenderPipeline_depth.cpp); not past the memory budget (keepsSpeedPlanes). For a pass that
    // renders `view`.
    void startSourceLightness(OutputView view);
    // Takes the source's lightness measured beside the pass as the cue lightness of this image (with
    // no pixel differing yet) when it is there; false otherwise.
    bool adoptSourceLightness();
    // Waits for the measurement beside the pass and drops what no stage took.
    void endSourceLightness() noexcept;
    std::future<lve::Image> sourceLightness;
    int sourceLightnessImage = -1;

    // The warm-up for the next detection, run a moment after the window has painted the pass's
    // picture: it faults in hundreds of megabytes of fresh pages, and the paints of a large picture
    // right after an open (the toolkit spreads them over threads of its own) waited up to a second
    // behind it. laterCalls receives the posted call and drops it when the pipeline goes.
    void readyForNextDetectionAfterPaint();
    std::unique_ptr<QObject> laterCalls;
    bool warmUpPosted = false;
};
