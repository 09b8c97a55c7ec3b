#!/usr/bin/env bash
# Runs one command-line mode of the program in a throw-away environment and
# checks its exit status and what it wrote. Used by lv_add_selftest_mode()
# (tests/selftest_modes.cmake); see there for the meaning of the options.
#
#   selftest_run.sh [--gl] [--expect N] [--report FILE] [--report-re RE]...
#                   [--output-re RE]... [--no-output-re RE]... [--stay-up SECONDS]
#                   -- PROGRAM ARGS...
#
# --stay-up runs the program for SECONDS and then ends it (status 124 when it
# was still running): for runs that start the desktop program, which only
# stops when its window is closed.
#
# A fresh temporary folder T holds the settings, data and cache folders
# (HOME, XDG_*), so a mode never sees or changes the user's own settings.
# In FILE, RE and ARGS, @TMP@ stands for T and @REPORT@ for T/report.txt.
set -u

gl=0
expect=0
report=""
report_res=()
output_res=()
no_output_res=()
stay_up=""
while [ $# -gt 0 ]; do
  case "$1" in
    --gl) gl=1; shift ;;
    --expect) expect="$2"; shift 2 ;;
    --report) report="$2"; shift 2 ;;
    --report-re) report_res+=("$2"); shift 2 ;;
    --output-re) output_res+=("$2"); shift 2 ;;
    --no-output-re) no_output_res+=("$2"); shift 2 ;;
    --stay-up) stay_up="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "selftest_run: unknown option $1" >&2; exit 99 ;;
  esac
done
if [ $# -lt 1 ]; then
  echo "selftest_run: no program given" >&2
  exit 99
fi

tmp="$(mktemp -d "${TMPDIR:-/tmp}/lvselftest.XXXXXX")" || exit 99
mkdir -p "$tmp/home" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"

subst() {
  local s="$1"
  s="${s//@REPORT@/$tmp/report.txt}"
  s="${s//@TMP@/$tmp}"
  printf '%s' "$s"
}

args=()
if [ -n "$stay_up" ]; then args+=(timeout "$stay_up"); fi
for a in "$@"; do args+=("$(subst "$a")"); done
if [ -n "$report" ]; then report="$(subst "$report")"; fi

export HOME="$tmp/home"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
export LC_ALL="${LC_ALL:-C.UTF-8}"
# No run reaches the real update repository: the automatic check is off, and
# any check that does start asks a dead loopback address unless the case sets
# its own repository.
mkdir -p "$tmp/config/Halvorn Imaging"
printf '[update]\nautoCheck=false\n' >"$tmp/config/Halvorn Imaging/Lumivista Studio.conf"
export LVS_UPDATE_BASEURL="${LVS_UPDATE_BASEURL:-http://127.0.0.1:9}"

if [ "$gl" = 1 ] && ! command -v xvfb-run >/dev/null 2>&1; then
  # Without any X server there is no OpenGL to test: the case reports SKIP (status 77, which the
  # case's SKIP_RETURN_CODE names), never a pass. With Xvfb installed a GL failure is a failure.
  echo "SKIP: xvfb-run is not installed, so this OpenGL case cannot run"
  rm -rf "$tmp"
  exit 77
fi
if [ "$gl" = 1 ]; then
  # GL modes need a real X server with GLX; xvfb-run picks a free display.
  export QT_QPA_PLATFORM=xcb
  xvfb-run -a "${args[@]}" >"$tmp/output.txt" 2>&1
else
  "${args[@]}" >"$tmp/output.txt" 2>&1
fi
rc=$?

cat "$tmp/output.txt"
fail=0
if [ "$rc" != "$expect" ]; then
  echo "selftest_run: exit status $rc, expected $expect"
  fail=1
fi
if [ -n "$report" ]; then
  if [ ! -f "$report" ]; then
    echo "selftest_run: report $report was not written"
    fail=1
  else
    echo "----- report $report"
    cat "$report"
    for re in ${report_res[@]+"${report_res[@]}"}; do
      re="$(subst "$re")"
      if ! grep -Eq -- "$re" "$report"; then
        echo "selftest_run: report has no line matching: $re"
        fail=1
      fi
    done
  fi
fi
for re in ${output_res[@]+"${output_res[@]}"}; do
  re="$(subst "$re")"
  if ! grep -Eq -- "$re" "$tmp/output.txt"; then
    echo "selftest_run: output has no line matching: $re"
    fail=1
  fi
done
for re in ${no_output_res[@]+"${no_output_res[@]}"}; do
  re="$(subst "$re")"
  if grep -Eq -- "$re" "$tmp/output.txt"; then
    echo "selftest_run: output has a line matching: $re"
    fail=1
  fi
done

if [ "$fail" = 0 ]; then
  rm -rf "$tmp"
else
  echo "selftest_run: kept $tmp for inspection"
fi
exit "$fail"
