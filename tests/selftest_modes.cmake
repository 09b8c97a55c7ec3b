# CTest cases for the command-line modes of LumivistaStudio.
#
#   lv_add_selftest_mode(NAME <ctest name> ARGS <option> <args...>
#                        [REPORT] [REPORT_FILE <path>]
#                        [CHECK_REGEX <regex>...] [OUTPUT_REGEX <regex>...]
#                        [NO_OUTPUT_REGEX <regex>...]
#                        [EXPECT_STATUS <n>] [GL] [TIMEOUT <seconds>])
#
# Runs the program with ARGS (the option first) through tests/selftest_run.sh:
#   - in a fresh temporary folder T that holds HOME and the XDG settings, data,
#     cache and runtime folders, so the user's settings are never touched;
#   - with QT_QPA_PLATFORM=offscreen, or under `xvfb-run -a` with the xcb
#     platform when GL is given (OpenGL modes);
#   - with @REPORT@ in ARGS replaced by T/report.txt and @TMP@ by T.
# The case passes when the exit status equals EXPECT_STATUS (default 0) and
#   - REPORT: the report file exists; it is T/report.txt unless REPORT_FILE
#     names another one (for modes that take a report base, e.g.
#     REPORT_FILE @TMP@/out.txt with ARGS ... @TMP@/out);
#   - every CHECK_REGEX (extended grep syntax) matches a line of the report
#     (REPORT_FILE or REPORT implied);
#   - every OUTPUT_REGEX matches a line of standard output or error and no
#     NO_OUTPUT_REGEX does.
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
  cmake_parse_arguments(ST "REPORT;GL" "NAME;REPORT_FILE;EXPECT_STATUS;TIMEOUT"
                        "ARGS;CHECK_REGEX;OUTPUT_REGEX;NO_OUTPUT_REGEX" ${ARGN})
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
  list(APPEND cmd -- $<TARGET_FILE:LumivistaStudio> ${ST_ARGS})
  add_test(NAME ${ST_NAME} COMMAND ${cmd})
  set(props LABELS selftest)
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

# Options that select no mode. Until the desktop start-up exists the program
# says so and ends with status 2; these cases change with it.
lv_add_selftest_mode(NAME selftest_dispatch_unknown_option ARGS --selftest-no-such-mode
                     EXPECT_STATUS 2 OUTPUT_REGEX "desktop program is not built yet")
lv_add_selftest_mode(NAME selftest_dispatch_too_few_args ARGS --selftest-imageload
                     EXPECT_STATUS 2 OUTPUT_REGEX "desktop program is not built yet"
                     NO_OUTPUT_REGEX "allocation limit")
lv_add_selftest_mode(NAME selftest_dispatch_case_sensitive ARGS --SELFTEST-IMAGELOAD ${LV_SELFTEST_INPUTS}/rgb3x2.ppm
                     EXPECT_STATUS 2 NO_OUTPUT_REGEX "allocation limit")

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
