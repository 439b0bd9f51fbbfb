#!/usr/bin/env bash
# Takes screenshots of the window into docs/screenshots/: each page (main-page.png,
# about-page.png), the output box's menu open on a link (output-menu.png), that link's QR
# window (qr-window.png) and the history window (history-window.png); under Xvfb, with the demo
# services answering, after one run, recorded in a history of its own that holds two earlier
# runs.
#   tools/screenshots.sh [BUILD_DIR]      (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
out=docs/screenshots
port_base=18080

cmake --build "$build" --target brevimo_ui_driver brevimo-demo-services
driver="$build/tests/ui/brevimo_ui_driver"
demo="$build/src/demo/brevimo-demo-services"

# The built-in settings point at the demo services' default ports; keep the user's INI out.
config=$(mktemp -d)
"$demo" --port-base "$port_base" &
demo_pid=$!
cleanup() {
  kill "$demo_pid" 2>/dev/null || true
  wait "$demo_pid" 2>/dev/null || true
  rm -rf "$config"
}
trap cleanup EXIT
for _ in $(seq 50); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$((port_base + 12))") 2>/dev/null; then break; fi
  sleep 0.1
done

mkdir -p "$out"
# The run is recorded in a history of the script's own, never in the user's.
mkdir -p "$config/state/brevimo"
{
  printf '{"time": "2026-12-17T08:15:42Z", "source": "window", "address": "http://example.org/blog/2026/12/winter-release-notes", "links": ['
  printf '{"service": 1, "link": "http://127.0.0.1:18081/k3Pq01", "name": "1"}, '
  printf '{"service": 2, "link": "http://127.0.0.1:18082/Wd7x02", "name": "2"}], "failures": []}\n'
  printf '{"time": "2026-12-18T02:40:09Z", "source": "cli", "address": "http://example.com/docs/getting-started?lang=zh", "links": ['
  printf '{"service": 1, "link": "http://127.0.0.1:18081/Ab12c1", "name": "1"}, '
  printf '{"service": 3, "link": "http://127.0.0.1:18083/ZZp3q3", "name": "3"}, '
  printf '{"service": 4, "link": "http://127.0.0.1:18084/m0Nk04", "name": "4"}], "failures": []}\n'
} >"$config/state/brevimo/history.jsonl"
# In Chinese, as the window itself: the menus' standard items come from Qt's translations.
XDG_CONFIG_HOME="$config" XDG_STATE_HOME="$config/state" QT_QPA_PLATFORM=xcb LC_MESSAGES=zh_CN.UTF-8 LANGUAGE= \
  xvfb-run -a -s "-screen 0 1024x768x24" "$driver" --screenshot "$out"
ls -l "$out"/main-page.png "$out"/about-page.png "$out"/output-menu.png "$out"/qr-window.png \
  "$out"/history-window.png
