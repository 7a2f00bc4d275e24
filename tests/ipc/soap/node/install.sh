#!/usr/bin/env bash
# Installs the npm packages of the SOAP test peer (package.json, package-lock.json beside
# this script) into DEST/node_modules; node finds them through NODE_PATH=DEST/node_modules.
#   install.sh DEST
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../../../support/npm_install.sh" "$here" "$1"
