#!/usr/bin/env bash
# The demo install against a local publisher arrives with the install flow.
set -euo pipefail
echo "demo: the one-command demo install arrives with the install flow; nothing to run yet."
