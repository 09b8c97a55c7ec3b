# CTest cases for the command-line modes of LumivistaStudio.
#
#   lv_add_selftest_mode(NAME <ctest name> ARGS <option> <args...>
#                        [REPORT] [REPORT_FILE <path>]
#                        [CHECK_REGEX <regex>...] [OUTPUT_REGEX <regex>...]
#                        [NO_OUTPUT_REGEX <regex>...]
#                        [EXPECT_STATUS <n>] [GL] [TIMEOUT <seconds>]
#                        [STAY_UP <seconds>] [WRAPPER <command...>])
#
# Runs the program with ARGS (the option first) through tests/selftest_run.sh:
#   - in a fresh temporary folder T that holds HOME and the XDG settings, data,
#     cache and runtime folders, so the user's settings are never touched;
#   - with QT_QPA_PLATFORM=offscreen, or under `xvfb-run -a` with the xcb
#     platform when GL is given (OpenGL modes; without xvfb-run such a case is
#     reported as skipped, never as passed);
#   - with @REPORT@ in ARGS replaced by T/report.txt and @TMP@ by T.
# The case passes when the exit status equals EXPECT_STATUS (default 0) and
#   - REPORT: the report file exists; it is T/report.txt unless REPORT_FILE
#     names another one (for modes that take a report base, e.g.
#     REPORT_FILE @TMP@/out.txt with ARGS ... @TMP@/out);
#   - every CHECK_REGEX (extended grep syntax) matches a line of the report
#     (REPORT_FILE or REPORT implied);
#   - every OUTPUT_REGEX matches a line of standard output or error and no
#     NO_OUTPUT_REGEX does.
# WRAPPER puts a command before the program (it runs the program itself, e.g.
# a fake service that sets the service address for it).
# STAY_UP runs the program for that many seconds and then ends it, for runs that
# start the desktop program (still running then: status 124, so give
# EXPECT_STATUS 124).
# Literal tabs may be written "\t" inside quoted CMake arguments; a regex cannot
# hold ";" (CMake splits lists there): match it with "." instead.
# Input files a mode needs can be written at configure time into
# ${LV_SELFTEST_INPUTS} (a folder in the build tree, created below).
#
# Example:
#   lv_add_selftest_mode(NAME selftest_ranges ARGS --selftest-ranges @REPORT@
#                        REPORT CHECK_REGEX "^entries\t60$" "^result\tALL PASS$")

set(LV_SELFTEST_RUNNER ${CMAKE_CURRENT_LIST_DIR}/selftest_run.sh)
set(LV_SELFTEST_INPUTS ${CMAKE_CURRENT_BINARY_DIR}/selftest_inputs)
file(MAKE_DIRECTORY ${LV_SELFTEST_INPUTS})

function(lv_add_selftest_mode)
  cmake_parse_arguments(ST "REPORT;GL" "NAME;REPORT_FILE;EXPECT_STATUS;TIMEOUT;STAY_UP"
                        "ARGS;CHECK_REGEX;OUTPUT_REGEX;NO_OUTPUT_REGEX;WRAPPER" ${ARGN})
  if(NOT ST_NAME OR NOT ST_ARGS)
    message(FATAL_ERROR "lv_add_selftest_mode needs NAME and ARGS")
  endif()
  if(NOT DEFINED ST_EXPECT_STATUS)
    set(ST_EXPECT_STATUS 0)
  endif()
  set(cmd bash ${LV_SELFTEST_RUNNER} --expect ${ST_EXPECT_STATUS})
  if(ST_GL)
    list(APPEND cmd --gl)
  endif()
  if(ST_STAY_UP)
    list(APPEND cmd --stay-up ${ST_STAY_UP})
  endif()
  if(ST_REPORT_FILE)
    list(APPEND cmd --report ${ST_REPORT_FILE})
  elseif(ST_REPORT OR ST_CHECK_REGEX)
    list(APPEND cmd --report @REPORT@)
  endif()
  foreach(re IN LISTS ST_CHECK_REGEX)
    list(APPEND cmd --report-re ${re})
  endforeach()
  foreach(re IN LISTS ST_OUTPUT_REGEX)
    list(APPEND cmd --output-re ${re})
  endforeach()
  foreach(re IN LISTS ST_NO_OUTPUT_REGEX)
    list(APPEND cmd --no-output-re ${re})
  endforeach()
  list(APPEND cmd -- ${ST_WRAPPER} $<TARGET_FILE:LumivistaStudio> ${ST_ARGS})
  add_test(NAME ${ST_NAME} COMMAND ${cmd})
  set(props LABELS selftest)
  if(ST_GL)
    # Status 77: no X server on this machine, so the OpenGL case is skipped (shown as such).
    list(APPEND props SKIP_RETURN_CODE 77)
  endif()
  if(ST_TIMEOUT)
    list(APPEND props TIMEOUT ${ST_TIMEOUT})
  endif()
  set_tests_properties(${ST_NAME} PROPERTIES ${props})
endfunction()

# ---- Inputs shared by the cases below --------------------------------------
# A 3x2 colour picture in the plain-text PPM form, which the toolkit reader
# decodes without plug-ins; and a text file that only pretends to be a PNG.
file(WRITE ${LV_SELFTEST_INPUTS}/rgb3x2.ppm "P3\n3 2\n255\n255 0 0  0 255 0  0 0 255\n0 0 0  128 128 128  255 255 255\n")
file(WRITE ${LV_SELFTEST_INPUTS}/not-an-image.png "This is plain text, not a picture.\n")

# ---- Cases (append new modes below) ----------------------------------------

# Options that select no mode start the desktop program, which stays up until
# its window is closed: the run is ended after a few seconds (status 124) and
# must show that no mode ran.
lv_add_selftest_mode(NAME selftest_dispatch_unknown_option ARGS --selftest-no-such-mode
                     STAY_UP 6 EXPECT_STATUS 124 NO_OUTPUT_REGEX "desktop program is not built yet")
lv_add_selftest_mode(NAME selftest_dispatch_too_few_args ARGS --selftest-imageload
                     STAY_UP 6 EXPECT_STATUS 124
                     NO_OUTPUT_REGEX "allocation limit" "desktop program is not built yet")
lv_add_selftest_mode(NAME selftest_dispatch_case_sensitive ARGS --SELFTEST-IMAGELOAD ${LV_SELFTEST_INPUTS}/rgb3x2.ppm
                     STAY_UP 6 EXPECT_STATUS 124 NO_OUTPUT_REGEX "allocation limit")

lv_add_selftest_mode(NAME selftest_imageload_ok ARGS --selftest-imageload ${LV_SELFTEST_INPUTS}/rgb3x2.ppm
                     OUTPUT_REGEX "^allocation limit: 4096 MB$"
                                  "^header          : 3x2  format ppm$"
                                  "^read            : OK  3x2  [0-9]+ bytes/px  0 MB decoded$")
lv_add_selftest_mode(NAME selftest_imageload_not_an_image
                     ARGS --selftest-imageload ${LV_SELFTEST_INPUTS}/not-an-image.png
                     EXPECT_STATUS 1
                     OUTPUT_REGEX "^header          : -1x-1  format $" "^read            : FAILED - ")
lv_add_selftest_mode(NAME selftest_imageload_missing_file
                     ARGS --selftest-imageload @TMP@/absent.png
                     EXPECT_STATUS 1 OUTPUT_REGEX "^read            : FAILED - ")

# --selftest-flight3d: a flight with code around its block, comments and every
# written setting survives being written and read back.
file(WRITE ${LV_SELFTEST_INPUTS}/flight3d_2d.txt "path_start fps=30\nmoveto: 10 10 4\n")
file(WRITE ${LV_SELFTEST_INPUTS}/flight3d_warn.txt
     "path_start mode=3d pos=0,0,0 look=0,0,-1\npath_begin\n  waypoint pos=0,0,0.5 look=0,0,0.55 frames=3\npath_end\nbogus 1\n")
file(WRITE ${LV_SELFTEST_INPUTS}/flight3d_digits.txt
     "path_start mode=3d\npath_begin\n  waypoint pos=1234.5678,0,0 look=0,0,1 frames=1\npath_end\n")
lv_add_selftest_mode(NAME selftest_flight3d_roundtrip
                     ARGS --selftest-flight3d ${CMAKE_CURRENT_LIST_DIR}/data/flight3d_sample.txt
                     OUTPUT_REGEX "^flight3d: 3 waypoints, 184 frames, 0 warnings, round-trip OK$"
                     NO_OUTPUT_REGEX "free-form error" "^  " "regenerated")
lv_add_selftest_mode(NAME selftest_flight3d_unreadable ARGS --selftest-flight3d @TMP@/absent.txt
                     EXPECT_STATUS 2 OUTPUT_REGEX "^flight3d: cannot read .*/absent.txt$")
lv_add_selftest_mode(NAME selftest_flight3d_not_3d ARGS --selftest-flight3d ${LV_SELFTEST_INPUTS}/flight3d_2d.txt
                     EXPECT_STATUS 1
                     OUTPUT_REGEX "^flight3d: parse failed: line 1: this is not a 3D path \\(path_start is missing mode=3d\\)$"
                     NO_OUTPUT_REGEX "round-trip")
lv_add_selftest_mode(NAME selftest_flight3d_warnings_and_script_error
                     ARGS --selftest-flight3d ${LV_SELFTEST_INPUTS}/flight3d_warn.txt
                     OUTPUT_REGEX "^flight3d: free-form error - line 5: unknown command 'bogus'$"
                                  "^flight3d: warning - path_start: the look target is BEHIND the camera"
                                  "^flight3d: warning - waypoint 1: the look target is almost exactly at the camera"
                                  "^flight3d: 1 waypoints, 4 frames, 2 warnings, round-trip OK$")
# Tripwire: a coordinate with more digits than the text keeps must be caught.
lv_add_selftest_mode(NAME selftest_flight3d_tripwire_lost_digits
                     ARGS --selftest-flight3d ${LV_SELFTEST_INPUTS}/flight3d_digits.txt
                     EXPECT_STATUS 1
                     OUTPUT_REGEX "^  wp1.px: 1234.5678 != 1234.57$" "^  frame 1 differs$"
                                  "^flight3d: 1 waypoints, 2 frames, 0 warnings, round-trip FAILED$"
                                  "^--- regenerated ---$")

# Icon sheet: the picture is written and named on the console; light by default, dark on request.
lv_add_selftest_mode(NAME selftest_icons_light ARGS --selftest-icons @TMP@/icons.png
                     OUTPUT_REGEX "^wrote .*/icons\\.png$")
lv_add_selftest_mode(NAME selftest_icons_dark ARGS --selftest-icons @TMP@/icons-dark.png dark
                     OUTPUT_REGEX "^wrote .*/icons-dark\\.png$")
lv_add_selftest_mode(NAME selftest_icons_unwritable ARGS --selftest-icons @TMP@/no/such/folder/icons.png
                     EXPECT_STATUS 1 OUTPUT_REGEX "^FAILED .*/icons\\.png$")

# Dialog start folders, in the (throw-away) user store.
lv_add_selftest_mode(NAME selftest_dlgdirs ARGS --selftest-dlgdirs @REPORT@
                     CHECK_REGEX "^emptyWhenNothingKnown\t1$" "^fallsBackToWorkFolder\t1$"
                                 "^rememberedBeatsWorkFolder\t1$" "^preferredBeatsRemembered\t1$"
                                 "^deadPreferredIgnored\t1$" "^workFolderBeatsSuggestion\t1$"
                                 "^documentBeatsWorkFolder\t1$" "^suggestionUsedWithoutWorkFolder\t1$"
                                 "^deadWorkFolderIgnored\t1$" "^restoredWorkFolder\t1$" "^result\tALL PASS$")

# Flyby script coordinate scaling: coordinates double, everything else stays.
lv_add_selftest_mode(NAME selftest_scc ARGS --selftest-scc @REPORT@
                     CHECK_REGEX "^path_start x=200 y=100 zoom=1\\.5$" "^waypoint x=400 y=150 zoom=2\\*1\\.1$"
                                 "^flyto 801 400 60 15$" "^# comment x=999 y=999$" "^moveto .v 500 40$"
                                 "^---$" "^ALL PASS$")
# An existing report path is left alone; the result goes to standard output and the status follows the checks.
file(WRITE ${LV_SELFTEST_INPUTS}/scc-existing-report.txt "Not a report: must survive --selftest-scc.\n")
lv_add_selftest_mode(NAME selftest_scc_existing_report
                     ARGS --selftest-scc ${LV_SELFTEST_INPUTS}/scc-existing-report.txt
                     OUTPUT_REGEX "^scc: .*/scc-existing-report\\.txt already exists - refusing to overwrite it\\."
                                  "^pan 20 40$" "^---$" "^ALL PASS$")
