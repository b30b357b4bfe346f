#!/usr/bin/env bash
# Builds the Debian package from a copy of the source tree, checks it with
# lintian, unpacks it into a temporary root and runs the unpacked command
# there: --version, and one "permissions" request.
#   package-test.sh SOURCE_ROOT
# Exits 77 (skipped) where Debian's packaging tools are missing.
set -euo pipefail
source_root=$1

for tool in dpkg-buildpackage dh lintian dpkg-deb git; do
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

jobs=${BRIDGE_BUILD_JOBS:-$(nproc)}
if ! (cd "$work/source" && DEB_BUILD_OPTIONS="noautodbgsym nocheck parallel=$jobs" \
  dpkg-buildpackage -b -us -uc >"$work/build.log" 2>&1); then
  tail -n 60 "$work/build.log"
  echo "package: dpkg-buildpackage failed"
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
  usr/libexec/a11y-bridge/bridge-wayland usr/libexec/a11y-bridge/bridge-linux-panels.so \
  usr/share/man/man1/a11y-bridge.1.gz usr/share/man/man1/bridge-filter.1.gz \
  usr/share/doc/a11y-bridge/protocol.md usr/share/doc/a11y-bridge/hosts.md \
  usr/share/doc/a11y-bridge/protocol.schema.json; do
  [ -e "$root/$file" ] || [ -e "$root/$file.gz" ] || fail "$file is not in the package"
done
# The libraries of the Linux backend come as the package's dependencies.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libatspi2.0-0 libx11-6 libxtst6 libgtk-3-0 libwayland-client0; do
  grep -q "$library" <<<"$depends" || fail "$library is not among the dependencies: $depends"
done

# The unpacked command, outside any desktop session: it says which bridge it
# starts, and that bridge answers.
version=$(cd "$work/source" && dpkg-parsechangelog -S Version)
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_SESSION_TYPE "$@"; }
said=$(run "$root/usr/bin/a11y-bridge" --version 2>"$work/errors") || fail "--version failed"
[ "$said" = "a11y-bridge $version" ] || fail "--version says \"$said\", the package is $version"
grep -q "no desktop session.*the X11 bridge" "$work/errors" || fail "no word of the bridge it starts: $(cat "$work/errors")"
answer=$(echo '{"action":"permissions"}' | run "$root/usr/bin/a11y-bridge" 2>/dev/null) || fail "the request failed"
[[ "$answer" =~ ^\{\"accessibility\":(true|false)\}$ ]] || fail "permissions answered \"$answer\""
said=$("$root/usr/bin/bridge-filter" --version) || fail "bridge-filter --version failed"
[ "$said" = "bridge-filter $version" ] || fail "bridge-filter --version says \"$said\""
echo "package: the unpacked a11y-bridge $version answered $answer"
