#!/usr/bin/env bash
# Installs the npm packages of the document validators (package.json, package-lock.json) into
# DEST/node_modules, from the lock file, only when DEST does not hold this lock's install
# yet. Run by the tests; node finds the packages through NODE_PATH=DEST/node_modules.
#   install.sh DEST
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
dest="$1"
mkdir -p "$dest"
if [ -d "$dest/node_modules/swagger-tools" ] && cmp -s "$here/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
# one installer at a time (test processes may start together)
exec 9>"$dest/.install.lock"
flock 9
if [ -d "$dest/node_modules/swagger-tools" ] && cmp -s "$here/package-lock.json" "$dest/package-lock.json"; then
  exit 0
fi
cp "$here/package.json" "$here/package-lock.json" "$dest/"
cd "$dest"
npm ci --no-audit --no-fund --loglevel=error >&2