lv_add_selftest_mode(NAME selftest_scc_unwritable_report ARGS --selftest-scc @TMP@/no/such/folder/report.txt
                     EXPECT_STATUS 1 OUTPUT_REGEX "^scc: cannot write .*/report\\.txt")

# Star erasure on synthetic star fields: the eraser table (a measurement, so
# only its shape is checked, plus the values that erasure kinds fix), the
# erasure-stability checks and the brightness cap of residual detection.
lv_add_selftest_mode(NAME selftest_eraser ARGS --selftest-eraser @REPORT@
                     CHECK_REGEX "^case\tstars\tspriteAlphaAtComp\tbaseAtComp\tkeepBackAtComp\tminAlpha\tpatchAtComp\tpatchAtMirror$"
                                 "^classical_none\t2\t1\\.0000\t0\\.[0-9]{4}\t-\t0\\.0000$"
                                 "^classical_remove\t2\t0\\.0000\t0\\.[0-9]{4}\t-\t0\\.0000$"
                                 "^classical_keep\t2\t0\\.0000\t0\\.6000\t-\t0\\.0000$"
                                 "^ai_none\t[0-9]+\t1\\.0000\t-\t0\\.0000\t0\\.0000$"
                                 "^ai_remove\t[0-9]+\t0\\.0000\t-\t0\\.0000\t0\\.0000$"
                                 "^ai_keep\t[0-9]+\t0\\.0000\t-\t0\\.[0-9]{4}\t0\\.0000$"
                                 "^ai_keep_pass1\t[0-9]+\t[0-9]\\.[0-9]{4}\t-\t-?[0-9]\\.[0-9]{4}\t0\\.0000$"
                                 "^ai_keep_pass2\t[0-9]+\t[0-9]\\.[0-9]{4}\t-\t-?[0-9]\\.[0-9]{4}\t0\\.0000$"
                                 "^halo_none\t[0-9]+\t[0-9]\\.[0-9]{4}\t-\t-\t0\\.0000\t-?[0-9]\\.[0-9]{4}\t-?[0-9]\\.[0-9]{4}$"
                                 "^halo_blend\t[0-9]+\t[0-9]\\.[0-9]{4}\t-\t-\t0\\.0000\t-?[0-9]\\.[0-9]{4}\t-?[0-9]\\.[0-9]{4}$"
                                 "^halo_none_classical\t2\t1\\.0000\t-\t-\t0\\.0000\t0\\.[0-9]{4}\t-?[0-9]\\.[0-9]{4}$"
                                 "^halo_blend_classical\t2\t1\\.0000\t-\t-\t0\\.0000\t0\\.[0-9]{4}\t-?[0-9]\\.[0-9]{4}$"
                                 "^classical_overlap\t2\t0\\.0000\t0\\.[0-9]{4}\t-\t0\\.0000$")
lv_add_selftest_mode(NAME selftest_eraser_unwritable_report ARGS --selftest-eraser @TMP@/no/such/folder/report.txt)
lv_add_selftest_mode(NAME selftest_erasestable ARGS --selftest-erasestable @REPORT@
                     CHECK_REGEX "^pristineCount\t5$" "^fiveDetected\t1$" "^countStable\t1$" "^orderStable\t1$"
                                 "^star2Box\t[0-9]+,[0-9]+ [0-9]+x[0-9]+\tmaxAlpha\t0$"
                                 "^fullyErasedFlagged\t1$" "^partialNotFlagged\t1$" "^othersUntouched\t1$"
                                 "^erasedNotPainted\t1$" "^capIgnoresErased\t1$" "^freshCount\t2$"
                                 "^roiSkipsUntouchedBlobs\t1$" "^splicedBoth\t1$" "^incrementalEqualsFull\t1$"
                                 "^classicalCounts\t5\t5$" "^classicalCountStable\t1$"
                                 "^classicalFullyErasedFlagged\t1$" "^result\tALL PASS$")
lv_add_selftest_mode(NAME selftest_starcap ARGS --selftest-starcap
                     OUTPUT_REGEX "^starcap: 10000 planted, [0-9]+ detected uncapped$"
                                  "^starcap: capped to 2500, kept 2[56][0-9][0-9]$"
                                  "^starcap: brightness cull, spatially uniform OK$"
                     NO_OUTPUT_REGEX "^  ")

# Plate solution building: the engine's report text, ending in PASS.
lv_add_selftest_mode(NAME selftest_wcsbuild ARGS --selftest-wcsbuild @REPORT@
                     CHECK_REGEX "^proj=Gnomonic OK. linear wt OK. astro built valid=1. resolution=2\\.0000 as/px. center->RA=45\\.00000 Dec=2\\.40000. img\\(cx,cy\\)->RA=45\\.00000 Dec=2\\.40000. RA/Dec->img=\\(1000\\.00,750\\.00\\). corner\\(0,0\\)->RA=[0-9]+\\.[0-9]{5} Dec=[0-9]+\\.[0-9]{5}. PASS$")
# An existing report path is left alone: the text goes to standard output.
file(WRITE ${LV_SELFTEST_INPUTS}/wcsbuild-existing-report.txt "Not a report: must survive --selftest-wcsbuild.\n")
lv_add_selftest_mode(NAME selftest_wcsbuild_existing_report
                     ARGS --selftest-wcsbuild ${LV_SELFTEST_INPUTS}/wcsbuild-existing-report.txt
                     OUTPUT_REGEX "^wcsbuild: .*/wcsbuild-existing-report\\.txt already exists - refusing to overwrite it\\."
                                  "^proj=Gnomonic OK. .*. PASS$")
lv_add_selftest_mode(NAME selftest_wcsbuild_unwritable_report ARGS --selftest-wcsbuild @TMP@/no/such/folder/report.txt
                     EXPECT_STATUS 1 OUTPUT_REGEX "^wcsbuild: cannot write .*/report\\.txt")

# Companion wipe on synthetic clumps: every check passes and nothing is
# reported as failed; an image that cannot be loaded is only noted.
lv_add_selftest_mode(NAME selftest_wipe ARGS --selftest-wipe
                     OUTPUT_REGEX "^wipe: dial   sprites   light at each companion \\(faint -> bright\\)$"
                                  "^wipe: 0\\.00   [0-9]+ +[0-9]\\.[0-9]{3}  [0-9]\\.[0-9]{3}  [0-9]\\.[0-9]{3}$"
                                  "^wipe: 1\\.00   [0-9]+ +[0-9]\\.[0-9]{3}  [0-9]\\.[0-9]{3}  [0-9]\\.[0-9]{3}$"
                                  "^wipe: reconstructed glow vs ground truth - worst error 0\\.0[0-9]{3} at \\([0-9]+,[0-9]+\\)$"
                                  "^wipe: texture - patch/ring variance  with starless [0-9.]+, without [0-9.]+; patch mean moved 0\\.00"
                                  "^wipe: two-bright-stars blob, dial 1\\.00 -> [0-9]+% of the light survives"
                                  "^wipe: default inert / monotonic / primary intact OK$"
                     NO_OUTPUT_REGEX "^  [^(]")
lv_add_selftest_mode(NAME selftest_wipe_unloadable_image ARGS --selftest-wipe @TMP@/absent.xisf
                     OUTPUT_REGEX "^  \\(could not load .*/absent\\.xisf\\)$"
                                  "^wipe: default inert / monotonic / primary intact OK$"
                     NO_OUTPUT_REGEX "^wipe: real image")

# Merged-star splitting table: the chain splits into its five stars, each
# found where it was planted; without splitting it is one star.
lv_add_selftest_mode(NAME selftest_split ARGS --selftest-split @REPORT@
                     CHECK_REGEX "^chain_split\t5\t0\\.[0-9]{2}$" "^chain_off\t1\t-1\\.00$"
                                 "^halo_companion\t[0-9]+\t-1\\.00$" "^noise_guard\t[0-9]+\t[0-9]\\.[0-9]{3}$"
                                 "^noise_off\t[0-9]+\t[0-9]\\.[0-9]{3}$")
lv_add_selftest_mode(NAME selftest_split_unwritable_report ARGS --selftest-split @TMP@/no/such/folder/report.txt)

# --selftest-imageload takes the format from the content, not from the suffix.
file(WRITE ${LV_SELFTEST_INPUTS}/ppm-named.png "P3\n2 1\n255\n255 0 0  0 0 255\n")
lv_add_selftest_mode(NAME selftest_imageload_misleading_suffix
                     ARGS --selftest-imageload ${LV_SELFTEST_INPUTS}/ppm-named.png
                     OUTPUT_REGEX "^header          : 2x1  format ppm$" "^read            : OK  2x1  ")

# Stereo renderers: the wiggle still pair equals the eye warp (exactly), the
# two eyes differ, and the packer places both eyes side by side and over/under.
lv_add_selftest_mode(NAME selftest_stereo3d ARGS --selftest-stereo3d
                     OUTPUT_REGEX "^stereo3d: eye-vs-still identity L 0 R 0, L-vs-R difference 0\\.[0-9]{4}$"
                                  "^stereo3d: OK$"
                     NO_OUTPUT_REGEX "FAIL")

# Comb specks of the row warp: the detector finds the injected comb and the two
# control cases show none; the other rows are measurements.
lv_add_selftest_mode(NAME selftest_warpcomb ARGS --selftest-warpcomb
                     OUTPUT_REGEX "^  detector positive control: 63600 specks \\(~63200 injected\\)  OK$"
                                  "^  case +specks$" "^  control: parallax 0 +0$" "^  control: flat depth +0$"
                                  "^  8-bit \\+ SPLAT \\(no smoothing\\), par 40 +[0-9]+$" "^warpcomb: measured$"
                     NO_OUTPUT_REGEX "FAIL" "DETECTOR BROKEN")

# Parameter ranges: every tunable's default lies in its range and equals the
# record's, and its key is read back by the parameter-text reader.
lv_add_selftest_mode(NAME selftest_ranges ARGS --selftest-ranges @REPORT@
                     CHECK_REGEX "^entries\t60$" "^result\tALL PASS$")

# Linked side-by-side preview: both eyes fitted, then zoomed and panned together.
lv_add_selftest_mode(NAME selftest_sbslink ARGS --selftest-sbslink @REPORT@
                     CHECK_REGEX "^fitRedLeft\t1$" "^notLinkedAtFit\t1$" "^linkHalvesAgree\t1$"
                                 "^panOldSpotEmpty\t1$" "^result\tALL PASS$")
# ONNX Runtime loading for the two AI models: a folder without the model files
# passes (the runtime loads; the reasons name the missing files), a folder with
# them reports both available, and an existing report path is refused with 2.
# The runtime and the models come from tests/ai/ai_fixtures.cmake.
if(LV_ORT_RUNTIME)
  lv_add_selftest_mode(NAME selftest_ort_no_models ARGS --selftest-ort @REPORT@ @TMP@
                       CHECK_REGEX "^AiDepth\\.available=0  why=no AI-depth model at .*/lv_dmap\\.onnx$"
                                   "^StarlessAI\\.available=0  why=no model file at .*/lv_stls\\.onnx$"
                                   "^---$" "^ORT LOADER OK$"
                       OUTPUT_REGEX "^Lumivista: AI depth using ONNX Runtime [0-9.]+ \\(API 20\\)$"
                                    "^Lumivista: AI star separation using ONNX Runtime [0-9.]+ \\(API 20\\)$")
  if(LV_AI_MODELS_OK)
    lv_add_selftest_mode(NAME selftest_ort_models ARGS --selftest-ort @REPORT@ ${LV_AI_MODEL_DIR}
                         CHECK_REGEX "^AiDepth\\.available=1  why=$" "^StarlessAI\\.available=1  why=$"
                                     "^ORT LOADER OK$")
  endif()
endif()
lv_add_selftest_mode(NAME selftest_ort_report_exists ARGS --selftest-ort ${LV_SELFTEST_INPUTS}/rgb3x2.ppm
                     EXPECT_STATUS 2
                     OUTPUT_REGEX "^ort: .*/rgb3x2\\.ppm already exists - refusing to overwrite it\\."
                     NO_OUTPUT_REGEX "using ONNX Runtime")

# Desktop start-up: a project file named on the command line (suffix in any
# letter case) is opened; an image or a missing file is ignored without a word.
# The project is the sample pair project (written by selftest_project_fixture below).
lv_add_selftest_mode(NAME desktop_startup_project_argument ARGS ${LV_SELFTEST_INPUTS}/startup.LVPROJ
                     STAY_UP 6 EXPECT_STATUS 124 NO_OUTPUT_REGEX "not available yet" "Could not")
