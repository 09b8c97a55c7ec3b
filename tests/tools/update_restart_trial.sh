#!/usr/bin/env bash
# "Restart & Install" as a user meets it, with the real program in a real X
# server: an install folder holding copies of the program and the updater and
# an old "payload.txt", a signed repository on 127.0.0.1 offering 9.0.0, the
# automatic check at start-up, Return on "Update Available" (Download, its
# default) and on "Update Ready" (Restart & Install, its default). The program
# must close within the time the window allows itself (2 s, plus slack for a
# loaded machine), the updater must install the new payload and reopen the
# program from the install folder.
#
# The release replaces the program and the updater themselves (their bytes
# with a line appended, signed at run time with the build's throwaway key):
# both must stay executable, and the program reopened must be the new one.
#
#   update_restart_trial.sh PROGRAM UPDATER REPO_DIR WORK_DIR SIGNING_KEY
#
# Needs xvfb-run, xauth and xdotool. The updater never starts the program as
# root, so run as root the trial copies what it needs into WORK_DIR and goes on
# as the unprivileged user "nobody" (setpriv), on a virtual X display of its
# own. Prints one line per step and "trial: PASS" or "trial: FAIL <step>";
# exit status 0 only on PASS. Every process it starts is ended by its id.
set -u
program="$1" updater="$2" repo="$3" work="$4" key="${5:-}"

if [ "${LV_TRIAL_INNER:-}" != 1 ]; then
  rm -rf "$work" && mkdir -p "$work/src" || { echo "trial: FAIL work folder"; exit 1; }
  cp "$program" "$work/src/LumivistaStudio" && cp "$updater" "$work/src/LumivistaUpdater" &&
    cp -r "$repo" "$work/src/repo" && cp "$0" "$work/src/trial.sh" || { echo "trial: FAIL copy"; exit 1; }
  # The release's own binaries: the installed ones with a line appended.
  [ -r "$key" ] || { echo "trial: FAIL no signing key (a release key is configured)"; exit 1; }
  files="$work/src/repo/files/9.0.0"
  mkdir -p "$files" && { cat "$program"; printf '\n# 9.0.0\n'; } >"$files/LumivistaStudio" &&
    { cat "$updater"; printf '\n# 9.0.0\n'; } >"$files/LumivistaUpdater" || { echo "trial: FAIL release files"; exit 1; }
  manifest="$(ls "$work"/src/repo/stable/*/manifest.json | head -n 1)"
  python3 - "$manifest" "$files" <<'PY' || { echo "trial: FAIL manifest"; exit 1; }
import hashlib, json, os, sys
path, files = sys.argv[1], sys.argv[2]
m = json.load(open(path))
for name in ("LumivistaStudio", "LumivistaUpdater"):
    data = open(os.path.join(files, name), "rb").read()
    m["files"].append({"path": name, "action": "replace", "sha256": hashlib.sha256(data).hexdigest(),
                       "size": len(data), "url": "files/9.0.0/" + name})
open(path, "w").write(json.dumps(m) + "\n")
PY
  openssl pkeyutl -sign -rawin -inkey "$key" -in "$manifest" -out "$manifest.bin" &&
    openssl base64 -A -in "$manifest.bin" -out "$manifest.sig" && rm -f "$manifest.bin" ||
    { echo "trial: FAIL signing"; exit 1; }
  sha256sum "$files/LumivistaStudio" "$files/LumivistaUpdater" >"$work/src/new.sha256" || exit 1
  drop=()
  if [ "$(id -u)" = 0 ]; then
    chown -R nobody:nogroup "$work" || { echo "trial: FAIL chown"; exit 1; }
    drop=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  exec "${drop[@]}" env LV_TRIAL_INNER=1 HOME="$work" xvfb-run -a -s "-screen 0 1366x768x24" \
    bash "$work/src/trial.sh" "$work/src/LumivistaStudio" "$work/src/LumivistaUpdater" "$work/src/repo" "$work/run"
fi

say() { echo "trial: $*"; }
server="" app="" relaunched=""
cleanup() {
  [ -n "$relaunched" ] && kill "$relaunched" 2>/dev/null
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null
  wait 2>/dev/null
}
trap cleanup EXIT
fail() { say "FAIL $*"; exit 1; }

