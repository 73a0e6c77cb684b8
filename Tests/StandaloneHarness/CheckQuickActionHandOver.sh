#!/usr/bin/env bash
# A running shell harness takes a quick action that a second launch hands over,
# as the file manager's action starts it, and runs it into the folder beside
# the photo; the second launch ends at once. A quick action without files is
# refused by the second launch itself.
#   CheckQuickActionHandOver.sh <harness> <scratch folder>
set -euo pipefail
harness=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/home" "$scratch/photos"
# A socket's path holds at most 107 bytes, which a build folder deep in a
# checkout can pass: the runtime folder is a short one, as a session's is.
run=$(mktemp -d /tmp/tessary-handover.XXXXXX)
socket="$run/tessary-shell-harness-estavue.socket"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$run" XDG_CONFIG_HOME="$scratch/config"
export XDG_DATA_HOME="$scratch/data" QT_QPA_PLATFORM=offscreen
ffmpeg -loglevel error -y -f lavfi -i "testsrc2=s=640x480" -frames:v 1 -q:v 3 "$scratch/photos/porch.jpg"

"$harness" --vertical estavue >"$scratch/running.log" 2>&1 &
running=$!
trap 'kill "$running" 2>/dev/null || true; rm -rf "$run"' EXIT
# A loaded machine can take a while to start a Qt program.
for _ in $(seq 1 600); do
  [ -S "$socket" ] && break
  kill -0 "$running" 2>/dev/null || break
  sleep 0.1
done
[ -S "$socket" ] || { echo "the harness never listened:"; cat "$scratch/running.log"; exit 1; }

if refusal=$("$harness" --vertical estavue --quick-action listing 2>&1); then
  echo "a quick action without files was not refused"; exit 1
fi
[ "$refusal" = "No files were selected." ] || { echo "refused with: $refusal"; exit 1; }

timeout 20 "$harness" --vertical estavue --quick-action listing -- "$scratch/photos/porch.jpg" ||
  { echo "the second launch did not hand its quick action over"; exit 1; }
kill -0 "$running" || { echo "the running harness ended"; exit 1; }
for _ in $(seq 1 600); do
  [ -n "$(find "$scratch/photos/Listing Ready" -name '*.jpg' 2>/dev/null)" ] && exit 0
  sleep 0.1
done
echo "the running harness made nothing of the quick action:"
cat "$scratch/running.log"
exit 1