set_tests_properties(desktop_startup_project_argument PROPERTIES FIXTURES_REQUIRED lv_sample_project)
lv_add_selftest_mode(NAME desktop_startup_other_arguments_ignored ARGS ${LV_SELFTEST_INPUTS}/rgb3x2.ppm
                     STAY_UP 6 EXPECT_STATUS 124 NO_OUTPUT_REGEX "Opening projects")
lv_add_selftest_mode(NAME desktop_startup_missing_project_ignored ARGS @TMP@/absent.lvproj
                     STAY_UP 6 EXPECT_STATUS 124 NO_OUTPUT_REGEX "Opening projects")

# The splash window's picture, and the word mark's compiled-in fonts.
lv_add_selftest_mode(NAME selftest_splash ARGS --selftest-splash @TMP@/splash.png
                     REPORT_FILE @TMP@/splash.png)
lv_add_selftest_mode(NAME selftest_splash_unwritable ARGS --selftest-splash @TMP@/no/such/folder/splash.png
                     EXPECT_STATUS 1 OUTPUT_REGEX "^splash: could not save the picture to .*/splash\\.png$")
lv_add_selftest_mode(NAME selftest_fonts ARGS --selftest-fonts
                     OUTPUT_REGEX "^light : Raleway.*  \\[Light w300\\]$" "^bold  : Raleway.*  \\[Bold w700\\]$"
                                  "^0 failure\\(s\\)$"
                     NO_OUTPUT_REGEX "^FAIL")

# Star-distance catalogs: the files come from a generator run as a CTest
# fixture (tests/tools/make_catalogs.cpp says what each one holds).
add_executable(lvtest_make_catalogs ${CMAKE_CURRENT_LIST_DIR}/tools/make_catalogs.cpp)
target_link_libraries(lvtest_make_catalogs PRIVATE lve_astro lvtest_support)
set(LV_CATALOGS ${LV_SELFTEST_INPUTS}/catalogs)
add_test(NAME selftest_catalog_inputs COMMAND lvtest_make_catalogs ${LV_CATALOGS})
set_tests_properties(selftest_catalog_inputs PROPERTIES FIXTURES_SETUP lv_catalogs LABELS selftest)
set(LV_CATALOG_CASES)
# One file: the usual chunk choice finds what a scan of every chunk finds, in
# a cone centred on a chunk corner (raw, order 4) and around the south pole
# (Zstandard, order 6).
lv_add_selftest_mode(NAME selftest_catalog_corner
                     ARGS --selftest-catalog ${LV_CATALOGS}/field_raw.cat 45 41.8103149 3 @REPORT@
                     CHECK_REGEX "^opened: .*/field_raw\\.cat  indexOrder=4$"
                                 "^query: ra=45 dec=41\\.8103 radius=3 deg  magHigh=18$"
                                 "^indexed hits: [1-9][0-9]*$" "^  PASS enumeration \\(indexed == brute-force\\)$"
                                 "^  distance range: [0-9.]+ \\.\\. [0-9.]+ pc$" "^  G range: [0-9.]+ \\.\\. [0-9.]+$"
                                 "^  with BP-RP color: [0-9]+ / [0-9]+$" "^  samples:$"
                                 "^    ra=[0-9.]+ dec=[0-9.]+ dist=[0-9.]+pc G=[0-9.]+ bp_rp=(null|-?[0-9.]+)$"
                                 "^ALL PASS$")
list(APPEND LV_CATALOG_CASES selftest_catalog_corner)
lv_add_selftest_mode(NAME selftest_catalog_pole_zstd
                     ARGS --selftest-catalog ${LV_CATALOGS}/field_zstd.cat 0.1 -89.5 2.5 @REPORT@
                     CHECK_REGEX "indexOrder=6$" "^indexed hits: [1-9][0-9]*$"
                                 "^  PASS enumeration \\(indexed == brute-force\\)$" "^ALL PASS$")
list(APPEND LV_CATALOG_CASES selftest_catalog_pole_zstd)
# A star filed far from its position is found only by the full scan: the
# comparison must notice.
lv_add_selftest_mode(NAME selftest_catalog_tripwire_misfiled_star
                     ARGS --selftest-catalog ${LV_CATALOGS}/misfiled.cat 10 10 1 @REPORT@ EXPECT_STATUS 1
                     CHECK_REGEX "^indexed hits: 0$" "^brute-force hits \\(all chunks scanned\\): 1$"
                                 "^  FAIL enumeration \\(indexed MISSED chunks\\)$" "^FAILURES$")
list(APPEND LV_CATALOG_CASES selftest_catalog_tripwire_misfiled_star)
lv_add_selftest_mode(NAME selftest_catalog_cut_chunk
                     ARGS --selftest-catalog ${LV_CATALOGS}/cut.cat 8.4375 14.4775 1 @REPORT@ EXPECT_STATUS 2
                     CHECK_REGEX "^FAIL indexed cone: catalog frame read error$")
list(APPEND LV_CATALOG_CASES selftest_catalog_cut_chunk)
lv_add_selftest_mode(NAME selftest_catalog_missing_file
                     ARGS --selftest-catalog @TMP@/absent.cat 1 1 1 @REPORT@ EXPECT_STATUS 2
                     CHECK_REGEX "^FAIL open: cannot open catalog file: .*/absent\\.cat$")
list(APPEND LV_CATALOG_CASES selftest_catalog_missing_file)

# Catalog sets: supplements beside the base, in a second folder (one number in
# both: the base folder's file), the base folder again through a link, a base
# alone, a broken supplement, a missing base.
lv_add_selftest_mode(NAME selftest_catalogset_extra_folder
                     ARGS --selftest-catalogset ${LV_CATALOGS}/set/base/gaia_lv.cat 50 20 1 @REPORT@
                          ${LV_CATALOGS}/set/extra
                     CHECK_REGEX "^fileCount=3  supplementCount=2$"
                                 "^signature: .*/base/gaia_lv\\.cat\\|.*/base/gaia_lv_002\\.cat\\|.*/base/gaia_lv_010\\.cat$"
                                 "^extraDir \\(.*/set/extra\\):$" "^  fileCount=4  supplementCount=3  hits=200$"
                                 "^  signature: .*/base/gaia_lv\\.cat\\|.*/extra/gaia_lv_001\\.cat\\|.*/base/gaia_lv_002\\.cat\\|.*/base/gaia_lv_010\\.cat$"
                                 "^  PASS every open file is distinct$" "^base-only hits: 50$"
                                 "^set \\(base\\+supplements\\) hits: 150$"
                                 "^expected if every supplement duplicates the base: 150$"
                                 "^  INFO row count matches the duplicate-base expectation$"
                                 "^  PASS set returns at least the base's rows$" "^PASS set isOpen$" "^ALL PASS$")
list(APPEND LV_CATALOG_CASES selftest_catalogset_extra_folder)
lv_add_selftest_mode(NAME selftest_catalogset_base_folder_through_link
                     ARGS --selftest-catalogset ${LV_CATALOGS}/set/base/gaia_lv.cat 50 20 1 @REPORT@
                          ${LV_CATALOGS}/set/link
                     CHECK_REGEX "^  fileCount=3  supplementCount=2  hits=150$" "^  PASS every open file is distinct$"
                                 "^ALL PASS$")
list(APPEND LV_CATALOG_CASES selftest_catalogset_base_folder_through_link)
lv_add_selftest_mode(NAME selftest_catalogset_base_alone
                     ARGS --selftest-catalogset ${LV_CATALOGS}/set/alone/gaia_lv.cat 50 20 1 @REPORT@
                     CHECK_REGEX "^fileCount=1  supplementCount=0$" "^signature: .*/alone/gaia_lv\\.cat$"
                                 "^  INFO row count matches the duplicate-base expectation$" "^ALL PASS$")
list(APPEND LV_CATALOG_CASES selftest_catalogset_base_alone)
lv_add_selftest_mode(NAME selftest_catalogset_broken_supplement
                     ARGS --selftest-catalogset ${LV_CATALOGS}/set/warn/gaia_lv.cat 50 20 1 @REPORT@
                     CHECK_REGEX "^fileCount=1  supplementCount=0$"
                                 "^warnings: gaia_lv_003\\.cat: truncated catalog header$" "^ALL PASS$")
list(APPEND LV_CATALOG_CASES selftest_catalogset_broken_supplement)
lv_add_selftest_mode(NAME selftest_catalogset_missing_base
                     ARGS --selftest-catalogset @TMP@/gaia_lv.cat 50 20 1 @REPORT@ EXPECT_STATUS 2
                     CHECK_REGEX "^FAIL open base: cannot open catalog file: .*/gaia_lv\\.cat$")
list(APPEND LV_CATALOG_CASES selftest_catalogset_missing_base)
set_tests_properties(${LV_CATALOG_CASES} PROPERTIES FIXTURES_REQUIRED lv_catalogs)

# Plate solving: synthetic frames cut from the generated sky (centred on RA 0h
# and 0.005 degrees from the pole, where a solved centre that is right differs
# in RA by up to 360 or by a few hundredths of a degree: the centre error must
# be measured as an angle), a field without
# stars, a photograph with its own solution, named points, and the report
# path rules (an existing path is refused, an unwritable one never passes).
set(LV_SOLVE_CASES)
lv_add_selftest_mode(NAME selftest_solve_synth
                     ARGS --selftest-solve-synth ${LV_CATALOGS}/solve/sky.cat 150 30 @REPORT@
                     CHECK_REGEX "^synthetic stars in frame: [0-9]+  \\(true: scale 2 as/px, rot 20, center RA=150 Dec=30\\)$"
                                 "^  \\[5%\\] Scanning: 0\\.15 deg field, mag <= 16\\.5\\.\\.\\.$"
                                 "^  \\[80%\\] Refining across the full frame\\.\\.\\.$" "^  \\[100%\\] Done\\.$"
                                 "^result: OK  -  Solved: 2\\.0[0-9]*\"/px, [0-9]+ stars, RMS 0\\.[0-9]+\"\\.$"
                                 "^  solved: scale=[0-9.]+ as/px  center RA=[0-9.]+ Dec=[0-9.]+  rot=[0-9.]+  matched=[0-9]+  RMS=[0-9.e-]+$"
                                 "^  center off [0-9.e-]+ deg, scale off [0-9.e-]+ as/px  -  PASS \\(WCS recovered\\)$")
list(APPEND LV_SOLVE_CASES selftest_solve_synth)
lv_add_selftest_mode(NAME selftest_solve_synth_ra0
                     ARGS --selftest-solve-synth ${LV_CATALOGS}/solve/sky.cat 0 10 @REPORT@
                     CHECK_REGEX "^result: OK" "PASS \\(WCS recovered\\)$")
list(APPEND LV_SOLVE_CASES selftest_solve_synth_ra0)
lv_add_selftest_mode(NAME selftest_solve_synth_near_pole
                     ARGS --selftest-solve-synth ${LV_CATALOGS}/solve/sky.cat 40 89.995 @REPORT@
                     CHECK_REGEX "^result: OK" "PASS \\(WCS recovered\\)$")
list(APPEND LV_SOLVE_CASES selftest_solve_synth_near_pole)
lv_add_selftest_mode(NAME selftest_solve_synth_empty_sky
                     ARGS --selftest-solve-synth ${LV_CATALOGS}/solve/sky.cat 300 -40 @REPORT@ EXPECT_STATUS 1
                     CHECK_REGEX "^synthetic stars in frame: 0  " "^FAIL: too few catalog stars in this field to synthesize a frame$")
list(APPEND LV_SOLVE_CASES selftest_solve_synth_empty_sky)
lv_add_selftest_mode(NAME selftest_solve_synth_missing_catalog
                     ARGS --selftest-solve-synth @TMP@/absent.cat 150 30 @REPORT@ EXPECT_STATUS 2
                     CHECK_REGEX "^FAIL catalog: cannot open catalog file: .*/absent\\.cat$")
lv_add_selftest_mode(NAME selftest_solve_synth_refuses_existing_report
                     ARGS --selftest-solve-synth @TMP@/absent.cat 150 30 @TMP@/home EXPECT_STATUS 2
                     OUTPUT_REGEX "^solve-synth: .*/home already exists - refusing to overwrite it\\.")
lv_add_selftest_mode(NAME selftest_solve_synth_unwritable_report
                     ARGS --selftest-solve-synth ${LV_CATALOGS}/solve/sky.cat 150 30 @TMP@/no/such/folder/report.txt
                     EXPECT_STATUS 2 OUTPUT_REGEX "^solve-synth: cannot write .*/no/such/folder/report\\.txt: ")
