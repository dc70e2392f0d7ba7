#!/usr/bin/env bash
# The run command: builds the agent and shows what it does on this machine.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux --target vorn-agent
agent=build/linux/src/agent/vorn-agent
echo "\$ vorn-agent version"
"$agent" version
