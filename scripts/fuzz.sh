#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang into build-fuzz and runs
# each one in turn for a set time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 600; TARGET names a fuzz/<name>.cpp (default: all of them).
# Corpora and logs go to fuzz-out/<name>/ and fuzz-out/<name>.log; crash inputs
# land in fuzz-out/<name>/ as crash-*, leak-*, timeout-* files.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-600}
shift || true
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
jobs=${FUZZ_BUILD_JOBS:-2}

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLET_FUZZ=ON -DQUILLET_TESTS=OFF >/dev/null
for t in "${targets[@]}"; do
  cmake --build build-fuzz -j"$jobs" --target "fuzz_$t"
done

mkdir -p fuzz-out
status=0
for t in "${targets[@]}"; do
  mkdir -p "fuzz-out/$t"
  exe=$(find build-fuzz -type f -name "fuzz_$t" -perm -u+x | head -n1)
  echo "== fuzz_$t for ${secs}s"
  if (cd "fuzz-out/$t" && "../../$exe" . -max_total_time="$secs" -rss_limit_mb=2048 -timeout=20 \
        -print_final_stats=1) >"fuzz-out/$t.log" 2>&1; then
    grep -E "^stat::number_of_executed_units|^Done" "fuzz-out/$t.log" || true
  else
    status=1
    echo "fuzz_$t FAILED, see fuzz-out/$t.log"
    grep -E "ERROR|SUMMARY|Test unit written" "fuzz-out/$t.log" | head -n5 || true
  fi
done
exit $status