list(APPEND LV_SOLVE_CASES selftest_solve_synth_unwritable_report)
lv_add_selftest_mode(NAME selftest_solve_photograph
                     ARGS --selftest-solve ${LV_CATALOGS}/solve/sky.cat ${LV_CATALOGS}/solve/field.xisf 150.2 29.9 @REPORT@
                     CHECK_REGEX "^image: 1200x900  \\(file WCS: present\\)$"
                                 "^detected stars: [1-9][0-9]+  approx center: RA=150\\.2 Dec=29\\.9$"
                                 "^elapsed: [0-9]+ ms$" "^result: OK  -  Solved: 3\\.0[0-9]*\"/px, "
                                 "^  solved center: RA=150(\\.[0-9]+)? Dec=(29\\.9[0-9]*|30(\\.0[0-9]*)?)  scale=3(\\.[0-9]+)? as/px  rot=(29\\.89|29\\.9|30\\.0)[0-9]*  matched=[0-9]+  RMS=[0-9.e-]+ as$"
                                 "^  center RA/Dec -> image \\(600(\\.[0-9]+)?,450(\\.[0-9]+)?\\)  \\[expect ~\\(600,450\\)\\]$"
                                 "^  chance: [0-9.e-]+ pairs expected by chance, odds [0-9.]+e-[0-9]+$"
                                 "^  PASS against the file's plate solution: center off [0-9.e-]+ px, scale off [0-9.e-]+ %$"
                                 "^DONE$")
list(APPEND LV_SOLVE_CASES selftest_solve_photograph)
# Without a solution in the file the result is reported, not called a pass;
# a file whose own solution disagrees fails.
lv_add_selftest_mode(NAME selftest_solve_photograph_unsolved
                     ARGS --selftest-solve ${LV_CATALOGS}/solve/sky.cat ${LV_CATALOGS}/solve/field_unsolved.xisf 150.2 29.9 @REPORT@
                     CHECK_REGEX "^image: 1200x900  \\(file WCS: none\\)$" "^result: OK  -  Solved: 3\\.0[0-9]*\"/px, "
                                 "^  solved center [0-9.e-]+ deg from the hint \\(no plate solution in the file to check against\\)$"
                                 "^DONE$")
list(APPEND LV_SOLVE_CASES selftest_solve_photograph_unsolved)
lv_add_selftest_mode(NAME selftest_solve_photograph_mislabelled
                     ARGS --selftest-solve ${LV_CATALOGS}/solve/sky.cat ${LV_CATALOGS}/solve/field_mislabelled.xisf 150.2 29.9 @REPORT@
                     EXPECT_STATUS 1
                     CHECK_REGEX "^result: OK  -  Solved: 3\\.0[0-9]*\"/px, "
                                 "^  FAIL against the file's plate solution: center off [0-9.e-]+ px, scale off [0-9.e-]+ %$"
                                 "^DONE \\(solution differs from the file's own\\)$")
list(APPEND LV_SOLVE_CASES selftest_solve_photograph_mislabelled)
lv_add_selftest_mode(NAME selftest_solve_missing_image
                     ARGS --selftest-solve ${LV_CATALOGS}/solve/sky.cat @TMP@/absent.xisf 150 30 @REPORT@
                     EXPECT_STATUS 2 CHECK_REGEX "^FAIL load: ")
list(APPEND LV_SOLVE_CASES selftest_solve_missing_image)
lv_add_selftest_mode(NAME selftest_solve_refuses_existing_report
                     ARGS --selftest-solve @TMP@/absent.cat @TMP@/absent.xisf 150 30 @TMP@/home EXPECT_STATUS 2
                     OUTPUT_REGEX "^solve: .*/home already exists - refusing to overwrite it\\.")
set_tests_properties(${LV_SOLVE_CASES} PROPERTIES FIXTURES_REQUIRED lv_catalogs)
lv_add_selftest_mode(NAME selftest_manualsolve ARGS --selftest-manualsolve
                     OUTPUT_REGEX "^  clean 5 points: ok=1  Manual solution from 5 reference points: 1\\.8500\"/px, RMS 0\\.00\"\\.$"
                                  "^    scale 1\\.8500\"/px \\(want 1\\.8500\\)   centre 83\\.8220,-5\\.3910 \\(want 83\\.8220,-5\\.3910\\)   RMS 0\\.0[0-9]+\"$"
                                  "^  2 points: ok=0  At least 3 reference points are required\\.$"
                                  "^  collinear: ok=0  Reference points are collinear or degenerate. cannot fit a solution\\.$"
                                  "^  one misidentified: ok=0  Rejected: reference points disagree on scale \\("
                                  "^manualsolve: OK$"
                     NO_OUTPUT_REGEX "FAIL")
# Built-in sky-object distances: named objects in their ranges, every row found
# by its own designation, nonsense not found.
lv_add_selftest_mode(NAME selftest_objects ARGS --selftest-objects
                     OUTPUT_REGEX "^objects: [0-9]+ rows, 37 name checks, 0 duplicate ids, [0-9]+ shared names \\(informational\\)$"
                                  "^objects: OK$"
                     NO_OUTPUT_REGEX "FAIL")
# ---- 3-D flight render and star-drawing modes --------------------------------
# Their XISF inputs are written by a small tool before the cases run (a CTest
# fixture); the flight scripts are plain text.
add_executable(make_scene_inputs ${CMAKE_CURRENT_LIST_DIR}/tools/make_scene_inputs.cpp)
target_link_libraries(make_scene_inputs PRIVATE lve_xisf lvtest_support)
set(LV_SCENE_INPUTS ${LV_SELFTEST_INPUTS}/scene3d)
file(MAKE_DIRECTORY ${LV_SCENE_INPUTS})
add_test(NAME selftest_scene3d_inputs COMMAND make_scene_inputs ${LV_SCENE_INPUTS})
set_tests_properties(selftest_scene3d_inputs PROPERTIES FIXTURES_SETUP scene3d_inputs LABELS selftest)
function(lv_scene3d_case name)
  lv_add_selftest_mode(NAME ${name} ${ARGN})
  set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED scene3d_inputs)
endfunction()

file(WRITE ${LV_SCENE_INPUTS}/flight25.txt
     "path_start mode=3d fps=24 pos=0,0,-0.96 look=0,0,0\nscene particles=20000\nrender width=64 height=36 samples=2\npath_begin\n  waypoint pos=0.05,0,-0.6 look=0,0,0.1 frames=24\npath_end\n")
file(WRITE ${LV_SCENE_INPUTS}/flight2d.txt "path_start fps=30\nmoveto: 10 10 4\n")
file(WRITE ${LV_SCENE_INPUTS}/flight_bad.txt "path_start mode=3d\nbogus 1\n")

# --spike3d: 25 frames named frame_0000 .. frame_0024, progress after frames 1, 11, 21 and 25.
lv_scene3d_case(selftest_spike3d_classical
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight25.txt ${LV_SCENE_INPUTS}/starfield.xisf @TMP@/frames
                OUTPUT_REGEX "^spike3d: AI star separation unavailable \\(.+\\)$"
                             "^spike3d: falling back to classical star detection on the raw image$"
                             "^spike3d: 240x160 source, [0-9]+ cloud particles, [0-9]+ stars, 25 frames$"
                             "^  frame 1/25$" "^  frame 11/25$" "^  frame 21/25$" "^  frame 25/25$"
                             "^spike3d: done in [0-9]+\\.[0-9] s -> .*/frames$"
                NO_OUTPUT_REGEX "frame 2/25" "frame 12/25" "reusing cached")
# A grey starless layer of the image's size serves all three colour planes;
# an empty fifth argument means no starless layer.
lv_scene3d_case(selftest_spike3d_given_starless
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight25.txt ${LV_SCENE_INPUTS}/starfield.xisf @TMP@/frames
                     ${LV_SCENE_INPUTS}/starfield_starless.xisf
                OUTPUT_REGEX "^spike3d: starless layer from starfield_starless\\.xisf$" "^  frame 25/25$"
                NO_OUTPUT_REGEX "falling back" "AI star separation")
lv_scene3d_case(selftest_spike3d_empty_starless_argument
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight25.txt ${LV_SCENE_INPUTS}/starfield.xisf @TMP@/frames ""
                OUTPUT_REGEX "^spike3d: falling back to classical star detection on the raw image$" "^  frame 25/25$")
lv_scene3d_case(selftest_spike3d_starless_wrong_size
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight25.txt ${LV_SCENE_INPUTS}/starfield.xisf @TMP@/frames
                     ${LV_SCENE_INPUTS}/starless_wrong_size.xisf
                EXPECT_STATUS 2 OUTPUT_REGEX "^spike3d: starless size does not match the image$")
lv_scene3d_case(selftest_spike3d_not_3d
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight2d.txt @TMP@/absent.xisf @TMP@/frames
                EXPECT_STATUS 2 OUTPUT_REGEX "^spike3d: not a 3D path - path_start needs mode=3d$"
                NO_OUTPUT_REGEX "cannot load")
lv_scene3d_case(selftest_spike3d_script_error
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight_bad.txt ${LV_SCENE_INPUTS}/starfield.xisf @TMP@/frames
                EXPECT_STATUS 2 OUTPUT_REGEX "^spike3d: script error: line 2: ")
lv_scene3d_case(selftest_spike3d_unreadable_script
                ARGS --spike3d @TMP@/absent.txt ${LV_SCENE_INPUTS}/starfield.xisf @TMP@/frames
                EXPECT_STATUS 2 OUTPUT_REGEX "^spike3d: cannot read script .*/absent\\.txt$")
lv_scene3d_case(selftest_spike3d_unloadable_image
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight25.txt @TMP@/absent.xisf @TMP@/frames
                EXPECT_STATUS 2 OUTPUT_REGEX "^spike3d: cannot load .*/absent\\.xisf: ")
# An output folder that cannot be created fails at the first frame.
lv_scene3d_case(selftest_spike3d_unwritable_output
                ARGS --spike3d ${LV_SCENE_INPUTS}/flight25.txt ${LV_SCENE_INPUTS}/starfield.xisf
                     ${LV_SCENE_INPUTS}/starfield.xisf/frames ${LV_SCENE_INPUTS}/starfield_starless.xisf
                EXPECT_STATUS 1 OUTPUT_REGEX "^spike3d: cannot write .*/frame_0000\\.png$"
                NO_OUTPUT_REGEX "^  frame")

# --selftest-starbox: the sprite is drawn through its alpha and fades at its
# border; with an image the sprite measurements follow.
lv_scene3d_case(selftest_starbox
                ARGS --selftest-starbox
                OUTPUT_REGEX "^starbox: masked sprite - peak [0-9.]+, box corner 0\\.0000 \\(0\\.0% of peak\\)$"
                             "^starbox: solid sprite - plateau [0-9.]+, largest one-pixel step [0-9.]+ \\([0-9.]+% of it\\)$"
                             "^starbox: sprite edges OK$"
                NO_OUTPUT_REGEX "^  ")
lv_scene3d_case(selftest_starbox_image
                ARGS --selftest-starbox ${LV_SCENE_INPUTS}/starfield.xisf
                OUTPUT_REGEX "^starbox: sprite edges OK$"
                             "^starbox: [0-9]+ sprites \\([0-9]+ measured\\), largest box [0-9]+ px$"
                             "^starbox: light on the outer ring = [0-9.]+% of all sprite flux. [0-9]+ of [0-9]+ sprites"
                             "^starbox: mean coverage alpha on that ring = [0-9]\\.[0-9]{3} "
                             "^starbox: box side px - median [0-9]+, p99 [0-9]+, max [0-9]+$"
                             "^starbox: [0-9]+ of [0-9]+ boxes hold more than one star centroid. the fullest holds [0-9]+$"
                             "^starbox: drawing through the mask keeps [0-9.]+% of the sprite light")
lv_scene3d_case(selftest_starbox_unloadable_image ARGS --selftest-starbox @TMP@/absent.xisf
                EXPECT_STATUS 2 OUTPUT_REGEX "^starbox: sprite edges OK$" "^cannot load .*/absent\\.xisf: "
                NO_OUTPUT_REGEX "sprites \\(")

