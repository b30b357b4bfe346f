#!/usr/bin/env bash
# Runs the README's install commands as written, in a copy of the source
# tree, with DESTDIR on the last so that nothing lands on this system; then
# checks where each file went and runs the installed command from there.
#   install-test.sh SOURCE_ROOT
set -euo pipefail
source_root=$1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "install: $*"
  exit 1
}

mkdir "$work/source"
git -C "$source_root" ls-files -z --cached --others --exclude-standard |
  tar -C "$source_root" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$work/source" -xf -

# The first sh block of the README's "Installing" section.
commands=$(awk '/^## Installing/ { section = 1 } section && /^```sh$/ { block = 1; next }
  block && /^```$/ { exit } block { print }' "$work/source/README.md")
[ -n "$commands" ] || fail "the README has no install commands"
root=$work/root
export CMAKE_BUILD_PARALLEL_LEVEL=${BRIDGE_BUILD_JOBS:-$(nproc)}
while IFS= read -r command; do
  case "$command" in
    "cmake --install "*) command="DESTDIR=$root $command" ;;
  esac
  echo "install: $command"
  (cd "$work/source" && eval "$command") >"$work/log" 2>&1 || { tail -n 40 "$work/log"; fail "failed: $command"; }
done <<<"$commands"

prefix=$root/usr/local
for file in bin/a11y-bridge bin/bridge-filter libexec/a11y-bridge/bridge-linux libexec/a11y-bridge/bridge-linux-panels.so \
  share/man/man1/a11y-bridge.1 share/man/man1/bridge-filter.1 share/doc/a11y-bridge/hosts.md \
  share/doc/a11y-bridge/protocol.schema.json; do
  [ -e "$prefix/$file" ] || fail "$file is not under /usr/local"
done
for file in bin/a11y-bridge libexec/a11y-bridge/bridge-linux libexec/a11y-bridge/bridge-linux-panels.so; do
  ! strings "$prefix/$file" | grep -q "$work" || fail "$file holds the build folder's path"
done

# The installed command finds the bridges in its own tree; the one in the
# build tree finds those built beside it.
run() { env -u DISPLAY -u WAYLAND_DISPLAY -u SWAYSOCK "$@"; }
version=$(sed -n 's/^project(bridge VERSION \([0-9.]*\).*/\1/p' "$work/source/CMakeLists.txt")
for command in "$prefix/bin/a11y-bridge" "$work/source/build-install/main/a11y-bridge"; do
  said=$(run "$command" --version) || fail "$command --version failed"
  [ "$said" = "a11y-bridge $version" ] || fail "$command --version says \"$said\""
done
status=0
run "$prefix/bin/a11y-bridge" </dev/null 2>"$work/errors" || status=$?
[ "$status" = 69 ] || fail "without a session the installed command exits with $status: $(cat "$work/errors")"
echo "install: the README's commands installed a11y-bridge $version under DESTDIR/usr/local"
