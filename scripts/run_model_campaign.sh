#!/bin/sh
# Runs the driver-against-model campaign (random sequences, then random
# sequences with power cuts, on a main/backup and a single-area store) for
# SECONDS per layout and kind, and prints sequences, operations, cuts,
# reboots and failures with their replay ids.
#   scripts/run_model_campaign.sh SECONDS [FIRST_SEED]
set -eu
seconds=${1:?usage: run_model_campaign.sh SECONDS [FIRST_SEED]}
seed=${2:-$(date +%s)}
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j 6 --target model_test >/dev/null
echo "first seed $seed, $seconds s per layout and kind"
NVAR_MODEL_SECONDS=$seconds NVAR_MODEL_SEED=$seed build/tests/model_test |
  grep -E '^\[model\]|layout, seed|replay id|shrunk run|^\[  (PASSED|FAILED)'