# --selftest-scale: a quarter-size frame holds the same light and star size.
lv_scene3d_case(selftest_scale ARGS --selftest-scale ${LV_SCENE_INPUTS}/starfield.xisf
                OUTPUT_REGEX "^  H=1152  max want = [0-9.]+  stars over starMaxScale\\(3\\.0\\): [0-9]+ of [0-9]+$"
                             "^  H= 288  max want = "
                             "^scale stars: light small/big = [0-9.]+   worst pixel = [0-9.]+ at \\([0-9]+,[0-9]+\\)$"
                             "^scale cloud: light small/big = "
                             "^scale prev : app-style 25% preview \\(inputs scaled too\\) radius [0-9.]+ -> x[0-9.]+ vs full$"
                             "^scale star : brightest star radius [0-9.]+ \\(full\\) vs [0-9.]+ \\(quarter\\) of frame  ->  x[0-9.]+$"
                             "^scale: stars OK$")
lv_scene3d_case(selftest_scale_unloadable_image ARGS --selftest-scale @TMP@/absent.xisf
                EXPECT_STATUS 2 OUTPUT_REGEX "^cannot load .*/absent\\.xisf: " NO_OUTPUT_REGEX "^scale")
# The recent-file lists: categories, the cap of 20, re-push, depth maps, pairs and the migration of
# the old single list, all in a settings store of the check's own.
lv_add_selftest_mode(NAME selftest_recent ARGS --selftest-recent
                     OUTPUT_REGEX "^recent: image types = xisf .*png" "^recent: categories / cap / migration OK$"
                     NO_OUTPUT_REGEX "FAILED" "filed under")

# --selftest-overlaybtn: the star-overlay button pair, enlarged, in both themes.
lv_add_selftest_mode(NAME selftest_overlaybtn_light ARGS --selftest-overlaybtn @TMP@/pair.png
                     OUTPUT_REGEX "^overlaybtn: light -> .*/pair\\.png$")
lv_add_selftest_mode(NAME selftest_overlaybtn_dark ARGS --selftest-overlaybtn @TMP@/pair-dark.png dark
                     OUTPUT_REGEX "^overlaybtn: dark -> .*/pair-dark\\.png$")
lv_add_selftest_mode(NAME selftest_overlaybtn_unwritable
                     ARGS --selftest-overlaybtn @TMP@/no/such/folder/pair.png
                     EXPECT_STATUS 1 OUTPUT_REGEX "^overlaybtn: light -> FAILED$")

# Catalog star depths: a solved field with its catalog, the same sky larger,
# and the field without its solution (tests/tools/make_catdepth_inputs.cpp).
add_executable(lvtest_make_catdepth_inputs ${CMAKE_CURRENT_LIST_DIR}/tools/make_catdepth_inputs.cpp)
target_link_libraries(lvtest_make_catdepth_inputs PRIVATE lve_astro lvtest_support)
set(LV_CATDEPTH ${LV_SELFTEST_INPUTS}/catdepth)
add_test(NAME selftest_catdepth_inputs COMMAND lvtest_make_catdepth_inputs ${LV_CATDEPTH})
set_tests_properties(selftest_catdepth_inputs PROPERTIES FIXTURES_SETUP lv_catdepth LABELS selftest)
set(LV_CATDEPTH_CASES)
lv_add_selftest_mode(NAME selftest_catdepth_solved
                     ARGS --selftest-catdepth ${LV_CATDEPTH}/gaia_lv.cat ${LV_CATDEPTH}/solved.xisf @REPORT@
                     CHECK_REGEX "^image: .*/solved\\.xisf  1200x900 ch=1  wcs=yes  field center: ra=[0-9.]+ dec=-77\\.[0-9]+  searchRadius=[0-9.]+ deg$"
                                 "^  detected stars: [1-9][0-9]+$" "^  assignCatalogStarDepths: OK$"
                                 "^  matched: [1-9][0-9]+ of [1-9][0-9]+  \\(\\+[1-9][0-9]* Hipparcos bright in frame\\)$"
                                 "^  real distance span: [0-9.e+]+ \\.\\. [0-9.e+]+ pc$" "^  Hipparcos matches: [1-9][0-9]*$"
                                 "^  sprite depth range: 0\\.[0-9]+ \\.\\. [01](\\.[0-9]+)?  \\([0-9]+ painted, 0 culled/omitted\\)$"
                                 "^  status: Database: Gaia-based. Measured stars: [1-9][0-9]+ of [1-9][0-9]+$"
                                 "^  cache: no-cache \\[painted=[0-9]+ fp=[0-9.]+\\]  populate \\[.*\\]  reuse \\[.*\\]$"
                                 "^  PASS cache reuse is identical to a fresh match$"
                                 "^  remap \\(exaggeration 1->3\\): \\[painted=[0-9]+ fp=[0-9.]+\\]  matchSigUnchanged=yes$"
                                 "^  PASS mapping change re-maps on the cached match$" "^DONE$")
list(APPEND LV_CATDEPTH_CASES selftest_catdepth_solved)
lv_add_selftest_mode(NAME selftest_catdepth_unsolved_falls_back
                     ARGS --selftest-catdepth ${LV_CATDEPTH}/gaia_lv.cat ${LV_CATDEPTH}/unsolved.xisf @REPORT@
                     CHECK_REGEX "^image: .*/unsolved\\.xisf  1200x900 ch=1  wcs=NO$"
                                 "^  assignCatalogStarDepths: fell back \\(unusable\\)$" "^DONE \\(graceful fallback\\)$")
list(APPEND LV_CATDEPTH_CASES selftest_catdepth_unsolved_falls_back)
lv_add_selftest_mode(NAME selftest_catdepth_missing_image
                     ARGS --selftest-catdepth ${LV_CATDEPTH}/gaia_lv.cat @TMP@/absent.xisf @REPORT@ EXPECT_STATUS 2
                     CHECK_REGEX "^FAIL load image: ")
list(APPEND LV_CATDEPTH_CASES selftest_catdepth_missing_image)
lv_add_selftest_mode(NAME selftest_catdepth_missing_catalog
                     ARGS --selftest-catdepth @TMP@/gaia_lv.cat ${LV_CATDEPTH}/solved.xisf @REPORT@ EXPECT_STATUS 2
                     CHECK_REGEX "^FAIL open catalog: cannot open catalog file: .*/gaia_lv\\.cat$")
list(APPEND LV_CATDEPTH_CASES selftest_catdepth_missing_catalog)
lv_add_selftest_mode(NAME selftest_overlay_full_size
                     ARGS --selftest-overlay ${LV_CATDEPTH}/gaia_lv.cat ${LV_CATDEPTH}/solved.xisf @TMP@/overlay.png
                     REPORT_FILE @TMP@/overlay.png.txt
                     CHECK_REGEX "^overlay full 1200x900 -> capped 1200x900  gaia=[1-9][0-9]* hip=[1-9][0-9]* unmatched=[1-9][0-9]*$")
list(APPEND LV_CATDEPTH_CASES selftest_overlay_full_size)
lv_add_selftest_mode(NAME selftest_overlay_scaled_down
                     ARGS --selftest-overlay ${LV_CATDEPTH}/large/gaia_lv.cat ${LV_CATDEPTH}/large.xisf @TMP@/overlay.png
                     REPORT_FILE @TMP@/overlay.png.txt
                     CHECK_REGEX "^overlay full 2400x1600 -> capped 1800x1200  gaia=[1-9][0-9]* hip=[0-9]+ unmatched=[0-9]+$")
list(APPEND LV_CATDEPTH_CASES selftest_overlay_scaled_down)
lv_add_selftest_mode(NAME selftest_overlay_unsolved
                     ARGS --selftest-overlay ${LV_CATDEPTH}/gaia_lv.cat ${LV_CATDEPTH}/unsolved.xisf @TMP@/overlay.png
                     EXPECT_STATUS 1)
list(APPEND LV_CATDEPTH_CASES selftest_overlay_unsolved)
lv_add_selftest_mode(NAME selftest_overlay_missing_catalog
                     ARGS --selftest-overlay @TMP@/gaia_lv.cat ${LV_CATDEPTH}/solved.xisf @TMP@/overlay.png
                     EXPECT_STATUS 2)
list(APPEND LV_CATDEPTH_CASES selftest_overlay_missing_catalog)
set_tests_properties(${LV_CATDEPTH_CASES} PROPERTIES FIXTURES_REQUIRED lv_catdepth)

# Keep/omit selection of unmatched stars.
lv_add_selftest_mode(NAME selftest_omitkeep ARGS --selftest-omitkeep @REPORT@
                     CHECK_REGEX "^brightestCountExact\t1$" "^balancedKeepsTop30pct\t1$"
                                 "^balancedBelowMedian\t[0-9]+$" "^worstBinShareError\t0\\.[0-9]{4}$"
                                 "^balancedProportional\t1$" "^percentMetric\t1$" "^result\tALL PASS$")
# 2-D flyby frames: a frame is a window around the camera centre (not the whole
# image squeezed), zoom compounds with the frame, the window stays inside the
# image, and a frame size lets the compiler keep the authored centres.
lv_add_selftest_mode(NAME selftest_flybyframe ARGS --selftest-flybyframe
                     OUTPUT_REGEX "^  window: left edge 0\\.25[0-9]{2} \\(want 0\\.2517\\), centre 0\\.50[0-9]{2} \\(want 0\\.5017\\)$"
                                  "^  zoom 2: left edge 0\\.37[0-9]{2} \\(want 0\\.3750\\)$"
                                  "^  edge waypoint: left edge 0\\.00[0-9]{2} \\(want 0\\.0017\\)$"
                                  "^  compiler: cx spans 1500\\.\\.4500 \\(authored 1500\\.\\.4500\\)$"
                                  "^  tripwire: no frame -> cx spans 3000\\.\\.3000 \\(pinned to the centre\\)$"
                                  "^flybyframe: OK$"
                     NO_OUTPUT_REGEX "FAIL")
# Wiggle periods written for a script frame rate match their clip-frame
# equivalents phase for phase, and a period of P frames cycles in P frames.
lv_add_selftest_mode(NAME selftest_wigglefps ARGS --selftest-wigglefps
                     OUTPUT_REGEX "^ok    wiggle 10 in a 30 fps clip     period 20 @  10 fps == period 60 @ 30 fps  \\(cycle 60, max phase diff 0\\)$"
                                  "^ok    wiggle 15 in a 60 fps clip     period 12 @  15 fps == period 48 @ 60 fps  \\(cycle 48, "
                                  "^ok    no wiggle fps, period 12          cycle = 12 real frames \\(want 12\\)$"
                                  "^ok    no wiggle fps, period 40          cycle = 40 real frames \\(want 40\\)$"
                                  "^0 failure\\(s\\)$"
                     NO_OUTPUT_REGEX "FAIL")
# Backdrop scaling probe: builds a 1.6 GB picture and times its scaling; the
# numbers only inform, so only the shape of the report is checked.
lv_add_selftest_mode(NAME selftest_backdrop ARGS --selftest-backdrop TIMEOUT 300
                     OUTPUT_REGEX "^building 29566x14321 source \\(1\\.58 GB\\)\\.\\.\\.$"
                                  "^  full -> target, SmoothTransformation +[0-9]+ ms$"
                                  "^  3000px proxy -> target, Smooth \\(per zoom step\\) +[0-9]+ ms$"
                                  "^sizes: smooth=1400x678 fast=1400x678 proxy=3000x1454 px=1400x678$"
                                  "^per-zoom-step cost: current\\(full smooth\\)=[0-9]+ ms   proxy=[0-9]+ ms   speedup=[0-9]+\\.[0-9]x$"
                                  "^first-open cost: current=[0-9]+ ms   proxy\\(build once\\)=[0-9]+\\+[0-9]+ ms$"
                     NO_OUTPUT_REGEX "FAIL")
# Apple spatial-video metadata: a minimal MP4 gets the vexu/hfov boxes and they
# read back with the values asked for.
lv_add_selftest_mode(NAME selftest_applespatial ARGS --selftest-applespatial @TMP@/spatial
                     REPORT_FILE @TMP@/spatial.txt
                     CHECK_REGEX "^inject \\(packed side-by-side\\): OK$"
                                 "^boxes found: hfov=[0-9]+ vexu=[0-9]+ eyes=[0-9]+ stri=[0-9]+ cams=[0-9]+ blin=[0-9]+ pack=[0-9]+ pkin=[0-9]+  OK$"
                                 "^pkin view_packing_kind=side  OK$"
                                 "^hfov=104\\.000 \\(want 104\\.000\\)  baseline=63\\.123mm \\(want 63\\.123\\)  striFlags=0x3  OK$"
                                 "^ALL PASS$")

# ---- --selftest-sliders (control panel) -------------------------------------
# All five tabs hold their controls: every slider has a range and there are
# more than the 40 of a complete panel.
lv_add_selftest_mode(NAME selftest_sliders ARGS --selftest-sliders @REPORT@
                     CHECK_REGEX "^sliders\t[4-9][0-9]$" "^result\tALL PASS$")

