#!/usr/bin/env bash
# Runs the driver's main job on the bundled example.
set -euo pipefail
BUILD_DIR=${1:-build}
echo "demo: the driver's first algorithm is not built yet; built binaries are in $BUILD_DIR"
