#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree as the README says
# (dpkg-buildpackage -b -us -uc), checks it with lintian, unpacks it into a
# temporary root and runs the unpacked command there, then installs it with
# dpkg, sends the installed command one request in a private desktop and
# removes it again.
#   package-test.sh SOURCE_ROOT
# Exits 77 (skipped) where Debian's packaging tools are missing.
set -euo pipefail
source_root=$1
trap 'echo "package: failed at line $LINENO: $BASH_COMMAND"' ERR

for tool in dpkg-buildpackage dh lintian dpkg-deb git strings; do
  if ! command -v "$tool" >/dev/null; then
    echo "package: cannot build: $tool is missing (scripts/setup installs it)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sources alone (what git tracks or would track), since the package is
# built in a copy whose parent folder receives the .deb.
mkdir "$work/source"
git -C "$source_root" ls-files -z --cached --others --exclude-standard |
  tar -C "$source_root" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$work/source" -xf -

# The command as the README writes it. Only the number of jobs comes from
# outside; whatever else a caller's DEB_BUILD_OPTIONS says (nocheck) is not
# passed on, so the package's own check runs as it does for a user.
jobs=${BRIDGE_BUILD_JOBS:-$(nproc)}
if ! (cd "$work/source" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1); then
  tail -n 60 "$work/build.log"
  echo "package: dpkg-buildpackage -b -us -uc failed"
  exit 1
fi
deb=$(echo "$work"/a11y-bridge_*.deb)
echo "package: built $(basename "$deb")"

fail() {
  echo "package: $*"
  exit 1
}

lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian reports errors"

dpkg-deb -x "$deb" "$work/root"
root=$work/root
for file in usr/bin/a11y-bridge usr/bin/bridge-filter usr/libexec/a11y-bridge/bridge-linux \
  usr/libexec/a11y-bridge/bridge-wayland usr/libexec/a11y-bridge/bridge-kde \
  usr/libexec/a11y-bridge/bridge-linux-panels.so usr/share/applications/a11y-bridge-kde.desktop \
  usr/share/man/man1/a11y-bridge.1.gz usr/share/man/man1/bridge-filter.1.gz \
  usr/share/doc/a11y-bridge/protocol.md usr/share/doc/a11y-bridge/hosts.md \
  usr/share/doc/a11y-bridge/protocol.schema.json; do
  [ -e "$root/$file" ] || [ -e "$root/$file.gz" ] || fail "$file is not in the package"
done
# KWin offers fake input to the installed bridge-kde by this file's exact path.
grep -qx "Exec=/usr/libexec/a11y-bridge/bridge-kde" "$root/usr/share/applications/a11y-bridge-kde.desktop" ||
  fail "the KDE desktop file names no installed bridge-kde: $(grep Exec "$root/usr/share/applications/a11y-bridge-kde.desktop")"
# The libraries of the Linux backend come as the package's dependencies.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libatspi2.0-0 libx11-6 libxtst6 libgtk-3-0 libwayland-client0; do
  grep -q "$library" <<<"$depends" || fail "$library is not among the dependencies: $depends"
done

# No path of the folder it was built in is left in what it installs.
for file in usr/bin/a11y-bridge usr/bin/bridge-filter usr/libexec/a11y-bridge/bridge-linux \
  usr/libexec/a11y-bridge/bridge-wayland usr/libexec/a11y-bridge/bridge-kde \
  usr/libexec/a11y-bridge/bridge-linux-panels.so; do
  ! strings "$root/$file" | grep -q "$work" || fail "$file holds the build folder's path: $(strings "$root/$file" | grep "$work" | head -n 1)"
done

# The unpacked command, outside any desktop session: --version answers, and a
# request gets the one line that says no bridge can serve the session, and
# its own status.
version=$(cd "$work/source" && dpkg-parsechangelog -S Version)
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK "$@"; }
said=$(run "$root/usr/bin/a11y-bridge" --version) || fail "--version failed"
[ "$said" = "a11y-bridge $version" ] || fail "--version says \"$said\", the package is $version"
status=0
answer=$(echo '{"action":"permissions"}' | run "$root/usr/bin/a11y-bridge" 2>"$work/errors") || status=$?
[ "$status" = 69 ] && [ -z "$answer" ] || fail "without a session: status $status, answer \"$answer\""
grep -qx "a11y-bridge: no bridge can serve this session: neither WAYLAND_DISPLAY nor DISPLAY is set" "$work/errors" ||
  fail "without a session it says: $(cat "$work/errors")"
said=$("$root/usr/bin/bridge-filter" --version) || fail "bridge-filter --version failed"
[ "$said" = "bridge-filter $version" ] || fail "bridge-filter --version says \"$said\""

# Installed on this system with dpkg, a request in a private desktop, and the
# removal, which leaves nothing of it behind. A system that has the package
# already, or a user who cannot install, is left alone.
if [ "$(id -u)" != 0 ]; then
  echo "package: built and checked unpacked; not installed: installing needs root"
  exit 77
fi
if dpkg-query -W -f '${Status}' a11y-bridge 2>/dev/null | grep -q installed; then
  echo "package: built and checked unpacked; not installed: a11y-bridge is installed on this system already"
  exit 77
fi
dpkg -i "$deb" >"$work/install.log" 2>&1 || { cat "$work/install.log"; dpkg -r a11y-bridge >/dev/null 2>&1; fail "dpkg -i failed"; }
trap 'dpkg -r a11y-bridge >/dev/null 2>&1; rm -rf "$work"' EXIT
answer=$(bash "$source_root/scripts/desktop" run -- sh -c 'echo "{\"action\":\"permissions\"}" | /usr/bin/a11y-bridge' \
  2>"$work/errors") || fail "the installed command failed in the private desktop: $(tail -n 5 "$work/errors")"
[ "$answer" = '{"accessibility":true}' ] || fail "in the private desktop permissions answered \"$answer\": $(tail -n 5 "$work/errors")"
grep -q "^a11y-bridge: an X11 session (DISPLAY=.*): the X11 bridge$" "$work/errors" || fail "no word of its choice: $(cat "$work/errors")"
dpkg -L a11y-bridge >"$work/files"
dpkg -r a11y-bridge >"$work/remove.log" 2>&1 || { cat "$work/remove.log"; fail "dpkg -r failed"; }
trap 'rm -rf "$work"' EXIT
left=
while IFS= read -r path; do
  if [ -f "$path" ] || [ -L "$path" ]; then left="$left $path"; fi
done <"$work/files"
[ -z "$left" ] || fail "removal left:$left"
for path in /usr/bin/a11y-bridge /usr/bin/bridge-filter /usr/libexec/a11y-bridge /usr/share/doc/a11y-bridge; do
  [ ! -e "$path" ] || fail "removal left $path"
done
echo "package: a11y-bridge $version built with dpkg-buildpackage -b -us -uc, installed, answered $answer in a private desktop, removed"
