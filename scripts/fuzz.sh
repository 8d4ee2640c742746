#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*.cpp) with clang into build-fuzz and runs
# each one in turn for a set time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# SECONDS defaults to 600; TARGET names a fuzz/<name>.cpp (default: all of them).
# Corpora and logs go to fuzz-out/<name>/ and fuzz-out/<name>.log; crash inputs
# land in fuzz-out/<name>/ as crash-*, leak-*, timeout-* files. A corpus is
# seeded from tests/data (whole files, or the metadata blocks exiftool pulls
# out of them) and from fuzz/seeds/<name>/, hand-made inputs for what the test
# files do not carry.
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

# exiftool -b writes a whole block: EXIF as its TIFF structure, XMP as its
# packet, IPTC as its records, Photoshop as its image resources.
blocks() {
  local dir=$1; shift
  for f in tests/data/*/*; do
    for tag in "$@"; do
      exiftool -q -q -b "-$tag" "$f" >"$dir/seed-$tag-$(basename "$f")" 2>/dev/null || true
    done
  done
  find "$dir" -name 'seed-*' -size 0 -delete
}

# Blocks the test files lack, written by exiftool into a copy of one of them:
# repeated IPTC records and a long caption, XMP lists and structures.
made_blocks() {
  local dir=$1 tmp
  tmp=$(mktemp -d)
  cp tests/data/pillow/hopper.jpg "$tmp/made.jpg"
  exiftool -q -q -overwrite_original -IPTC:Keywords=archive -IPTC:Keywords=scan \
    "-IPTC:Caption-Abstract=$(printf 'line %.0s' {1..400})" -IPTC:By-line=Quillet \
    -XMP-dc:Subject=archive -XMP-dc:Subject=scan -XMP-dc:Title=Folder \
    -XMP-iptcCore:CreatorContactInfoCiAdrCity=Bern "$tmp/made.jpg" || true
  for tag in IPTC Photoshop XMP; do
    exiftool -q -q -b "-$tag" "$tmp/made.jpg" >"$dir/seed-made-$tag" 2>/dev/null || true
  done
  rm -rf "$tmp"
  find "$dir" -name 'seed-*' -size 0 -delete
}

# Small pages in the newer compressions, as tiffcp writes them: strips and
# tiles, predictor, the LERC wrappings, lossless and lossy WebP, JBIG.
codec_pages() {
  local dir=$1 tmp
  tmp=$(mktemp -d)
  convert -size 24x12 gradient:red-blue -depth 8 "$tmp/rgb.tif" &&
    convert -size 24x12 gradient: -colorspace Gray -depth 16 "$tmp/gray16.tif" &&
    convert -size 24x12 pattern:checkerboard -type bilevel -depth 1 "$tmp/bw.tif" || { rm -rf "$tmp"; return 0; }
  local n=0
  while read -r src opts; do
    n=$((n + 1))
    # shellcheck disable=SC2086
    tiffcp $opts "$tmp/$src" "$dir/seed-codec-$n.tif" 2>/dev/null || true
  done <<'EOF'
rgb.tif -c lzma -r 4
gray16.tif -c lzma:2
rgb.tif -c zstd:2 -r 4
rgb.tif -c zstd -t -w 16 -l 16
rgb.tif -c webp -r 4
rgb.tif -c webp:p100 -t -w 16 -l 16
bw.tif -c jbig
rgb.tif -c lerc -r 4
gray16.tif -c lerc:s1
rgb.tif -c lerc:s2 -t -w 16 -l 16
EOF
  rm -rf "$tmp"
}

seed() {
  local t=$1 dir=fuzz-out/$1
  case $t in
    jpeg_*) cp -n tests/data/*/*.jpg "$dir"/ ;;
    tiff_read) cp -n tests/data/*/*.tif tests/data/*/*.tiff "$dir"/; codec_pages "$dir" ;;
    tiff_ifd)
      cp -n tests/data/*/*.tif tests/data/*/*.tiff "$dir"/
      blocks "$dir" EXIF
      python3 fuzz/seeds/exif_makernotes.py "$dir" ;;
    detect) cp -n tests/data/*/* "$dir"/ ;;
    exif_*) blocks "$dir" EXIF; python3 fuzz/seeds/exif_makernotes.py "$dir" ;;
    iptc) blocks "$dir" IPTC Photoshop; made_blocks "$dir" ;;
    xmp) blocks "$dir" XMP; made_blocks "$dir" ;;
  esac
  if [ -d "fuzz/seeds/$t" ]; then cp -n "fuzz/seeds/$t"/* "$dir"/; fi
}

mkdir -p fuzz-out
status=0
for t in "${targets[@]}"; do
  mkdir -p "fuzz-out/$t"
  seed "$t"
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