# Scaled-input buckets of flyby playback on the small star field: every zoom covered, the bucket
# render closer to native than the fixed fraction, at most 4 buckets held.
lv_scene3d_case(selftest_buckets
                ARGS --selftest-buckets ${LV_SCENE_INPUTS}/starfield.xisf
                OUTPUT_REGEX "^  RESULT: buckets cover every zoom and sharpen what they should$"
                             "^  memory: [0-4] buckets held after asking for 5$"
                NO_OUTPUT_REGEX "FAIL")
lv_add_selftest_mode(NAME selftest_buckets_unreadable_image
                     ARGS --selftest-buckets @TMP@/absent.xisf
                     EXPECT_STATUS 1 OUTPUT_REGEX "^  could not load .*absent\\.xisf$")

# The 3-D side of the preview on the generated star-rich field, under Xvfb (OpenGL): the GL renderer
# against the processor renderer, depth cues reaching the scene, the post grade reaching 3-D frames,
# and the flight's frame cache built on the graphics card.
lv_scene3d_case(selftest_gl3d
                ARGS --selftest-gl3d ${LV_SCENE_INPUTS}/starrich.xisf GL TIMEOUT 900
                OUTPUT_REGEX "^  RESULT: parity holds, comparator proven able to fail$"
                             "^  stars parity: mean"
                NO_OUTPUT_REGEX "FAIL" "SKIPPED")
lv_scene3d_case(selftest_gl3d_no_stars
                ARGS --selftest-gl3d ${LV_SCENE_INPUTS}/starfield_starless.xisf GL TIMEOUT 900
                OUTPUT_REGEX "^  stars parity: SKIPPED - no stars in this scene \\(use a star-rich image\\)$"
                             "^  tripwire: "
                             "^  RESULT: parity holds, comparator proven able to fail$")
lv_scene3d_case(selftest_struct3d
                ARGS --selftest-struct3d ${LV_SCENE_INPUTS}/starrich.xisf GL TIMEOUT 900
                OUTPUT_REGEX "^  cue Image depth: depth map changes, 3D scene changes$"
                             "^  raised area moves the render by "
                NO_OUTPUT_REGEX "changes the depth map but NOT the 3D scene" "did not change the render"
                                "still scaling the map")
lv_scene3d_case(selftest_post3d
                ARGS --selftest-post3d ${LV_SCENE_INPUTS}/starrich.xisf GL TIMEOUT 900
                OUTPUT_REGEX "^post3d: Post grade reaches 3D frames OK$")
lv_scene3d_case(selftest_gpulive
                ARGS --selftest-gpulive ${LV_SCENE_INPUTS}/starrich.xisf GL TIMEOUT 900
                OUTPUT_REGEX "^  GPU cache build elected: 49/49 frames in [0-9]+ ms$"
                             "^  RESULT: GPU playback path wired and matching$"
                NO_OUTPUT_REGEX "FAIL")
foreach(mode IN ITEMS gl3d struct3d post3d gpulive)
  lv_add_selftest_mode(NAME selftest_${mode}_not_an_image
                       ARGS --selftest-${mode} ${LV_SELFTEST_INPUTS}/not-an-image.png
                       EXPECT_STATUS 1 OUTPUT_REGEX "^  could not load .*/not-an-image\\.png$"
                       NO_OUTPUT_REGEX "^  [^c]")
endforeach()

# Preview behaviours in the hidden main window on a small star field (the scene inputs above) and on
# a real photograph: the views that keep the depth map, the ring counts per overlay filter, the theme
# contrast, the editors closed by a document change and colour depth's "Apply to preview".
set(LV_OCCUPANCY_NO_OUTPUT "FAILED" "reports depth in use" "rings, expected" "no stars detected"
                           "could not seed the depth editor" "the depth editor" "stayed open"
                           "Apply to preview" "needs applying" "rebuilt the depth map" "caught up")
lv_scene3d_case(selftest_occupancy
                ARGS --selftest-occupancy ${LV_SCENE_INPUTS}/starfield.xisf
                OUTPUT_REGEX "^occupancy: depth map \\+ stars -> depth view OK$"
                NO_OUTPUT_REGEX ${LV_OCCUPANCY_NO_OUTPUT})
# The Trifid Nebula from stellarium-data (scripts/install-deps).
set(LV_OCCUPANCY_PHOTO /usr/share/stellarium/nebulae/default/m20.png)
if(EXISTS ${LV_OCCUPANCY_PHOTO})
  lv_add_selftest_mode(NAME selftest_occupancy_photograph
                       ARGS --selftest-occupancy ${LV_OCCUPANCY_PHOTO}
                       OUTPUT_REGEX "^occupancy: depth map \\+ stars -> depth view OK$"
                       NO_OUTPUT_REGEX ${LV_OCCUPANCY_NO_OUTPUT})
else()
  message(WARNING "${LV_OCCUPANCY_PHOTO} is missing (stellarium-data): selftest_occupancy_photograph "
                  "is not registered")
endif()
lv_add_selftest_mode(NAME selftest_occupancy_unreadable_image
                     ARGS --selftest-occupancy @TMP@/absent.xisf
                     EXPECT_STATUS 1
                     OUTPUT_REGEX "^  could not load .*absent\\.xisf$"
                                  "^occupancy: depth map \\+ stars -> depth view FAILED$")

# ---- --selftest-anchordist (control panel) ----------------------------------
# The typed object distance converts in all five units, places the structure
# by the general distance scale and refuses 0 with a reason.
lv_add_selftest_mode(NAME selftest_anchordist ARGS --selftest-anchordist @REPORT@
                     CHECK_REGEX "^widgetsExist\t1$" "^everyUnitConverts\t1$" "^depthFor5500ly\t35$"
                                 "^status\tManual: 6\\.0 kly -> depth 0\\.36 \\(distance scale\\)$"
                                 "^zeroRefused\t1$" "^zeroSaysWhy\t1$" "^result\tALL PASS$")

# Projects: the check reads a sample pair project that a small tool writes first.
add_executable(write_project_fixture ${CMAKE_CURRENT_LIST_DIR}/tools/write_project_fixture.cpp)
target_link_libraries(write_project_fixture PRIVATE lvapp lvtest_support)
add_test(NAME selftest_project_fixture
         COMMAND write_project_fixture ${LV_SELFTEST_INPUTS}/sample_pair.lvproj ${LV_SELFTEST_INPUTS}/startup.LVPROJ)
set_tests_properties(selftest_project_fixture PROPERTIES FIXTURES_SETUP lv_sample_project)
lv_add_selftest_mode(NAME selftest_project ARGS --selftest-project ${LV_SELFTEST_INPUTS}/sample_pair.lvproj @REPORT@
                     CHECK_REGEX "^loaded: " "^  images: 3  roles: 4  unknownParams: 1  manifestKeys: [0-9]+  depthModel: 22 B$"
                                 "^  role source -> starless$" "^  WCS starless: loadXisf=1 valid=1 res=1.5000$"
                                 "^  WCS stars:    loadXisf=1 valid=0 "
                                 "\\(composite brighter - OK\\)$" "^  sprite-derive: [1-9][0-9]* stars detected"
                                 "^  source decode: OK 96x64 ch=3 wcs=1$" "^  writeXisf round-trip: OK maxSampleErr=0$"
                                 "^  PASS paramsText$" "^ALL PASS$")
set_tests_properties(selftest_project PROPERTIES FIXTURES_REQUIRED lv_sample_project)
lv_add_selftest_mode(NAME selftest_project_unreadable ARGS --selftest-project @TMP@/absent.lvproj @REPORT@
                     EXPECT_STATUS 2 CHECK_REGEX "^FAIL load: ")
lv_add_selftest_mode(NAME selftest_eraseio ARGS --selftest-eraseio @REPORT@
                     CHECK_REGEX "^wroteKey\t1$" "^onOneLine\t1$" "^count\t3$" "^foreignKept\t1$"
                                 "^idx\tx\ty\tradius\tfeather\tmode\texact$"
                                 "^0\t1234.500000\t987.250000\t4.500000\t1.500000\t0\t1$"
                                 "^1\t12.125000\t3999.875000\t2.250000\t0.750000\t1\t1$"
                                 "^2\t7.000000\t8.000000\t3.000000\t1.500000\t2\t1$"
                                 "^emptyOmitsKey\t1$" "^anchorDistRt\t1$" "^keepBrightRt\t1$"
                                 "^badRecordsSkipped\t2$" "^zeroRadiusRejected\t1$" "^unknownModeIsRemove\t1$")
# Autosave and recovery in a hidden window on a 128 x 128 picture: names, guards,
# the first-save delay against the interval, slim files, recovered settings,
# reset and the session's own lock.
string(REPEAT "200 120 40 " 16384 LV_AUTOSAVE_PIXELS)
file(WRITE ${LV_SELFTEST_INPUTS}/autosave128.ppm "P3\n128 128\n255\n${LV_AUTOSAVE_PIXELS}\n")
lv_add_selftest_mode(NAME selftest_autosave ARGS --selftest-autosave ${LV_SELFTEST_INPUTS}/autosave128.ppm
                     OUTPUT_REGEX "^  \\[size\\] autosave [0-9]+ KB, source image [0-9]+ KB$"
                                  "^autosave: slim write / guards / recovery / naming OK$")
lv_add_selftest_mode(NAME selftest_autosave_unreadable ARGS --selftest-autosave @TMP@/absent.png
                     EXPECT_STATUS 1
                     OUTPUT_REGEX "^  could not load .*absent\\.png$"
                                  "^autosave: slim write / guards / recovery / naming FAILED$")
# The flyby editor's depth view: zoom about a point, Fit, the zoom limits, aim
# and camera drags with the view held still until the release, and the star
# and structure depths reaching the picture.
lv_add_selftest_mode(NAME selftest_planview ARGS --selftest-planview
                     OUTPUT_REGEX "^planview: zoom / Fit / drag framing OK$")

# The flyby editor's script hand-over: a point path with code kept around its
# block, a 3-D flight, and a script without a block each read back to the same
# text; the undo history of scripted edits on 2-D paths; and whether a path
# block survives the editor.
file(WRITE ${LV_SELFTEST_INPUTS}/flyby_kept_code.lvsc
     "path_start version=1 fps=30 x=1000 y=800 zoom=1.250 ease=inout hold=4 sway=30 amp=2.5\n"
     "$speed = 2\n# before the block\npath_begin\n"
     "  waypoint x=1210 y=604 move=flyin frames=60 zoom=1.500 warp=30 ease=inout hold=0 sway_before=45 amp_before=4\n"
     "  waypoint x=700 y=520 move=flyto frames=90 zoom=1.500 warp=20 ease=out hold=12 period_after=24 fps_after=12\n"
     "  waypoint x=2500 y=1500 move=zoomto frames=40 zoom=3.000 warp=0 ease=linear hold=0 roll=-15\n"
     "path_end\nhold 12\n# after the block\n")
# (A path of the start point alone cannot be retimed: the start point has no
# frames of its own, so the undo check needs a second point.)
file(WRITE ${LV_SELFTEST_INPUTS}/flyby_two_points.lvsc
     "path_start version=1 fps=24 x=2000 y=1000 zoom=1.000 ease=inout\npath_begin\n"
     "  waypoint x=2400 y=900 move=flyin frames=48 zoom=2.000 warp=30 ease=inout hold=0\npath_end\n")
file(WRITE ${LV_SELFTEST_INPUTS}/flyby_no_block.lvsc "moveto: 100 100 2\nzoom: 2 24\n")
lv_add_selftest_mode(NAME selftest_scriptidentity
                     ARGS --selftest-scriptidentity ${LV_SELFTEST_INPUTS}/flyby_kept_code.lvsc
                          ${CMAKE_CURRENT_LIST_DIR}/data/flight3d_sample.txt ${LV_SELFTEST_INPUTS}/flyby_no_block.lvsc
                     OUTPUT_REGEX "^  flyby_kept_code.lvsc +identity OK \\(11 lines\\)$"
                                  "^  flight3d_sample.txt +identity OK" "^  flyby_no_block.lvsc +identity OK"
                                  "^scriptidentity: OK$")
lv_add_selftest_mode(NAME selftest_scriptidentity_unreadable
                     ARGS --selftest-scriptidentity @TMP@/absent.lvsc EXPECT_STATUS 1
                     OUTPUT_REGEX "^cannot read .*absent.lvsc$" "^scriptidentity: FAILED$")
