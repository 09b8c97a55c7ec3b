#!/usr/bin/env bash
# Serves an update repository on 127.0.0.1 for one run of the program.
#
#   update_repo_run.sh --repo DIR [--install DIR --updater FILE --payload TEXT]
#                      [--stopped] -- PROGRAM ARGS...
#
# Starts `python3 -m http.server --bind 127.0.0.1` over DIR on a free port and
# replaces @PORT@ in ARGS with it. --install makes an install folder holding
# "payload.txt" with TEXT and a copy of the updater (it only updates its own
# folder). --stopped ends the server before the program runs, so the address
# refuses connections. The program's exit status is passed on.
set -u
repo="" install="" updater="" payload="OLD CONTENT" stopped=0
while [ $# -gt 0 ]; do
  case "$1" in
    --repo) repo="$2"; shift 2 ;;
    --install) install="$2"; shift 2 ;;
    --updater) updater="$2"; shift 2 ;;
    --payload) payload="$2"; shift 2 ;;
    --stopped) stopped=1; shift ;;
    --) shift; break ;;
    *) echo "update_repo_run: unknown option $1" >&2; exit 99 ;;
  esac
done
if [ -n "$install" ]; then
  mkdir -p "$install" || exit 99
  printf '%s' "$payload" >"$install/payload.txt"
  cp "$updater" "$install/LumivistaUpdater" || exit 99
fi

log="$(mktemp)"
python3 -u -m http.server --bind 127.0.0.1 --directory "$repo" 0 >"$log" 2>&1 &
server=$!
port=""
for _ in $(seq 1 100); do
  port="$(sed -n 's/.*port \([0-9][0-9]*\).*/\1/p' "$log" | head -n 1)"
  [ -n "$port" ] && break
  sleep 0.1
done
if [ -z "$port" ]; then
  echo "update_repo_run: the repository server did not start" >&2
  cat "$log" >&2
  kill "$server" 2>/dev/null
  exit 99
fi
if [ "$stopped" = 1 ]; then
  kill "$server"
  wait "$server" 2>/dev/null
fi

args=()
for a in "$@"; do args+=("${a//@PORT@/$port}"); done
"${args[@]}"
rc=$?
if [ "$stopped" = 0 ]; then
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
fi
rm -f "$log"
exit "$rc"