# Waits up to $2 seconds for a window whose title is exactly $1; prints its id.
window_named() {
  local end=$((SECONDS + $2)) id
  while [ "$SECONDS" -lt "$end" ]; do
    id="$(xdotool search --name "^$1\$" 2>/dev/null | head -n 1)"
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.2
  done
  return 1
}
# Presses Return in window $1 (the default button of a message box).
press_return() {
  xdotool windowactivate --sync "$1" 2>/dev/null || xdotool windowfocus --sync "$1" 2>/dev/null
  xdotool key Return
}
# The process ids whose executable is the file $1 (none when it is not running).
pids_of() {
  local target p
  target="$(readlink -f "$1")"
  for p in /proc/[0-9]*; do
    [ "$(readlink -f "$p/exe" 2>/dev/null)" = "$target" ] && echo "${p#/proc/}"
  done
}

command -v xdotool >/dev/null || fail "xdotool is not installed"
[ -n "${DISPLAY:-}" ] || fail "no X display (run under xvfb-run -a)"

mkdir -p "$work/inst" "$work/home" || fail "work folder"
inst="$work/inst"
cp "$program" "$inst/LumivistaStudio" && cp "$updater" "$inst/LumivistaUpdater" || fail "install copy"
printf '%s' "OLD CONTENT" >"$inst/payload.txt"

log="$work/server.log"
python3 -u -m http.server --bind 127.0.0.1 --directory "$repo" 0 >"$log" 2>&1 &
server=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || fail "repository server"
say "repository on 127.0.0.1:$port"

# A fresh user: own settings, data and autosave folders; automatic checks on (the default).
export HOME="$work/home"
export XDG_CONFIG_HOME="$HOME/config" XDG_DATA_HOME="$HOME/data" XDG_CACHE_HOME="$HOME/cache"
export XDG_STATE_HOME="$HOME/state" XDG_RUNTIME_DIR="$HOME/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
export LVS_UPDATE_BASEURL="http://127.0.0.1:$port"
unset QT_QPA_PLATFORM

"$inst/LumivistaStudio" >"$work/app.log" 2>&1 &
app=$!
say "program started (pid $app)"

offer="$(window_named "Update Available" 90)" || fail "no \"Update Available\" within 90 s"
say "\"Update Available\" shown"
press_return "$offer"
ready="$(window_named "Update Ready" 120)" || fail "no \"Update Ready\" within 120 s"
say "download finished, \"Update Ready\" shown"
press_return "$ready"
start=$SECONDS
while kill -0 "$app" 2>/dev/null && [ $((SECONDS - start)) -lt 10 ]; do sleep 0.1; done
kill -0 "$app" 2>/dev/null && fail "the program was still running 10 s after Restart & Install"
wait "$app" 2>/dev/null
closed=$((SECONDS - start))
app=""
say "program closed after about ${closed} s"

end=$((SECONDS + 90))
while [ "$SECONDS" -lt "$end" ]; do
  relaunched="$(pids_of "$inst/LumivistaStudio" | head -n 1)"
  [ -n "$relaunched" ] && [ "$(cat "$inst/payload.txt")" = "UPDATED CONTENT" ] && break
  sleep 0.2
done
[ "$(cat "$inst/payload.txt")" = "UPDATED CONTENT" ] || fail "payload.txt not updated: $(cat "$inst/payload.txt")"
say "payload.txt reads \"UPDATED CONTENT\""
for name in LumivistaStudio LumivistaUpdater; do
  [ -x "$inst/$name" ] || fail "$name lost its execute bit: $(stat -c %A "$inst/$name")"
  [ "$(sha256sum <"$inst/$name" | cut -d' ' -f1)" = "$(grep "/$name\$" "$work/../src/new.sha256" | cut -d' ' -f1)" ] ||
    fail "$name is not the new release's"
done
say "the program and the updater are the new release's, both executable"
[ -n "$relaunched" ] || fail "the program was not reopened"
say "program reopened from the install folder (pid $relaunched)"
"$inst/LumivistaUpdater"
[ $? = 2 ] || fail "the new updater does not start"
say "the new updater starts"
window_named "Lumivista Studio.*" 60 >/dev/null || fail "the reopened program shows no window"
say "reopened program shows its window"
applylog="$(find "$HOME" -name apply-log.txt | head -n 1)"
[ -n "$applylog" ] && say "updater log: $(tr '\n' '|' <"$applylog" | cut -c1-400)"
say "PASS"
