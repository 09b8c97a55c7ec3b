// The mode table and its dispatch. See ModeTable.h for how to add a mode.
#include "selftest/ModeTable.h"

#include "selftest/AutosaveMode.h"
#include "selftest/BucketsMode.h"
#include "selftest/CatDepthModes.h"
#include "selftest/CatalogModes.h"
#include "selftest/DepthEditModes.h"
#include "selftest/DocumentModes.h"
#include "selftest/EngineModes.h"
#include "selftest/Flight3dModes.h"
#include "selftest/FlybyEditorModes.h"
#include "selftest/FlybyModes.h"
#include "selftest/MediaModes.h"
#include "selftest/ObjectModes.h"
#include "selftest/PanelModes.h"
#include "selftest/PipelineModes.h"
#include "selftest/PresetModes.h"
#include "selftest/Preview3DModes.h"
#include "selftest/ProjectModes.h"
#include "selftest/SbsLinkMode.h"
#include "selftest/SccMode.h"
#include "selftest/SolveModes.h"
#include "selftest/SpatialMetadataMode.h"
#include "selftest/Spike3dMode.h"
#include "selftest/SplashModes.h"
#include "selftest/StarModes.h"
#include "selftest/StarPackModes.h"
#include "selftest/StarScaleModes.h"
#include "selftest/StarSplitModes.h"
#include "selftest/StarToolModes.h"
#include "selftest/StereoModes.h"
#include "selftest/UiModes.h"
#include "selftest/UpdateModes.h"
#include "selftest/WcsModes.h"

#include <array>

namespace {

// Order matters: options are tested from the top. Keep one row per option.
// Columns: option, minimum arguments after it, optional arguments after those,
// handler (nullptr while the mode is not built).
constexpr std::array<ModeRow, 69> kModeTable{{
    {"--selftest-solve-synth", 4, 0, runSolveSynthMode},
    {"--selftest-solve", 5, 0, runSolveMode},
    {"--selftest-ort", 1, 1, runOrtMode},
    {"--selftest-scc", 1, 0, runSccMode},
    {"--selftest-wcsbuild", 1, 0, runWcsBuildMode},
    {"--selftest-update", 3, 0, runUpdateMode},
    {"--selftest-download", 2, 0, runDownloadMode},
    {"--selftest-fullupdate", 5, 0, runFullUpdateMode},
    {"--selftest-flight3d", 1, 0, runFlight3DSelfTest},
    {"--selftest-flyby3dedit", 1, 0, runFlyby3DEditSelfTest},
    {"--selftest-updatecheck", 1, 0, runUpdateCheckMode},
    {"--selftest-flybyopen", 1, 0, runFlybyOpenMode},
    {"--selftest-struct3d", 1, 0, runStruct3DMode},
    {"--selftest-gl3d", 1, 0, runGl3DMode},
    {"--selftest-flybyframe", 0, 0, runFlybyFrameMode},
    {"--selftest-objects", 0, 0, runObjectsMode},
    {"--selftest-buckets", 1, 0, runBucketsMode},
    {"--selftest-gpulive", 1, 0, runGpuLiveMode},
    {"--selftest-post3d", 1, 0, runPost3DMode},
    {"--selftest-autosave", 1, 0, runAutosaveMode},
    {"--selftest-occupancy", 1, 0, runOccupancyMode},
    {"--selftest-stereo3d", 0, 0, runStereo3dMode},
    {"--selftest-contour", 0, 0, runContourMode},
    {"--selftest-split", 1, 0, runSplitMode},
    {"--selftest-erasemap", 1, 0, runEraseMapMode},
    {"--selftest-erasesel", 1, 0, runEraseSelMode},
    {"--selftest-undo-depth", 0, 0, runUndoDepthMode},
    {"--selftest-undo-flyby", 1, kAnyMoreArgs, runUndoFlybyMode},
    {"--selftest-scriptidentity", 1, kAnyMoreArgs, runScriptIdentityMode},
    {"--selftest-recent", 0, 0, runRecentMode},
    {"--selftest-planview", 0, 0, runPlanViewMode},
    {"--spike3d", 3, 1, runSpike3DMode},
    {"--selftest-project", 2, 0, runProjectMode},
    {"--selftest-overlay", 3, 0, runOverlayMode},
    {"--selftest-depthedit", 1, 0, runDepthEditMode},
    {"--selftest-manualsolve", 0, 0, runManualSolveMode},
    {"--selftest-warpcomb", 0, 0, runWarpCombMode},
    {"--selftest-backdrop", 0, 0, runBackdropSelfTest},
    {"--selftest-fonts", 0, 0, runFontsMode},
    {"--selftest-imageload", 1, 0, runImageLoadMode},
    {"--selftest-depthres", 0, 0, runDepthResMode},
    {"--selftest-wigglefps", 0, 0, runWiggleFpsSelfTest},
    {"--selftest-flybyparse", 2, 0, runFlybyParseMode},
    {"--selftest-applespatial", 1, 0, runAppleSpatialMode},
    {"--selftest-wipe", 0, 1, runWipeMode},
    {"--selftest-starcap", 0, 0, runStarCapMode},
    {"--selftest-starbox", 0, 1, runStarBoxMode},
    {"--selftest-scale", 1, 0, runScaleMode},
    {"--selftest-sddcurve", 1, 0, runSddCurveMode},
    {"--selftest-sdd", 3, 0, runSddSelfTest},
    {"--selftest-catalog", 5, 0, runCatalogSelfTest},
    {"--selftest-eraseio", 1, 0, runEraseIoMode},
    {"--selftest-omitkeep", 1, 0, runOmitKeepMode},
    {"--selftest-eraser", 1, 0, runEraserMode},
    {"--selftest-erasestable", 1, 0, runEraseStableMode},
    {"--selftest-sliders", 1, 0, runSlidersMode},
    {"--selftest-anchordist", 1, 0, runAnchorDistMode},
    {"--selftest-presets", 1, 0, runPresetsMode},
    {"--selftest-ranges", 1, 0, runRangesMode},
    {"--selftest-dlgdirs", 1, 0, runDlgDirsMode},
    {"--selftest-sbslink", 1, 0, runSbsLinkMode},
    {"--selftest-startable", 1, 0, runStarTableSelfTest},
    {"--selftest-starpackui", 1, 2, runStarPackUiMode},
    {"--selftest-starpack", 4, 0, runStarPackMode},
    {"--selftest-catalogset", 5, 1, runCatalogSetSelfTest},
    {"--selftest-catdepth", 3, 0, runCatDepthSelfTest},
    {"--selftest-splash", 1, 0, runSplashMode},
    {"--selftest-overlaybtn", 1, 1, runOverlayBtnMode},
    {"--selftest-icons", 1, 1, runIconsMode},
}};

} // namespace