lv_add_selftest_mode(NAME selftest_undo_flyby_2d
                     ARGS --selftest-undo-flyby ${LV_SELFTEST_INPUTS}/flyby_kept_code.lvsc
                          ${LV_SELFTEST_INPUTS}/flyby_two_points.lvsc
                     OUTPUT_REGEX "^  flyby_kept_code.lvsc +undo/redo OK$" "^  flyby_two_points.lvsc +undo/redo OK$"
                                  "^undo-flyby: OK$")
lv_add_selftest_mode(NAME selftest_flybyparse_block
                     ARGS --selftest-flybyparse ${LV_SELFTEST_INPUTS}/flyby_kept_code.lvsc @REPORT@
                     CHECK_REGEX "^input script: [0-9]+ chars$" "^PARSE OK \\(round-trip retained the path\\)$")
lv_add_selftest_mode(NAME selftest_flybyparse_no_block
                     ARGS --selftest-flybyparse ${LV_SELFTEST_INPUTS}/flyby_no_block.lvsc @REPORT@
                     EXPECT_STATUS 1 CHECK_REGEX "^PARSE LOST THE PATH")
lv_add_selftest_mode(NAME selftest_flybyparse_no_file
                     ARGS --selftest-flybyparse @TMP@/absent.lvsc @REPORT@
                     EXPECT_STATUS 2 CHECK_REGEX "^FAIL open script$")

# 3-D flights through the flyby editor: the sample (code around the block,
# comments, three waypoints), a flight without waypoints, one with a single
# commented waypoint, a text that does not parse and a missing file; and the
# undo history of scripted edits on a flight.
file(WRITE ${LV_SELFTEST_INPUTS}/flight3d_none.txt
     "path_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0\npath_begin hold=5\npath_end\n")
file(WRITE ${LV_SELFTEST_INPUTS}/flight3d_one.txt
     "# a single move\npath_start version=1 mode=3d fps=24 pos=0,0,-0.96 look=0,0,0\n"
     "path_begin\n  # in we go\n  waypoint pos=0.1,0,-0.5 look=0.1,0,0.3 frames=20 hold=2\npath_end\n")
file(WRITE ${LV_SELFTEST_INPUTS}/flight3d_bad.txt "path_start mode=3d fps=abc\npath_begin\n  waypoint frames=x\n")
lv_add_selftest_mode(NAME selftest_flyby3dedit_sample
                     ARGS --selftest-flyby3dedit ${CMAKE_CURRENT_LIST_DIR}/data/flight3d_sample.txt
                     OUTPUT_REGEX "^flyby3dedit: scene sliders -> depth view OK$"
                                  "^flyby3dedit: waypoint param persistence OK$"
                                  "^flyby3dedit: 3 waypoints, [0-9]+ frames, regionA [0-9]+ B [0-9]+ chars, edit-survives yes, OK$")
lv_add_selftest_mode(NAME selftest_flyby3dedit_no_waypoints
                     ARGS --selftest-flyby3dedit ${LV_SELFTEST_INPUTS}/flight3d_none.txt
                     OUTPUT_REGEX "^flyby3dedit: 0 waypoints, [0-9]+ frames, regionA 0 B 0 chars, edit-survives n/a, OK$")
lv_add_selftest_mode(NAME selftest_flyby3dedit_one_waypoint
                     ARGS --selftest-flyby3dedit ${LV_SELFTEST_INPUTS}/flight3d_one.txt
                     OUTPUT_REGEX "^flyby3dedit: 1 waypoints, [0-9]+ frames, regionA 0 B 0 chars, edit-survives yes, OK$"
                     NO_OUTPUT_REGEX "param persistence")
lv_add_selftest_mode(NAME selftest_flyby3dedit_not_parsing
                     ARGS --selftest-flyby3dedit ${LV_SELFTEST_INPUTS}/flight3d_bad.txt EXPECT_STATUS 1
                     OUTPUT_REGEX "^flyby3dedit: parse failed: ")
lv_add_selftest_mode(NAME selftest_flyby3dedit_unreadable
                     ARGS --selftest-flyby3dedit @TMP@/absent.txt EXPECT_STATUS 2
                     OUTPUT_REGEX "^flyby3dedit: cannot read .*absent.txt$")
lv_add_selftest_mode(NAME selftest_undo_flyby_3d
                     ARGS --selftest-undo-flyby ${CMAKE_CURRENT_LIST_DIR}/data/flight3d_sample.txt
                          ${LV_SELFTEST_INPUTS}/flight3d_none.txt
                     OUTPUT_REGEX "^  flight3d_sample.txt +undo/redo OK$" "^  flight3d_none.txt +undo/redo OK$"
                                  "^undo-flyby: OK$")


# ---- --selftest-presets (preset files, scopes and signatures) ---------------
# The signed fixture verifies against this build's preset key (the build
# tree's throwaway pair unless LV_PRESET_PUBKEY and LV_PRESET_FIXTURE_SIG are set).
lv_add_selftest_mode(NAME selftest_presets ARGS --selftest-presets @REPORT@
                     REPORT CHECK_REGEX "^keys\t55$" "^sigFixture\tvalid$" "^bundleScopes\tlook,stars,stereo$"
                                        "^result\tALL PASS$")
lv_add_selftest_mode(NAME selftest_presets_existing_report ARGS --selftest-presets @TMP@
                     EXPECT_STATUS 2)
# Star table rows of four synthetic stars under a German default locale: the
# text keeps "." and a stale match attaches nothing.
lv_add_selftest_mode(NAME selftest_startable ARGS --selftest-startable @REPORT@
                     CHECK_REGEX "^wcsValid\t1$" "^rows\t4$" "^staleRowsMatched\t0$" "^---$"
                                 "^Index\tSource\tRendered\tRA_deg\tDec_deg\tCoord_Source\tParallax_mas\tMag\tDistance_pc\tDepth\tImageX_px\tImageY_px\tFlux\tSpriteW_px\tSpriteH_px$"
                                 "^1\tGaia\tyes\t123.456789\t-12.345678\tcatalog\t10.0000\t14.500\t100.000\t0.2500\t10.00\t20.00\t6.000000\t2\t2$"
                                 "^2\tHipparcos\tyes\t200.000000\t45.000000\tcatalog\t40.0000\t3.250\t25.000\t0.5000\t30.50\t40.50\t10.500000\t2\t2$"
                                 "^3\t-\tno\t[0-9]+\\.[0-9]{6}\t[0-9]+\\.[0-9]{6}\twcs\t\t\t\t\t50.00\t60.00\t4.000000\t2\t2$"
                                 "^4\tSynthetic\tyes\t[0-9]+\\.[0-9]{6}\t[0-9]+\\.[0-9]{6}\twcs\t4.0000\t\t250.000\t0.9000\t70.00\t80.00\t4.000000\t2\t2$")
# The sprite view's widget-to-image mapping and the rows one erasure marks.
lv_add_selftest_mode(NAME selftest_erasemap ARGS --selftest-erasemap @REPORT@
                     CHECK_REGEX "^magnification\t24$" "^originHit\t1$" "^originX\t1000.0$" "^originY\t500.0$"
                                 "^interiorHit\t1$" "^interiorX\t1005.0$" "^interiorY\t503.0$"
                                 "^lastHit\t1$" "^lastX\t1008.0$" "^lastY\t506.0$"
                                 "^pastRightMisses\t1$" "^aboveMisses\t1$" "^markedTheOne\t1$"
                                 "^leftNeighbourAlone\t1$" "^noListNoMarks\t1$")
# The star distance chart from synthetic data, and the whole road from a solved
# image to both chart views.
lv_add_selftest_mode(NAME selftest_sddcurve ARGS --selftest-sddcurve @TMP@/c.png
                     REPORT_FILE @TMP@/c.png OUTPUT_REGEX "^sddcurve: .*/c\\.png -> wrote$")
lv_add_selftest_mode(NAME selftest_sddcurve_unknown_suffix ARGS --selftest-sddcurve @TMP@/c.nosuchformat
                     EXPECT_STATUS 1 OUTPUT_REGEX "^sddcurve: .*/c\\.nosuchformat -> FAILED to write$")
lv_add_selftest_mode(NAME selftest_sdd_solved
                     ARGS --selftest-sdd ${LV_CATDEPTH}/gaia_lv.cat ${LV_CATDEPTH}/solved.xisf @TMP@/sdd
                     REPORT_FILE @TMP@/sdd.txt
                     CHECK_REGEX "^  depth->distance fit: OK  log10\\(pc\\)=-?[0-9]+\\.[0-9]{3}\\*depth\\+-?[0-9]+\\.[0-9]{3}  depth\\[[0-9.]+\\.\\.[0-9.]+\\]$"
                                 "^  Real-distance toggle: enabled$"
                                 "^  painted stars: [1-9][0-9]*  matched: [1-9][0-9]*  dist span: [0-9.e+]+\\.\\.[0-9.e+]+ pc$"
                                 "^  grabbed: .*/sdd_depth\\.png and _dist\\.png \\(distance mode on\\)$" "^DONE$")
lv_add_selftest_mode(NAME selftest_sdd_unsolved
                     ARGS --selftest-sdd ${LV_CATDEPTH}/gaia_lv.cat ${LV_CATDEPTH}/unsolved.xisf @TMP@/sdd
                     REPORT_FILE @TMP@/sdd.txt EXPECT_STATUS 1
                     CHECK_REGEX "^FAIL match \\(no usable catalog depth\\)$")
lv_add_selftest_mode(NAME selftest_sdd_missing_image
                     ARGS --selftest-sdd ${LV_CATDEPTH}/gaia_lv.cat @TMP@/absent.xisf @TMP@/sdd
                     REPORT_FILE @TMP@/sdd.txt EXPECT_STATUS 2 CHECK_REGEX "^FAIL load: .")
set_tests_properties(selftest_sdd_solved selftest_sdd_unsolved selftest_sdd_missing_image
                     PROPERTIES FIXTURES_REQUIRED lv_catdepth)
# The star table window's point lookup and how its selection follows a star.
lv_add_selftest_mode(NAME selftest_erasesel ARGS --selftest-erasesel @REPORT@
                     CHECK_REGEX "^findsByPoint\t1$" "^findsFarEdge\t1$" "^emptySkyMisses\t1$" "^selected\t1$"
                                 "^afterRow\t0$" "^stillHasDetail\t1$" "^goneRow\t1$" "^goneDetailCleared\t1$"
                                 "^giantNotAdopted\t1$")

# --selftest-update: a manifest signed at configure time with the build tree's
# throwaway key (skipped when a release key is configured).
if(LV_UPDATE_KEY_IS_TEST)
  file(WRITE ${LV_SELFTEST_INPUTS}/update_manifest.json
       "{\"product\":\"LumivistaStudio\",\"os\":\"linux\",\"version\":\"9.9.9\",\"files\":[]}\n")
  lv_sign_with_test_key(${LV_SELFTEST_INPUTS}/update_manifest.json ${LV_SELFTEST_INPUTS}/update_manifest.json.sig)
  # Base64 of 63 and of 65 bytes: the wrong length is refused before verifying.
  string(REPEAT "A" 84 sig63)
  string(REPEAT "A" 86 sig65)
  file(WRITE ${LV_SELFTEST_INPUTS}/update_sig63.txt "${sig63}\n")
  file(WRITE ${LV_SELFTEST_INPUTS}/update_sig65.txt "${sig65}==\n")
  lv_add_selftest_mode(NAME selftest_update_good
                       ARGS --selftest-update ${LV_SELFTEST_INPUTS}/update_manifest.json
                            ${LV_SELFTEST_INPUTS}/update_manifest.json.sig @REPORT@
                       CHECK_REGEX "^verify_good=1 tamper_rejected=1 version_compare=1$" "^ALL PASS$")
  lv_add_selftest_mode(NAME selftest_update_report_exists
                       ARGS --selftest-update ${LV_SELFTEST_INPUTS}/update_manifest.json
                            ${LV_SELFTEST_INPUTS}/update_manifest.json.sig ${LV_SELFTEST_INPUTS}/update_manifest.json
                       EXPECT_STATUS 2 OUTPUT_REGEX "already exists - refusing to overwrite it")
  foreach(n 63 65)
    lv_add_selftest_mode(NAME selftest_update_sig${n}
                         ARGS --selftest-update ${LV_SELFTEST_INPUTS}/update_manifest.json
                              ${LV_SELFTEST_INPUTS}/update_sig${n}.txt @REPORT@
                         EXPECT_STATUS 1 CHECK_REGEX "^verify_good=0 tamper_rejected=1 version_compare=1$" "^FAIL$")
  endforeach()
endif()

