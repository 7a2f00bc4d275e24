#!/usr/bin/env bash
# Installs the npm packages of a test peer (PKGDIR's package.json and package-lock.json)
# into DEST/node_modules from the lock file, once per lock: tests that start together wait
# for one installer, and a half-done install is never taken for a finished one (the copy
# of the lock beside node_modules is written only after npm succeeded).
#   npm_install.sh PKGDIR DEST
set -euo pipefail
pkg="$(cd "$1" && pwd)"
mkdir -p "$2"
dest="$(cd "$2" && pwd)"
done_mark="$dest/.installed-lock.json"
if cmp -s "$pkg/package-lock.json" "$done_mark"; then
  exit 0
fi
exec 9>"$dest/.install.lock"
flock 9
if cmp -s "$pkg/package-lock.json" "$done_mark"; then
  exit 0
fi
rm -f "$done_mark"
cp "$pkg/package.json" "$pkg/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error >&2
cp "$pkg/package-lock.json" "$done_mark"