// The span is a view of the constant array, with no copy. The array lives as long as the program,
// so the span and pointers to its rows can be kept.
std::span<const ModeRow> modeTable() {
    return kModeTable;
}

// Goes through the rows in order and returns a pointer into the table passed in, so the result is
// valid only as long as that table's storage. Extra arguments do not prevent a match: optionalArgs
// is not looked at here, and the handler gets whatever was typed.
const ModeRow* findMode(std::span<const ModeRow> table, const QStringList& argv) {
    // Without an option there is nothing to compare, and argv.at(1) needs at least two entries.
    if (argv.size() < 2) return nullptr;
    const QString& option = argv.at(1);
    for (const ModeRow& row : table) {
        // A row without a handler must be passed over, because dispatchMode calls the handler with
        // no test of its own. A row with too few arguments is passed over too: --selftest-solve
        // needs 5, so argv must have 7 entries, and with 6 the search goes on and ends in nullptr.
        if (!row.handler || !row.option) continue;
        // The program path and the option come before the mode's arguments.
        if (argv.size() < qsizetype(row.minArgs) + 2) continue;
        // The whole text must be equal, so --selftest-solve does not match the row of
        // --selftest-solve-synth, whichever comes first. Between two rows with the same option,
        // order and argument count would decide.
        if (option == QLatin1String(row.option)) return &row;
    }
    // An unknown option and too few arguments give the same answer, so the caller cannot tell them
    // apart.
    return nullptr;
}

bool dispatchMode(const QStringList& argv, int* status) {
    const ModeRow* row = findMode(modeTable(), argv);
    // *status is left untouched here, so the caller may rely on it only after true.
    if (!row) return false;
    // findMode has made sure of the two leading entries plus the row's minimum. For an argv of
    // program, --selftest-ort, out.txt and models, the handler gets out.txt as args[0] and models
    // as args[1].
    const int rc = row->handler(argv.mid(2));
    // A null status is allowed and only drops the number. The return value true means that a mode
    // ran, not that it passed: a handler's 1 or 2 is seen only through status.
    if (status) *status = rc;
    return true;
}