# --selftest-fullupdate and --selftest-updatecheck against a repository served
# on 127.0.0.1 (tests/tools/update_repo_run.sh), made and signed at configure
# time: "good" offers 9.0.0 replacing payload.txt with "UPDATED CONTENT",
# "current" offers the running version, "tampered" serves a payload with one
# byte changed.
if(LV_UPDATE_KEY_IS_TEST)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    set(lv_update_arch arm64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|amd64|AMD64)$")
    set(lv_update_arch x64)
  else()
    string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" lv_update_arch)
  endif()
  string(SHA256 lv_payload_sha "UPDATED CONTENT")
  function(lv_update_repo name version served)
    set(dir ${LV_SELFTEST_INPUTS}/update_repo_${name})
    set(platform ${dir}/stable/linux-${lv_update_arch})
    file(WRITE ${dir}/files/${version}/payload.txt "${served}")
    file(WRITE ${platform}/manifest.json
         "{\"product\":\"LumivistaStudio\",\"os\":\"linux\",\"arch\":\"${lv_update_arch}\",\"channel\":\"stable\",\"version\":\"${version}\","
         "\"whatsNew\":\"Lumivista Studio ${version}: a test release.\","
         "\"whatsNewHtml\":\"<p>Lumivista Studio <b>${version}</b>: a test release.</p>\","
         "\"files\":[{\"path\":\"payload.txt\",\"action\":\"replace\",\"sha256\":\"${lv_payload_sha}\",\"size\":15,"
         "\"url\":\"files/${version}/payload.txt\"}]}\n")
    lv_sign_with_test_key(${platform}/manifest.json ${platform}/manifest.json.sig)
  endfunction()
  lv_update_repo(good 9.0.0 "UPDATED CONTENT")
  lv_update_repo(current ${PROJECT_VERSION} "UPDATED CONTENT")
  lv_update_repo(tampered 9.0.0 "UPDATED C0NTENT")
  set(lv_repo_run bash ${CMAKE_CURRENT_LIST_DIR}/tools/update_repo_run.sh)
  set(lv_fullupdate_args --selftest-fullupdate http://127.0.0.1:@PORT@ @TMP@/inst @TMP@/stage
      @TMP@/inst/LumivistaUpdater @REPORT@)
  lv_add_selftest_mode(NAME selftest_fullupdate
                       WRAPPER ${lv_repo_run} --repo ${LV_SELFTEST_INPUTS}/update_repo_good --install @TMP@/inst
                               --updater $<TARGET_FILE:LumivistaUpdater> --
                       ARGS ${lv_fullupdate_args}
                       CHECK_REGEX "^haveInfo=1 version=9.0.0 checkErr= dlOk=1 applyRc=0 installContent=\"UPDATED CONTENT\"$"
                                   "^ALL PASS$")
  # The whole run left both plans and the updater's log in staging.
  lv_add_selftest_mode(NAME selftest_fullupdate_staging
                       WRAPPER ${lv_repo_run} --repo ${LV_SELFTEST_INPUTS}/update_repo_good --install @TMP@/inst
                               --updater $<TARGET_FILE:LumivistaUpdater> --
                               bash -c "\"$@\" && ls @TMP@/stage/9.0.0 > @TMP@/staged.txt" run
                       ARGS ${lv_fullupdate_args}
                       REPORT_FILE @TMP@/staged.txt
                       CHECK_REGEX "^apply-plan.txt$" "^apply-plan.json$" "^apply-log.txt$")
  lv_add_selftest_mode(NAME selftest_fullupdate_running_version
                       WRAPPER ${lv_repo_run} --repo ${LV_SELFTEST_INPUTS}/update_repo_current --install @TMP@/inst
                               --updater $<TARGET_FILE:LumivistaUpdater> --
                       ARGS ${lv_fullupdate_args}
                       EXPECT_STATUS 1
                       CHECK_REGEX "^haveInfo=0 version= checkErr=upToDate\\(unexpected\\) dlOk=0 applyRc=-1 installContent=\"OLD CONTENT\"$"
                                   "^FAIL$")
  lv_add_selftest_mode(NAME selftest_fullupdate_tampered_payload
                       WRAPPER ${lv_repo_run} --repo ${LV_SELFTEST_INPUTS}/update_repo_tampered --install @TMP@/inst
                               --updater $<TARGET_FILE:LumivistaUpdater> --
                       ARGS ${lv_fullupdate_args}
                       EXPECT_STATUS 1
                       CHECK_REGEX "^haveInfo=1 version=9.0.0 checkErr= dlOk=0 applyRc=-1 installContent=\"OLD CONTENT\"$"
                                   "^FAIL$")
  lv_add_selftest_mode(NAME selftest_updatecheck
                       WRAPPER ${lv_repo_run} --repo ${LV_SELFTEST_INPUTS}/update_repo_good --
                       ARGS --selftest-updatecheck http://127.0.0.1:@PORT@
                       OUTPUT_REGEX "^  \\[outcome\\] Lumivista Studio 9.0.0 is available.$"
                                    "^updatecheck: fetch / verify / compare / report OK$")
  lv_add_selftest_mode(NAME selftest_updatecheck_stopped_server
                       WRAPPER ${lv_repo_run} --repo ${LV_SELFTEST_INPUTS}/update_repo_good --stopped --
                       ARGS --selftest-updatecheck http://127.0.0.1:@PORT@
                       EXPECT_STATUS 1 TIMEOUT 30
                       OUTPUT_REGEX "the check failed against this repo"
                                    "^updatecheck: fetch / verify / compare / report FAILED$")
  # "Restart & Install" as a user meets it: the real program on a virtual X display of its own, the
  # automatic check, Return on the two boxes; the program closes, the updater installs the payload
  # and reopens the program from the install folder (tests/tools/update_restart_trial.sh).
  # The release replaces the program and the updater themselves.
  add_test(NAME update_restart_trial
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tools/update_restart_trial.sh $<TARGET_FILE:LumivistaStudio>
                   $<TARGET_FILE:LumivistaUpdater> ${LV_SELFTEST_INPUTS}/update_repo_good
                   ${CMAKE_CURRENT_BINARY_DIR}/update_restart_trial "${LV_TEST_SIGNING_KEY}")
  set_tests_properties(update_restart_trial PROPERTIES TIMEOUT 420 PASS_REGULAR_EXPRESSION "trial: PASS"
                       FAIL_REGULAR_EXPRESSION "trial: FAIL")
endif()

# --selftest-download: stages from a local repository built in the work folder.
lv_add_selftest_mode(NAME selftest_download ARGS --selftest-download @TMP@/w @REPORT@
                     CHECK_REGEX "^ok=1 stagedNew=1 skippedCurrent=1 planReplace=1 planDelete=1$" "^ALL PASS$")
file(WRITE ${LV_SELFTEST_INPUTS}/download_foreign/keep.txt "not made by the download check\n")
lv_add_selftest_mode(NAME selftest_download_foreign_folder
                     ARGS --selftest-download ${LV_SELFTEST_INPUTS}/download_foreign @REPORT@
                     EXPECT_STATUS 2 OUTPUT_REGEX "refusing to wipe it")

# --selftest-starpack against tests/tools/fake_starpack_service.py on 127.0.0.1
# (the mode table takes four words after the option: two unused, then the
# destination folder and the report).
set(LV_STARPACK_SERVICE ${LV_PYTHON3} ${CMAKE_CURRENT_LIST_DIR}/tools/fake_starpack_service.py)
lv_add_selftest_mode(NAME selftest_starpack_installs
                     WRAPPER ${LV_STARPACK_SERVICE} --switch ok --run
                     ARGS --selftest-starpack - - @TMP@/cat @REPORT@
                     CHECK_REGEX "^endpoint: http://127.0.0.1:[0-9]+/pack/ok$" "^OK .*/cat/gaia_lv_test.cat$"
                                 "^progress: 6000/6000$" "^size: 6000$"
                                 "^sha256: 6b1bcc071f58c5fb62613d029be744e824494acf931a1c46d89641a548b4aa91$"
                                 "^catalogs in place: gaia_lv_test.cat$" "^partials: \\(none\\)$")
lv_add_selftest_mode(NAME selftest_starpack_resumes_after_a_drop
                     WRAPPER ${LV_STARPACK_SERVICE} --log @TMP@/service.log --switch drop --run
                             bash ${CMAKE_CURRENT_LIST_DIR}/tools/run_twice.sh
                     ARGS --selftest-starpack - - @TMP@/cat @REPORT@
                     REPORT_FILE @TMP@/service.log
                     CHECK_REGEX "^GET /file/drop/gaia_lv_test.cat -$" "^GET /file/drop/gaia_lv_test.cat bytes=[1-9][0-9]*-$")
lv_add_selftest_mode(NAME selftest_starpack_unreachable
                     WRAPPER env LVS_PACK_URL=http://127.0.0.1:1/pack
                     ARGS --selftest-starpack - - @TMP@/cat @REPORT@
                     EXPECT_STATUS 1
                     CHECK_REGEX "^FAIL Could not reach the download service. Check your connection.$"
                                 "^catalogs in place: \\(none\\)$" "^partials: \\(none\\)$")

# --selftest-starpackui: pictures of the dialog, downloading in the dark theme
# and at rest in the light one.
lv_add_selftest_mode(NAME selftest_starpackui_downloading_dark
                     ARGS --selftest-starpackui @TMP@/d.png downloading dark
                     REPORT_FILE @TMP@/d.png OUTPUT_REGEX "^starpackui: dark -> .*/d\\.png$")
lv_add_selftest_mode(NAME selftest_starpackui_light
                     ARGS --selftest-starpackui @TMP@/l.png
                     REPORT_FILE @TMP@/l.png OUTPUT_REGEX "^starpackui: light -> .*/l\\.png$")

# ---- depth editor modes ------------------------------------------------------
# The editor's own checks: history, effect None and the deferred gizmo, Peak steps, adjustment rows.
lv_add_selftest_mode(NAME selftest_undo_depth ARGS --selftest-undo-depth
                     OUTPUT_REGEX "^undo-depth: history / None / deferred gizmo / peak scale / adjust rows OK$")
# The Contour and Posterize shapes, the saved form and the Effect list against its panels.
lv_add_selftest_mode(NAME selftest_contour ARGS --selftest-contour
                     OUTPUT_REGEX "^contour: distance field / ramp / pinch / thin / smoothing / save / panel OK$")
# One region edited at working scales 1, 0.5 and 0.25 comes back at full size.
lv_add_selftest_mode(NAME selftest_depthres ARGS --selftest-depthres
                     OUTPUT_REGEX "^ok    scale 1.00  canvas 800x600 \\(want 800 wide\\)  cover back full"
                                  "^ok    scale 0.50  canvas 400x300"
                                  "^ok    scale 0.25  canvas 200x150 \\(want 200 wide\\)  cover back full  feather x(0\\.(8[6-9]|9[0-9])|1\\.(0[0-9]|1[0-7]))"
                                  "^0 failure\\(s\\)$"
                     NO_OUTPUT_REGEX "FAIL")
# Six effects, the blob's round trip with and without amounts, a picture of a restored editor.
lv_add_selftest_mode(NAME selftest_depthedit ARGS --selftest-depthedit @TMP@/depthedit
                     REPORT_FILE @TMP@/depthedit.txt
                     CHECK_REGEX "^  Offset: .*  OK$" "^  Flatten: .*  OK$"
                                 "^  LVDM blob: [0-9]+ B  magic=VLDM  round-trip OK$"
                                 "^  pre-Amount blob: [0-9]+ B  opens fully applied OK$"
                                 "^  editor grab: 2 actions restored$" "^ALL PASS$")
# A report base in a folder that does not exist: nothing can be written, so the mode fails.
lv_add_selftest_mode(NAME selftest_depthedit_unwritable ARGS --selftest-depthedit @TMP@/absent/depthedit
                     EXPECT_STATUS 1
                     OUTPUT_REGEX "^depthedit: cannot write .*absent/depthedit")

# Opening the flyby editor on the sample project (timings are for reading), and without a source.
lv_add_selftest_mode(NAME selftest_flybyopen
                     ARGS --selftest-flybyopen ${LV_SELFTEST_INPUTS}/sample_pair.lvproj
                     OUTPUT_REGEX "^  openFlybyEditor\\(\\) TOTAL \\.+ [0-9]+ ms$"
                                  "^  depth key changed by open\\? \\.\\.\\. NO")
set_tests_properties(selftest_flybyopen PROPERTIES FIXTURES_REQUIRED lv_sample_project)
lv_add_selftest_mode(NAME selftest_flybyopen_no_source
                     ARGS --selftest-flybyopen @TMP@/absent.lvproj
                     EXPECT_STATUS 1 OUTPUT_REGEX "^  FAIL: no source$")
