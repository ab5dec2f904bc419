# Helpers of the window tests: a private display and session bus, a fresh home for the program,
# waiting for its window and for a drawn chat home, screenshots and pixel checks. Sourced; every
# wait is generous and polls.

window_tests=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# run_on_private_display <script> <args>...: runs the test script again on a display server and a
# session bus of its own, so nothing the program starts on a bus outlives the test, and ends with
# its status. The inner run finds PAVLUNE_WINDOW_TEST_INNER set and its scratch folder (removed
# afterwards) in PAVLUNE_WINDOW_TEST_SCRATCH.
run_on_private_display() {
  export PAVLUNE_WINDOW_TEST_INNER=1
  local scratch
  scratch=$(mktemp -d)
  mkdir -m 0700 "$scratch/run"
  # The bus and the portal need a runtime folder of their own, before the bus starts.
  export XDG_RUNTIME_DIR="$scratch/run" PAVLUNE_WINDOW_TEST_SCRATCH="$scratch"
  # The document portal's mount in the runtime folder may outlive the bus for a moment.
  trap "kill \${display_server:-} 2>/dev/null || true; fusermount -uz '$scratch/run/doc' 2>/dev/null || true; rm -rf '$scratch' 2>/dev/null || true" EXIT
  start_display_server "$scratch"
  dbus-run-session -- bash "$@"
  exit $?
}

# start_display_server <folder>: starts Xvfb on a display of its own and sets DISPLAY, XAUTHORITY
# and `display_server`. Servers on one number share the files named after it: the keymap each
# compiles into a folder of the machine (one unlinking it under another ends that one with "Failed
# to activate virtual core keyboard") and the socket in /tmp/.X11-unix (one re-made at a reset
# leaves the next client unanswered). -displayfd skips only the numbers taken in the server's own
# network namespace and locks none, so every isolated run took :0. Here the server locks the
# number it is given (/tmp/.X<n>-lock, honoured by every server given one; on a taken number it
# exits and another is tried), the numbers lie far above those of servers counting from 0, and it
# listens only on its abstract socket, private to this network namespace.
start_display_server() {
  local folder=$1 cookie number
  cookie=$(mcookie)
  export XAUTHORITY="$folder/Xauthority"
  : >"$XAUTHORITY"
  # The server signals once clients can connect and again after each reset: the trap stays.
  trap 'display_ready=1' USR1
  for _ in $(seq 1 20); do
    number=$((1000 + RANDOM % 30000))
    xauth -q -f "$XAUTHORITY" add ":$number" . "$cookie"
    if serve_display "$number" "$folder"; then
      export DISPLAY=":$number"
      return 0
    fi
  done
  echo "the display server did not start"
  cat "$folder/xvfb.log"
  exit 1
}

# serve_display <number> <folder>: starts Xvfb on :<number> (`display_server`) and tells whether it
# became ready within a minute; started with SIGUSR1 ignored, it sends that signal to this shell
# when it is. One that did not is ended.
serve_display() {
  display_ready=""
  (
    trap '' USR1
    exec Xvfb ":$1" -screen 0 1280x800x24 -nolisten tcp -nolisten unix -auth "$XAUTHORITY"
  ) >"$2/xvfb.log" 2>&1 &
  display_server=$!
  for _ in $(seq 1 600); do
    [ -z "$display_ready" ] || return 0
    kill -0 "$display_server" 2>/dev/null || break
    sleep 0.1
  done
  kill "$display_server" 2>/dev/null || true
  wait "$display_server" || true
  return 1
}

# begin_window_test <script> <args>...: the start every window test shares. Outside the private
# display it runs <script> again there (run_on_private_display) and ends with that run's status.
# Inside, it sets `scratch`, gives the program a fresh home there, the real platform plug-in and the
# software renderer, and at the end of the test ends the program (`pid`) and every process handed to
# stop_at_exit, keeping the test's own exit status.
begin_window_test() {
  if [ -z "${PAVLUNE_WINDOW_TEST_INNER:-}" ]; then
    run_on_private_display "$@"
  fi
  scratch=$PAVLUNE_WINDOW_TEST_SCRATCH
  pid=""
  stopped_at_exit=()
  trap stop_started EXIT
  fresh_home "$scratch"
  unset QT_QPA_PLATFORM
  export QT_QUICK_BACKEND=software
}

# stop_at_exit <pid>: a process the test started besides the program, ended with it.
stop_at_exit() {
  stopped_at_exit+=("$1")
}

