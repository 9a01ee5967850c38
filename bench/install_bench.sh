#!/usr/bin/env bash
# A whole installation against its peer: the 2 GiB "Orchestra Library.zip" of tools/bench_catalogue.json (about
# 200 incompressible entries, one of 400 MiB), served by tools/hv_test_server.py over HTTPS on 127.0.0.1,
# installed by the installer without a window (bench/install_driver.cpp: sign-in with BENCH-TICKET, then the
# installer thread downloads, unpacks, moves the library into place, writes the plug-in's configuration and
# deletes its downloads) and by `curl` + `bsdtar -xf` + `mv` run in sequence, alternating, several rounds. The
# clients run on one core and the server on another (taskset); every run starts after `sync` with an empty
# destination. Reports wall time, CPU time and memory of each, and the ratio of the medians. The installer also
# deletes the archive once unpacked, which the three commands do not: the peer's `rm` of its zip is timed on its
# own after each run and gives a second ratio (on a file system mounted with `discard` freeing 2 GiB that has
# reached the disk takes a noticeable part of a second).
#
#     bench/install_bench.sh [rounds, default 3]
#
# Our wall time is the installation's own, from the installer's start to its final state (the driver measures
# it; the sign-in before it is not timed). The peer's is the three commands' together. Our memory is the growth
# of the process's peak resident memory during the installation (VmHWM reset through /proc/self/clear_refs just
# before it, minus VmRSS then); the peer's is the largest peak of its three programs.
# Builds the driver in build/bench-install (Release). The server's folder is build/bench-install-server, where
# the 2 GiB zip is kept between runs (its first making takes about 15 s). Needs python3, openssl, curl, bsdtar,
# taskset and /usr/bin/time, and about 5 GiB free in /tmp (7 GiB when the zip is still to be made).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

rounds=${1:-3}
client_core=0
server_core=1
ticket=BENCH-TICKET

build=build/bench-install
bench_build . "$build" install_driver
driver="$PWD/$build/bench/install_driver"
server_folder="$PWD/build/bench-install-server"

bench_work_folder install

# One download and one unpacked copy at a time, and room to spare; the server's zip on top when it is missing.
needed_mib=$((2 * 2048 + 1024))
[ -f "$server_folder/files/Orchestra Library.zip" ] || needed_mib=$((needed_mib + 2048))
bench_need_space "$needed_mib"

# The server answers once it has written server.json; with a zip still to make that takes a while.
mkdir -p "$server_folder"
rm -f "$server_folder/server.json"
taskset -c "$server_core" python3 tools/hv_test_server.py --folder "$server_folder" \
  --config tools/bench_catalogue.json >/dev/null &
bench_server_pid=$!
for _ in $(seq 600); do
  [ -f "$server_folder/server.json" ] && break
  kill -0 "$bench_server_pid" 2>/dev/null || { echo "the server ended; see $server_folder/server.log" >&2; exit 1; }
  sleep 0.5
done
[ -f "$server_folder/server.json" ] || { echo "the server did not start within 5 minutes" >&2; exit 1; }
read -r port ca < <(python3 -c 'import json, sys; s = json.load(open(sys.argv[1])); print(s["port"], s["ca_file"])' \
  "$server_folder/server.json")
endpoint="https://127.0.0.1:$port/default/hv_download_link_server"

# The peer downloads what the sign-in offers, as the installer does.
read -r url file_name < <(curl -s --fail --cacert "$ca" -d "{\"ticket\": \"$ticket\", \"device\": 1}" "$endpoint" |
  python3 -c 'import json, sys; c = json.load(sys.stdin); assert len(c) == 1, c; print(c[0]["url"], c[0]["file_name"])')
stem=${file_name%.zip}
echo "$file_name: $(($(stat -c %s "$server_folder/files/$file_name") >> 20)) MiB from $url"

dest="$work/destination"
home="$work/home"
peer="$work/peer"

