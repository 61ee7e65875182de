#!/usr/bin/env bash
# `make install` and `make uninstall` (scripts/install.sh) into temporary prefixes, with a temporary home and XDG
# folders: the desktop entry passes desktop-file-validate, xdg-mime answers the installed player for its media types,
# the installed player starts from the prefix and reads its resources there (none from the source tree), and the
# uninstall leaves nothing behind but what was there before.
#   InstallTests.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source_dir=$(realpath "${1:?usage: InstallTests.sh SOURCE_DIR BUILD_DIR}")
build_dir=$(realpath "${2:?usage: InstallTests.sh SOURCE_DIR BUILD_DIR}")
installer="$source_dir/scripts/install.sh"
entry=share/applications/com.tavren.Tavren.desktop

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
expect_eq() {  # expect_eq WHAT EXPECTED ACTUAL
  [ "$2" = "$3" ] || fail "$1: expected [$2], got [$3]"
}
for program in desktop-file-validate update-desktop-database xdg-mime readelf ldd strace dbus-run-session dbus-send; do
  command -v "$program" >/dev/null || fail "$program is not installed (scripts/packages/shell.txt)"
done
[ "$failures" = 0 ] || exit 1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
export XDG_CONFIG_DIRS="$work/none" XDG_DATA_DIRS="$work/none" XDG_CURRENT_DESKTOP=""
mkdir -p "$HOME" "$XDG_CONFIG_HOME"
listing() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort); }

# 1. A fresh prefix (as `make install PREFIX=$(mktemp -d)`).
prefix="$work/prefix"
mkdir -p "$prefix"
export XDG_DATA_HOME="$prefix/share"
"$installer" install "$prefix" "$build_dir" > "$work/install.log" 2>&1 || fail "install: $(cat "$work/install.log")"
out=$(desktop-file-validate "$prefix/$entry" 2>&1) || fail "desktop-file-validate: $out"
expect_eq "Exec of the installed entry" "Exec=\"$prefix/bin/tavren\" %U" "$(grep '^Exec=' "$prefix/$entry")"
expect_eq "Icon of the installed entry" "Icon=com.tavren.Tavren" "$(grep '^Icon=' "$prefix/$entry")"
for size in 128x128 256x256; do
  [ -f "$prefix/share/icons/hicolor/$size/apps/com.tavren.Tavren.png" ] || fail "no $size icon"
done
for type in video/x-matroska video/mp4 application/x-subrip x-scheme-handler/tavrenpro; do
  expect_eq "xdg-mime query default $type" com.tavren.Tavren.desktop "$(xdg-mime query default "$type" 2>&1)"
done
# The server library is found beside the program, through a run path relative to it.
expect_eq "run path" "[\$ORIGIN/../lib/tavren]" "$(readelf -d "$prefix/bin/tavren" | sed -n 's/.*Library runpath: //p')"
libraries=$(ldd "$prefix/bin/tavren")
grep -q "libfarshore.so.* => $prefix/bin/../lib/tavren/libfarshore.so" <<< "$libraries" ||
  fail "libfarshore is not taken from the prefix: $(grep -E 'farshore|not found' <<< "$libraries")"

# The installed player starts (offscreen, silent, on a private session bus) until it publishes its media controls,
# then quits on SIGTERM; it read its string tables and Info.plist from the prefix and nothing from the source tree.
# (Its own data goes to a data folder outside the prefix.)
mkdir -m 700 "$work/runtime"
XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen TAVREN_AUDIO_OUTPUT=null \
  dbus-run-session -- bash -c '
    strace -f -qq -e trace=openat,open -o "$1" "$2" > "$3" 2>&1 &
    tracer=$!
    ready=0
    for ((i = 0; i < 600 && !ready; i++)); do
      reply=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.mpris.MediaPlayer2.tavren 2>/dev/null)
      if [[ $reply == *"boolean true"* ]]; then ready=1; else sleep 0.1; fi
    done
    player=$(ps --ppid "$tracer" -o pid= | tr -d " ")
    [ -n "$player" ] && kill -TERM "$player"
    wait "$tracer"
    status=$?
    [ "$ready" = 1 ] || { echo "the installed player did not publish its media controls within 60 s" >&2; exit 3; }
    exit "$status"' _ "$work/trace" "$prefix/bin/tavren" "$work/player.log"
status=$?
expect_eq "exit status of the installed player after SIGTERM" 0 "$status"
for resource in Info.plist en.lproj/MainMenu.strings en.lproj/Localizable.strings; do
  grep -q "\"$prefix/share/tavren/resources/$resource\"" "$work/trace" ||
    fail "the installed player did not read $resource from the prefix: $(tail -5 "$work/player.log")"
done
if grep -q "\"$source_dir/resources" "$work/trace"; then
  fail "the installed player read resources from the source tree: $(grep "$source_dir/resources" "$work/trace" | head -3)"
fi

# Installing again replaces the installation; the uninstall then removes every file and folder it made.
"$installer" install "$prefix" "$build_dir" > "$work/install.log" 2>&1 || fail "second install: $(cat "$work/install.log")"
"$installer" uninstall "$prefix" > "$work/uninstall.log" 2>&1 || fail "uninstall: $(cat "$work/uninstall.log")"
expect_eq "what the uninstall left in the prefix" "" "$(listing "$prefix")"
"$installer" uninstall "$prefix" > /dev/null 2>&1 && fail "a second uninstall succeeded with nothing installed"

# 2. A prefix that already holds another application's entry and desktop database, and a name that needs quoting in
#    the entry's command line.
prefix="$work/other prefix"
export XDG_DATA_HOME="$prefix/share"
mkdir -p "$prefix/share/applications" "$prefix/bin"
printf '[Desktop Entry]\nType=Application\nName=Other\nExec=/bin/true %%U\nMimeType=video/mp4;\n' \
  > "$prefix/share/applications/other.desktop"
update-desktop-database -q "$prefix/share/applications"
before=$(listing "$prefix")
cache_before=$(cat "$prefix/share/applications/mimeinfo.cache")
"$installer" install "$prefix" "$build_dir" > "$work/install.log" 2>&1 || fail "install: $(cat "$work/install.log")"
out=$(desktop-file-validate "$prefix/$entry" 2>&1) || fail "desktop-file-validate with a blank in the prefix: $out"
expect_eq "quoted Exec" "Exec=\"$prefix/bin/tavren\" %U" "$(grep '^Exec=' "$prefix/$entry")"
grep -q '^video/x-matroska=com.tavren.Tavren.desktop;' "$prefix/share/applications/mimeinfo.cache" ||
  fail "the media types are not in the desktop database: $(cat "$prefix/share/applications/mimeinfo.cache")"
"$installer" uninstall "$prefix" > "$work/uninstall.log" 2>&1 || fail "uninstall: $(cat "$work/uninstall.log")"
expect_eq "what the uninstall left in a used prefix" "$before" "$(listing "$prefix")"
expect_eq "the other entry's desktop database" "$cache_before" "$(cat "$prefix/share/applications/mimeinfo.cache")"

[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "install and uninstall: all checks passed"