# A process ended by its signal is no failure of the test.
stop_started() {
  local status=$? started
  for started in "$pid" "${stopped_at_exit[@]}"; do
    [ -n "$started" ] || continue
    kill "$started" 2>/dev/null || true
    wait "$started" 2>/dev/null || true
  done
  exit "$status"
}

# fail <message>: ends the test with the message and the end of the program's log.
fail() {
  echo "$1"
  tail -n 40 "$scratch/pavlune.log" 2>/dev/null
  exit 1
}

# start_program: starts the program (`program`), its output added to $scratch/pavlune.log, and sets
# `pid` and, once it is mapped, `window`; no window fails the test.
start_program() {
  "$program" >>"$scratch/pavlune.log" 2>&1 &
  pid=$!
  window=$(wait_for_window "$pid") || fail "no window"
}

# alive: whether the program still runs; a screenshot of the window of one that ended waits forever.
alive() {
  kill -0 "$pid" 2>/dev/null || {
    echo "the program ended" >&2
    return 1
  }
}

# key <keys>...: key presses sent through the X server to the program's window.
key() {
  xdotool key --window "$window" "$@"
}

# tab_to <role> <name> [steps] [key]: Tab (or <key>, shift+Tab to go back) from the focused control
# until <role> <name> has the focus, at most <steps> steps. Each step waits for the focus to move, so
# a slow frame cannot skip a control; controls below a list's fold are reached the way a user
# reaches them, whatever comes before.
tab_to() {
  local want="$1"$'\t'"$2" steps=${3:-60} press=${4:-Tab} before now
  now=$(atspi focused)
  for ((step = 0; step < steps; step++)); do
    [ "$now" = "$want" ] && return 0
    before=$now
    key "$press"
    for _ in $(seq 1 50); do
      now=$(atspi focused)
      [ "$now" != "$before" ] && break
      sleep 0.1
    done
  done
  [ "$now" = "$want" ]
}

# fresh_home <dir>: the folders a started program writes into, all inside <dir>, and preferences
# that point every outside address of the program at a closed loopback port
# (tests/support/loopback_addresses.conf); a test with a loopback peer points one at it by
# set_preference.
fresh_home() {
  local dir=$1
  mkdir -p "$dir/home/Documents" "$dir/run"
  chmod 700 "$dir/run"
  export HOME="$dir/home" XDG_DOCUMENTS_DIR="$dir/home/Documents" XDG_RUNTIME_DIR="$dir/run"
  export XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" XDG_DATA_HOME="$dir/home/.local/share"
  # The program has no organisation name, so Qt files its settings under this one.
  preferences="$XDG_CONFIG_HOME/Unknown Organization/pavlune.conf"
  mkdir -p "$(dirname "$preferences")"
  cp "$window_tests/../support/loopback_addresses.conf" "$preferences"
}

# set_preference <key> <value>: one preference of the fresh home changed, before the program starts.
set_preference() {
  local rest
  rest=$(grep -v "^$1=" "$preferences")
  printf '%s\n%s=%s\n' "$rest" "$1" "$2" >"$preferences"
}

# wait_for_window <pid>: prints the program's top-level window id once it is mapped.
wait_for_window() {
  local pid=$1 id
  for _ in $(seq 1 120); do
    id=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | tail -n 1)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.5
  done
  return 1
}

# pixel <png> <x> <y>: the pixel's colour as six hexadecimal digits.
pixel() {
  convert "$1" -format "%[hex:u.p{$2,$3}]" info: | cut -c1-6 | tr 'a-f' 'A-F'
}

# colours <png>: how many colours the picture has (a blank frame has very few).
colours() {
  convert "$1" -format "%k" info:
}

# wait_for_pixel <window> <png> <x> <y> <RRGGBB>: screenshots until the pixel has that colour.
wait_for_pixel() {
  local window=$1 png=$2 x=$3 y=$4 want=$5
  for _ in $(seq 1 120); do
    alive || return 1
    import -window "$window" "$png" 2>/dev/null
    if [ -f "$png" ] && [ "$(pixel "$png" "$x" "$y")" = "$want" ]; then
      return 0
    fi
    sleep 0.5
  done
  echo "pixel ($x, $y) of $png is $(pixel "$png" "$x" "$y"), not $want" >&2
  return 1
}

