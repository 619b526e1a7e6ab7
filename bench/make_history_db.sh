#!/bin/sh
# Makes the history files bench/history_bench.cpp reads (MsgDB.db of 1,000,000 chat messages among
# 200 partners and groupmsg.db of as many group messages among 200 groups, each as stored today in
# plain/ and after the access objects indexed it in indexed/), so that the benchmark run itself
# does not pay for them.
#   bench/make_history_db.sh [build folder] [data folder]
# The build folder defaults to build/, the data folder to history_bench_data beside the benchmark
# (where history_bench looks for it unless VELOTRIX_HISTORY_BENCH_DIR names another).
set -eu
build=${1:-build}
data=${2:-${VELOTRIX_HISTORY_BENCH_DIR:-$build/bench/history_bench_data}}
ninja -C "$build" history_bench
exec "$build/bench/history_bench" --make-db "$data"