# Each timed run starts with empty folders.
fresh_run() {
  rm -rf "$dest" "$home" "$peer"
  mkdir -p "$dest" "$home" "$peer"
}
run_hv() {
  fresh_run
  bench_timed hv "$client_core" "$driver" "$home" "$endpoint" "$ca" "$ticket" "$dest"
  # The installer leaves nothing in Downloads: its run folder is gone.
  [ -d "$home/Downloads" ] && [ -z "$(ls -A "$home/Downloads")" ] ||
    { echo "the installer left files in Downloads" >&2; exit 1; }
}
run_peer() {
  fresh_run
  bench_timed peer "$client_core" sh -c '
    curl -s --fail --cacert "$1" -o "$2/$3.zip" "$4" &&
    mkdir "$2/$3" && bsdtar -xf "$2/$3.zip" -C "$2/$3" &&
    mv "$2/$3/$3" "$5/"' sh "$ca" "$peer" "$stem" "$url" "$dest"
  # The installer deletes the archive once unpacked; the peer's deletion is timed on its own, for a second ratio
  # (straight after, as the installer deletes it).
  /usr/bin/time -f "peer_rm %e %U %S %M" -a -o "$work/results" taskset -c "$client_core" rm "$peer/$stem.zip"
}
# Every file and folder of the installed library, with each file's size.
listing() { (cd "$dest" && find . -printf '%y %P %s\n' | sed 's/^d \(.*\) [0-9]*$/d \1/' | sort); }
check_listing() {
  listing | cmp -s - "$work/expected" || { echo "the files after $1 differ from the first run's" >&2; exit 1; }
}

# Untimed first runs: the served zip is in the page cache for every timed run, and both leave the same files.
run_peer
listing >"$work/expected"
largest=$(cd "$dest" && find . -type f -printf '%s %P\n' | sort -n | tail -1 | cut -d' ' -f2-)
expected_hash=$(sha256sum "$dest/$largest" | cut -d' ' -f1)
echo "peer: $(grep -c '^f' "$work/expected") files, $(grep -c '^d' "$work/expected") folders"
run_hv
check_listing "the installer"
[ "$(sha256sum "$dest/$largest" | cut -d' ' -f1)" = "$expected_hash" ] ||
  { echo "\"$largest\" differs between the installer and the peer" >&2; exit 1; }
echo "same files and sizes, and the same content of \"$largest\""
rm -f "$work/results" "$work/driver.log"

bench_load before
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    run_hv; check_listing "the installer"
    run_peer; check_listing "the peer"
  else
    run_peer; check_listing "the peer"
    run_hv; check_listing "the installer"
  fi
done
bench_load after
rm -rf "$dest" "$home" "$peer"

PYTHONPATH=bench python3 - "$work/results" "$work/driver.log" <<'EOF'
import re, sys
from bench_results import read_runs, median as median_of
runs = read_runs(sys.argv[1], ("hv", "peer", "peer_rm"))
log = open(sys.argv[2]).read()
installs = [(float(m.group(1)), int(m.group(2))) for m in re.finditer(r"installed in ([\d.]+) s;.* growth (-?\d+) KiB", log)]
assert len(installs) == len(runs["hv"]), log
# Our wall time is the installation's own, as the driver measured it; growth replaces the whole process's peak.
for run, (wall, growth) in zip(runs["hv"], installs):
    run[0], run[2] = wall, growth
print("each run: wall s / CPU s / memory MiB (ours: growth during the installation; peer: largest peak RSS)")
# The peer with its archive's deletion, which the installer's time includes.
runs["peer+rm"] = [[p[0] + r[0], p[1] + r[1], max(p[2], r[2])] for p, r in zip(runs["peer"], runs["peer_rm"])]
names = {"hv": "installer", "peer": "curl+bsdtar+mv", "peer+rm": "  ... + rm zip"}
for tool, name in names.items():
    print("  %-16s" % name + "  ".join("%.2f/%.2f/%.1f" % (w, c, m / 1024) for w, c, m in runs[tool]))
median = lambda tool, i: median_of(runs, tool, i)
for tool, name in names.items():
    print("median %-16s %.2f s wall, %.2f s CPU, %.1f MiB" % (name, median(tool, 0), median(tool, 1), median(tool, 2) / 1024))
print("installer / peer wall: %.3f (goal <= 1.10)" % (median("hv", 0) / median("peer", 0)))
print("installer / peer wall with the peer's rm of the zip: %.3f" % (median("hv", 0) / median("peer+rm", 0)))
print("installer / peer CPU:  %.3f (ours includes the sign-in)" % (median("hv", 1) / median("peer", 1)))
print("installer memory growth during the installation: %.1f MiB at most (goal < 32)"
      % (max(r[2] for r in runs["hv"]) / 1024))
EOF
