#!/usr/bin/env bash
# Runs the readers' fuzzers of a fuzz build (build.sh test calls it):
#   tests/fuzz/run_fuzzers.sh <fuzz build dir> [seconds per fuzzer, default 25]
#
# Each fuzzer first reads every regression input (tests/data/crafted/) and
# every seed once, then fuzzes for the given time from its seeds (its
# tests/fuzz/seeds/ folder, the matching data/ folder and the regression
# inputs) and the corpus it keeps in <build>/fuzz/corpus/<fuzzer>.
#
# A crash (a sanitizer report, a deadly signal, an uncaught exception) fails
# the stage. Running out of the memory limit or the time limit for one input
# is shown as a warning and does not fail it. Either way the input is saved
# under <build>/fuzz/artifacts/<fuzzer>/ and the log is <build>/fuzz/<fuzzer>.log.
set -uo pipefail

build=$(cd "$1" && pwd)
seconds=${2:-25}
root=$(cd "$(dirname "$0")/../.." && pwd)
out="$build/fuzz"
crafted="$root/tests/data/crafted"
seeds="$root/tests/fuzz/seeds"
mkdir -p "$out"

# fuzzer name, then its seed folders.
FUZZERS=(
  "crystal_text_fuzz|$seeds/crystal_text|$root/data/Crystal"
  "coordinate_fuzz|$seeds/coordinate"
  "space_group_fuzz|$seeds/space_group|$root/data/Spg"
  "bmp_fuzz|$seeds/bmp"
  "profile_fuzz|$seeds/profile"
  "image_import_fuzz|$seeds/image_import|$seeds/bmp"
  "ct_loader_fuzz|$seeds/ct_loader"
)
LIMITS=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=20)

crashes=()
warnings=()

# Classifies a finished run: 0 clean, 1 crash, 2 memory or time limit.
classify() {
  local rc=$1 log=$2
  if [ "$rc" -eq 0 ]; then return 0; fi
  if grep -q -e "ERROR: libFuzzer: out-of-memory" -e "ERROR: libFuzzer: timeout" "$log"; then return 2; fi
  return 1
}

report() {
  local name=$1 what=$2 log=$3 kind=$4
  local artifact
  artifact=$(grep -o "Test unit written to [^ ]*" "$log" | tail -1 | sed 's/Test unit written to //')
  echo "---- $name: $what ($kind); log $log${artifact:+, input $artifact}"
  grep -m1 -A12 -e "ERROR: " -e "runtime error:" "$log" | head -20
  if [ "$kind" = crash ]; then
    crashes+=("$name ($what)${artifact:+: $artifact}")
  else
    warnings+=("$name ($what, $kind)${artifact:+: $artifact}")
  fi
}

for entry in "${FUZZERS[@]}"; do
  IFS='|' read -r -a parts <<< "$entry"
  name=${parts[0]}
  dirs=("${parts[@]:1}")
  exe="$build/bin/$name"
  if [ ! -x "$exe" ]; then
    echo "---- $name: not built" >&2
    crashes+=("$name (not built)")
    continue
  fi
  artifacts="$out/artifacts/$name/"
  corpus="$out/corpus/$name"
  mkdir -p "$artifacts" "$corpus"

  # 1. Every regression input and seed once.
  mapfile -t inputs < <(find "$crafted" "${dirs[@]}" -type f ! -name 'README*' 2>/dev/null | sort)
  if [ ${#inputs[@]} -gt 0 ]; then
    log="$out/$name.regression.log"
    "$exe" "${LIMITS[@]}" -artifact_prefix="$artifacts" "${inputs[@]}" > "$log" 2>&1
    classify $? "$log"
    case $? in
      1) report "$name" "regression inputs" "$log" crash ;;
      2) report "$name" "regression inputs" "$log" limit ;;
    esac
  fi

  # 2. Fuzzing for the given time.
  seedDirs=()
  for d in "${dirs[@]}" "$crafted"; do [ -d "$d" ] && seedDirs+=("$d"); done
  log="$out/$name.log"
  echo "fuzzing $name for ${seconds} s"
  "$exe" "$corpus" "${seedDirs[@]}" "${LIMITS[@]}" -max_total_time="$seconds" -max_len=8192 \
    -artifact_prefix="$artifacts" -print_final_stats=1 > "$log" 2>&1
  classify $? "$log"
  case $? in
    0) grep -m1 "stat::number_of_executed_units" "$log" | sed "s/^/  $name: /" ;;
    1) report "$name" "fuzzing" "$log" crash ;;
    2) report "$name" "fuzzing" "$log" limit ;;
  esac
done

if [ ${#warnings[@]} -gt 0 ]; then
  echo "==== fuzz warnings (an input ran out of memory or time; not a failure of this stage):"
  printf '  %s\n' "${warnings[@]}"
fi
if [ ${#crashes[@]} -gt 0 ]; then
  echo "==== fuzz FAILURES (crashes):"
  printf '  %s\n' "${crashes[@]}"
  exit 1
fi
echo "==== fuzzers: no crash"
