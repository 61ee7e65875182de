#!/usr/bin/env bash
# Installs the built player under a prefix, and removes it again (`make install`, `make uninstall`).
#   scripts/install.sh install PREFIX BUILD_DIR
#   scripts/install.sh uninstall PREFIX
# install: the build tree's install rules (CMakeLists.txt: the player in bin/, its server library in lib/tavren/, its
# resources in share/tavren/resources/, the desktop entry and the icon) are staged first; the desktop entry's Exec
# becomes the installed program's absolute path (the entry then works whether PREFIX/bin is on the PATH or not), and
# the staged tree is copied into PREFIX. The manifest share/tavren/install-manifest lists every file put there and
# every folder made for them. The desktop database of PREFIX/share/applications is brought up to date
# (update-desktop-database writes the entry's media types to its mimeinfo.cache, where the desktops and xdg-mime look
# for the applications of a type), and the icon theme's cache when the prefix has one. An earlier installation in
# the same prefix is removed first.
# uninstall: removes the manifest's files, updates the desktop database again (or removes the cache when it was ours
# and the folder holds no other entry), then removes the folders the installation made, when they are empty.
# PREFIX/share must be one of the XDG data folders for the desktop to see the entry: the default ~/.local is.
set -euo pipefail

manifestPath=share/tavren/install-manifest
entryPath=share/applications/com.tavren.Tavren.desktop

die() {
  echo "install.sh: $*" >&2
  exit 1
}

# A manifest line names a path inside the prefix: relative, without "..", or the prefix itself (".").
checkedRelative() {
  [ "$1" != . ] || { printf '.'; return; }
  case "/$1/" in
    //* | */../* | */./* ) die "refusing the manifest entry '$1'" ;;
  esac
  printf '%s' "$1"
}

refreshDesktopDatabase() {
  local applications="$1/share/applications"
  [ -d "$applications" ] || return 0
  if command -v update-desktop-database >/dev/null; then
    update-desktop-database -q "$applications" || echo "install.sh: update-desktop-database failed on $applications" >&2
  else
    echo "install.sh: update-desktop-database is missing (Debian package desktop-file-utils):" \
         "the media types are not registered" >&2
  fi
}

refreshIconCache() {
  local theme="$1/share/icons/hicolor"
  if [ -f "$theme/icon-theme.cache" ] && command -v gtk-update-icon-cache >/dev/null; then
    gtk-update-icon-cache -q -t -f "$theme" || true
  fi
}

uninstall() {
  local prefix="$1"
  local manifest="$prefix/$manifestPath"
  [ -f "$manifest" ] || die "nothing of Tavren is installed in $prefix (no $manifest)"
  local kind rel ownCache=0
  local -a folders=()
  while IFS=' ' read -r kind rel; do
    [ -n "$kind" ] || continue
    rel=$(checkedRelative "$rel")
    case "$kind" in
      file) rm -f -- "$prefix/$rel" ;;
      folder) folders+=("$rel") ;;
      cache) ownCache=1 ;;
      *) die "unknown manifest entry '$kind $rel' in $manifest" ;;
    esac
  done < "$manifest"
  rm -f -- "$manifest"
  local applications="$prefix/share/applications"
  if compgen -G "$applications/*.desktop" >/dev/null; then
    refreshDesktopDatabase "$prefix"
  elif [ "$ownCache" = 1 ]; then
    rm -f -- "$applications/mimeinfo.cache"
  fi
  refreshIconCache "$prefix"
  # Deepest first; a folder that holds something else stays.
  local folder
  while IFS= read -r folder; do
    [ -n "$folder" ] || continue
    if [ "$folder" = . ]; then rmdir -- "$prefix" 2>/dev/null || true; else rmdir -- "$prefix/$folder" 2>/dev/null || true; fi
  done < <(printf '%s\n' "${folders[@]}" | sort -r)
  echo "Removed Tavren from $prefix"
}

install() {
  local prefix="$1" build="$2"
  [ -f "$build/cmake_install.cmake" ] || die "$build is not a configured build tree"
  if [ -f "$prefix/$manifestPath" ]; then uninstall "$prefix" >/dev/null; fi
  stage=$(mktemp -d)
  trap 'rm -rf "$stage"' EXIT
  DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null
  local root="$stage$prefix"
  [ -x "$root/bin/tavren" ] || die "the player was not installed from $build"

  # Exec names the installed program: quoted for the desktop entry's command line (\ " ` $ escaped), then escaped as
  # the entry's string values are (\ doubled), with % doubled.
  local program="$prefix/bin/tavren" quoted="" c i
  for ((i = 0; i < ${#program}; i++)); do
    c=${program:i:1}
    case "$c" in
      '\') quoted+='\\\\' ;;
      '"' | '`' | '$') quoted+="\\\\$c" ;;
      %) quoted+=%% ;;
      *) quoted+=$c ;;
    esac
  done
  local entry="$root/$entryPath" line found=0
  local rewritten="$stage/entry"
  while IFS= read -r line; do
    if [ "$line" = "Exec=tavren %U" ]; then
      line="Exec=\"$quoted\" %U"
      found=1
    fi
    printf '%s\n' "$line"
  done < "$entry" > "$rewritten"
  [ "$found" = 1 ] || die "the desktop entry has no 'Exec=tavren %U' line"
  cat "$rewritten" > "$entry"
  rm -f "$rewritten"

  # What is put where: every file, the folders that do not exist yet, and whether the desktop database is ours.
  local manifest="$root/$manifestPath" path rel
  mkdir -p "$(dirname "$manifest")"
  : > "$manifest.tmp"
  [ -d "$prefix" ] || echo "folder ." >> "$manifest.tmp"
  while IFS= read -r -d '' path; do
    rel=${path#"$root"/}
    [ -d "$prefix/$rel" ] || echo "folder $rel" >> "$manifest.tmp"
  done < <(find "$root" -mindepth 1 -type d -print0)
  while IFS= read -r -d '' path; do
    rel=${path#"$root"/}
    [ "$rel" = "$manifestPath.tmp" ] || echo "file $rel" >> "$manifest.tmp"
  done < <(find "$root" -mindepth 1 \( -type f -o -type l \) -print0)
  [ -e "$prefix/share/applications/mimeinfo.cache" ] || echo "cache share/applications/mimeinfo.cache" >> "$manifest.tmp"
  mv "$manifest.tmp" "$manifest"

  mkdir -p "$prefix"
  cp -a "$root/." "$prefix/"
  refreshDesktopDatabase "$prefix"
  refreshIconCache "$prefix"
  echo "Installed Tavren in $prefix: $program"
  case ":$PATH:" in
    *":$prefix/bin:"*) ;;
    *) echo "($prefix/bin is not on the PATH: start it as $program, or from the desktop's applications)" ;;
  esac
}

case "${1:-}" in
  install)
    [ $# -eq 3 ] || die "usage: install.sh install PREFIX BUILD_DIR"
    prefix=$(realpath -m -- "$2")
    build=$(realpath -- "$3")
    install "$prefix" "$build"
    ;;
  uninstall)
    [ $# -eq 2 ] || die "usage: install.sh uninstall PREFIX"
    uninstall "$(realpath -m -- "$2")"
    ;;
  *) die "usage: install.sh install PREFIX BUILD_DIR | uninstall PREFIX" ;;
esac