# wait_for_drawn_home <window> <png>: screenshots until the chat home is drawn: the light page
# colour in the corner and the greeting, prompts and buttons giving the frame many colours.
wait_for_drawn_home() {
  local window=$1 png=$2
  for _ in $(seq 1 120); do
    alive || return 1
    import -window "$window" "$png" 2>/dev/null
    if [ -f "$png" ] && [ "$(colours "$png")" -gt 40 ]; then
      return 0
    fi
    sleep 0.5
  done
  echo "the chat home was not drawn: $(colours "$png") colours" >&2
  return 1
}

# The accessibility tree: a program started after use_accessibility exposes its controls on the
# session's accessibility bus, and `atspi <command> ...` (tests/window/atspi_driver.py, see its
# usage) finds them by role and accessible name, presses them, types into them and reads the focus.
atspi_driver="$window_tests/atspi_driver.py"
use_accessibility() {
  export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 NO_AT_BRIDGE=0
}
atspi() {
  /usr/bin/python3 "$atspi_driver" "$@"
}

# The steps a page test takes by keys, once `window` is set (start_program).

# type_text <text>: typed through the X server into the focused control. Its characters that the
# keyboard map lacks are bound to keycodes first (tests/window/map_keys.py), as a busy program loses
# the ones xdotool binds for a single press.
type_text() {
  /usr/bin/python3 "$(dirname "$atspi_driver")/map_keys.py" "$1" || fail "no keycodes for \"$1\""
  xdotool type --window "$window" --delay 30 "$1"
}

# focus_and_press <role> <name> [key]: the control gets the focus, then Return (or <key>) presses it.
focus_and_press() {
  atspi focus "$1" "$2" || fail "no $1 \"$2\""
  atspi wait-focus "$1" "$2" || fail "\"$2\" did not take the focus"
  key "${3:-Return}"
}

# open_entry <label>: the drawer opened by its button and Tab walked to the entry <label>, pressed.
open_entry() {
  atspi --timeout 60 focus "push button" "打开侧边栏" || fail "no menu button"
  atspi wait-focus "push button" "打开侧边栏" || fail "the menu button did not take the focus"
  key Return
  atspi wait "dialog" "侧边栏" || fail "the drawer did not open"
  tab_to "push button" "$1" 80 || fail "Tab did not reach the entry $1"
  key Return
}

# close_page <heading>: the page opened from the drawer closed by Escape, then the drawer behind it.
close_page() {
  key Escape
  atspi gone "heading" "$1" || fail "Escape did not close $1"
  key Escape
  atspi gone "dialog" "侧边栏" || fail "Escape did not close the drawer"
}

# photograph <name>: a screenshot of the window that is not blank (kept in PAVLUNE_WINDOW_SHOTS).
photograph() {
  local shot="$scratch/$1.png"
  import -window "$window" "$shot"
  [ -z "${PAVLUNE_WINDOW_SHOTS:-}" ] || cp "$shot" "$PAVLUNE_WINDOW_SHOTS/"
  [ "$(colours "$shot")" -gt 8 ] || fail "the page $1 is blank ($(colours "$shot") colours)"
}

# no_qml_warnings: fails the test when the program's log holds a QML warning.
no_qml_warnings() {
  if grep -E "qrc:/|file:/.*\.qml" "$scratch/pavlune.log"; then
    fail "QML warnings while the pages were used"
  fi
}

# reserve_port <variable>: sets <variable> to a loopback port nothing listens on, reserved for this
# shell and what it starts as the C++ tests' freePort() reserves theirs: below the kernel's
# ephemeral range, under a lock file in the folder every test process of the run shares. The lock's
# descriptor stays open until the shell and its children end.
reserve_port() {
  # The locals' names cannot be the caller's variable, which printf -v would set in their place.
  local reserve_folder=${PAVLUNE_TEST_PORTS:-${TMPDIR:-/tmp}/pavlune-test-ports-$(id -u)}
  local reserve_first=20000 reserve_count=12768 reserve_start reserve_step reserve_candidate reserve_lock
  mkdir -p "$reserve_folder"
  reserve_start=$(( (RANDOM * 32768 + RANDOM) % reserve_count ))
  for ((reserve_step = 0; reserve_step < reserve_count; reserve_step++)); do
    reserve_candidate=$(( reserve_first + (reserve_start + reserve_step) % reserve_count ))
    exec {reserve_lock}>"$reserve_folder/$reserve_candidate"
    if flock -n "$reserve_lock" && ! (: <"/dev/tcp/127.0.0.1/$reserve_candidate") 2>/dev/null; then
      printf -v "$1" '%s' "$reserve_candidate"
      return 0
    fi
    exec {reserve_lock}>&-
  done
  fail "no free loopback port"
}
