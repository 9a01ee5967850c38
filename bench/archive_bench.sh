#!/usr/bin/env bash
# Archive extraction against its peers: one generated zip archive (about 600 MB in about 200 entries, one of
# them 400 MiB of barely compressible bytes) unpacked by ExtractArchive (bench/archive_extraction_driver.cpp), by
# a minimal libarchive program (bench/archive_minimal_driver.c) and by `bsdtar -xf`, in rotating order, several
# rounds. Every run starts after `sync` with an empty destination and runs on one core. Reports wall time, CPU
# time and peak resident memory of each, and the ratios of the medians.
#
#     bench/archive_bench.sh [rounds, default 5] [--zip64]
#
# With --zip64 it also unpacks a sparse zip64 archive of a little over 4 GiB with ExtractArchive and reports
# how much the process's peak memory grew (the archive is sparse; its unpacked entry takes 4 GiB on disk).
# Builds the drivers in build/bench-archive (Release). Needs python3, bsdtar and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

rounds=${1:-5}
zip64=${2:-}
core=0

build=build/bench-archive
bench_build . "$build" archive_extraction_driver archive_minimal_driver
hv="$PWD/$build/bench/archive_extraction_driver"
minimal="$PWD/$build/bench/archive_minimal_driver"

bench_work_folder archive

# The archive and three unpacked copies of it, and room to spare; the zip64 check needs its 4 GiB entry on top.
needed_mib=$((600 * 4 + 1024))
[ "$zip64" = "--zip64" ] && needed_mib=$((needed_mib + 5 * 1024))
bench_need_space "$needed_mib"

python3 - "$work/in/bench.zip" <<'EOF'
import os, random, sys, zipfile
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
rng = random.Random(7)
words = b"sample velocity layer round robin legato release staccato pizzicato tremolo sustain ".split()
def text(size):
    out = bytearray()
    while len(out) < size:
        out += b" ".join(rng.choice(words) for _ in range(12)) + b"\n"
    return bytes(out[:size])
def barely_compressible(size):
    # Random bytes with a little text among them: deflate saves a few percent, as on recorded samples.
    out = bytearray()
    while len(out) < size:
        out += os.urandom(60 * 1024) + text(4 * 1024)
    return bytes(out[:size])
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as archive:
    with archive.open("Strings Library/Samples/long.wav", "w", force_zip64=True) as f:
        for _ in range(400):
            f.write(barely_compressible(1 << 20))
    for i in range(199):
        folder = "Strings Library/%s/" % ("Samples" if i % 3 else "Presets")
        size = rng.randrange(200 * 1024, 1800 * 1024)
        data = barely_compressible(size) if i % 3 else text(size)
        archive.writestr(folder + "part-%03d.bin" % i, data)
EOF
entries=$(python3 -c 'import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), sum(i.file_size for i in z.infolist()) >> 20)' "$work/in/bench.zip")
echo "archive: $(($(stat -c %s "$work/in/bench.zip") >> 20)) MiB, $entries MiB unpacked (entries, MiB)"

# One timed run into empty destinations.
run() {
  rm -rf "$work/in/bench" "$work/out-minimal" "$work/out-bsdtar"
  mkdir -p "$work/out-minimal" "$work/out-bsdtar"
  bench_timed "$1" "$core" "${@:2}"
}
run_hv() { run hv "$hv" "$work/in/bench.zip"; }
run_minimal() { run minimal "$minimal" "$work/in/bench.zip" "$work/out-minimal"; }
run_bsdtar() { run bsdtar bsdtar -xf "$work/in/bench.zip" -C "$work/out-bsdtar"; }

# Untimed first runs: the archive is in the page cache for every timed run, and all three give the same files.
run_minimal && cp -r "$work/out-minimal" "$work/expected"
run_bsdtar && diff -r "$work/expected" "$work/out-bsdtar" >/dev/null
run_hv && diff -r "$work/expected" "$work/in/bench" >/dev/null
rm -rf "$work/expected" "$work/results" "$work/driver.log"

bench_load before
order=(run_hv run_minimal run_bsdtar)
for round in $(seq "$rounds"); do
  for i in 0 1 2; do "${order[$(((round + i) % 3))]}"; done
done
bench_load after
rm -rf "$work/in/bench" "$work/out-minimal" "$work/out-bsdtar"

PYTHONPATH=bench python3 - "$work/results" "$work/driver.log" <<'EOF'
import re, sys
from bench_results import read_runs, median as median_of
runs = read_runs(sys.argv[1], ("hv", "minimal", "bsdtar"))
names = {"hv": "ExtractArchive", "minimal": "minimal libarchive", "bsdtar": "bsdtar -xf"}
print("each run: wall s / CPU s / peak RSS MiB")
for tool, name in names.items():
    print("  %-19s" % name + "  ".join("%.2f/%.2f/%.1f" % (w, c, p / 1024) for w, c, p in runs[tool]))
median = lambda tool, i: median_of(runs, tool, i)
for tool, name in names.items():
    print("median %-19s %.2f s wall, %.2f s CPU, %.1f MiB peak RSS" % (name, median(tool, 0), median(tool, 1), median(tool, 2) / 1024))
growth = [int(m.group(1)) for m in re.finditer(r"growth (-?\d+) KiB", open(sys.argv[2]).read())]
print("ExtractArchive / minimal wall: %.3f (goal <= 1.05)" % (median("hv", 0) / median("minimal", 0)))
print("ExtractArchive / bsdtar  wall: %.3f (goal <= 1.00)" % (median("hv", 0) / median("bsdtar", 0)))
print("ExtractArchive peak RSS %.1f MiB (goal <= 16); growth during the unpacking %.1f MiB at most"
      % (max(r[2] for r in runs["hv"]) / 1024, max(growth) / 1024))
EOF

if [ "$zip64" = "--zip64" ]; then
  big=$(( (4 << 30) + (1 << 20) + 5 ))
  python3 tests/installer/make_test_zip.py zip64 "$work/in/zip64.zip" "$big"
  echo "zip64 archive: $(($(stat -c %s "$work/in/zip64.zip") >> 20)) MiB ($(du -m "$work/in/zip64.zip" | cut -f1) MiB on disk)"
  sync
  /usr/bin/time -f "zip64: %e s wall, peak RSS %M KiB" taskset -c "$core" "$hv" "$work/in/zip64.zip"
  [ "$(stat -c %s "$work/in/zip64/big.bin")" = "$big" ] || { echo "zip64: big.bin has the wrong size" >&2; exit 1; }
fi
