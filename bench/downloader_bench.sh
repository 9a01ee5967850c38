#!/usr/bin/env bash
# File downloader against `curl --parallel`: 16 files served by nginx over HTTPS on 127.0.0.1, fetched by one
# FileDownloader (bench/downloader_driver.cpp) and by curl in the same run, alternating, several rounds. The
# clients run on one core and nginx on another (taskset); each run starts after `sync`. Reports wall time,
# CPU time (user + system) and peak resident memory of each client, and the ratios of their medians.
# The downloader also runs checking every file's SHA-256 as it is written, which prices the hashing in CPU seconds
# per GiB. Given an earlier commit, that commit's driver runs in the same rounds, so a change to the downloader is
# judged by its ratio against curl beside the ratio before it, on the same machine at the same moment.
#
#     bench/downloader_bench.sh [file size in MiB, default 64] [rounds, default 5] [earlier commit]
#
# Builds the driver in build/bench-http (Release), the earlier commit's in build/bench-http-before from its
# sources in build/bench-before-src. Needs nginx, curl, openssl, python3 and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_common.sh

size_mib=${1:-64}
rounds=${2:-5}
before_commit=${3:-}
files=16
client_core=0
server_core=1

build=build/bench-http
bench_build . "$build" downloader_driver
driver="$PWD/$build/bench/downloader_driver"

before_driver=""
if [ -n "$before_commit" ]; then
  before_src=build/bench-before-src
  rm -rf "$before_src" && mkdir -p "$before_src"
  git archive "$before_commit" | tar -x -C "$before_src"
  bench_build "$before_src" build/bench-http-before downloader_driver
  before_driver="$PWD/build/bench-http-before/bench/downloader_driver"
fi

bench_work_folder downloader

# The served files, one download of them, and room to spare.
bench_need_space $(( size_mib * files * 2 + 1024 ))

python3 tools/hv_test_server.py --folder "$work/server" --certs-only
certs="$work/server/certs"

mkdir -p "$work/www" "$work/out" "$work/nginx"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/www/file-1.bin"
sha256=$(sha256sum "$work/www/file-1.bin" | cut -d' ' -f1)
for i in $(seq 2 "$files"); do cp "$work/www/file-1.bin" "$work/www/file-$i.bin"; done

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log warn;
pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  keepalive_requests 1000;
  server {
    listen 127.0.0.1:$port ssl;
    ssl_certificate $certs/server.pem;
    ssl_certificate_key $certs/server.key;
    root $work/www;
  }
}
EOF
taskset -c "$server_core" nginx -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" -p "$work/nginx" &
bench_server_pid=$!
for _ in $(seq 100); do
  curl -s -o /dev/null --cacert "$certs/ca.pem" "https://127.0.0.1:$port/file-1.bin" -r 0-0 && break
  sleep 0.1
done

urls=()
curl_outputs=()
for i in $(seq "$files"); do
  urls+=("https://127.0.0.1:$port/file-$i.bin")
  curl_outputs+=(-o "$work/out/file-$i.bin" "https://127.0.0.1:$port/file-$i.bin")
done

check_outputs() {
  for i in $(seq "$files"); do
    cmp -s "$work/www/file-$i.bin" "$work/out/file-$i.bin" || { echo "file-$i.bin differs after $1" >&2; exit 1; }
  done
}

# One timed run into an empty folder, whose files are then checked.
run() {
  rm -rf "$work/out" && mkdir -p "$work/out"
  bench_timed "$1" "$client_core" "${@:2}"
  check_outputs "$1"
}

# One untimed run first, so that the served files are in the page cache and written out before any timing.
run warmup curl --parallel --parallel-max 16 --http1.1 --no-progress-meter --cacert "$certs/ca.pem" "${curl_outputs[@]}"
rm -f "$work/results"

# Each round runs every client once, in an order that moves by one each round, so none always goes first.
clients=(hv hv-sha256 curl)
if [ -n "$before_driver" ]; then clients+=(hv-before); fi
run_client() {
  case $1 in
    hv) run hv "$driver" "$certs/ca.pem" "$work/out" "${urls[@]}" ;;
    hv-sha256) run hv-sha256 "$driver" --sha256 "$sha256" "$certs/ca.pem" "$work/out" "${urls[@]}" ;;
    hv-before) run hv-before "$before_driver" "$certs/ca.pem" "$work/out" "${urls[@]}" ;;
    curl) run curl curl --parallel --parallel-max 16 --http1.1 --no-progress-meter --cacert "$certs/ca.pem" "${curl_outputs[@]}" ;;
  esac
}

bench_load before
for round in $(seq "$rounds"); do
  for k in $(seq 0 $(( ${#clients[@]} - 1 ))); do
    run_client "${clients[$(( (k + round) % ${#clients[@]} ))]}"
  done
done
bench_load after

PYTHONPATH=bench python3 - "$work/results" "$files" "$size_mib" "$before_commit" <<'EOF'
import sys
from bench_results import read_runs, median as median_of
path, files, size_mib, before = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
runs = read_runs(path)
mib = files * size_mib
names = {"hv": "FileDownloader", "hv-sha256": "with SHA-256", "hv-before": "at " + before[:12],
         "curl": "curl --parallel"}
clients = [client for client in ("hv", "hv-sha256", "hv-before", "curl") if client in runs]
print("%d files of %d MiB; each run: wall s, CPU s, peak RSS MiB, MiB/s" % (files, size_mib))
for client in clients:
    print("  %-16s" % names[client] + "  ".join("%.2f/%.2f/%.1f/%.0f" % (w, c, p / 1024, mib / w)
                                               for w, c, p in runs[client]))
median = lambda client, i: median_of(runs, client, i)
for client in clients:
    print("median %-16s %.2f s wall, %.2f s CPU, %.1f MiB peak"
          % (names[client], median(client, 0), median(client, 1), median(client, 2) / 1024))
print("throughput FileDownloader / curl: %.3f (goal >= 0.95)" % (median("curl", 0) / median("hv", 0)))
print("CPU time   FileDownloader / curl: %.3f (goal <= 1.05)" % (median("hv", 1) / median("curl", 1)))
print("peak RSS   FileDownloader / curl: %.3f" % (median("hv", 2) / median("curl", 2)))
if "hv-before" in runs:
    print("throughput at %s / curl: %.3f; CPU time at %s / curl: %.3f"
          % (before[:12], median("curl", 0) / median("hv-before", 0), before[:12],
             median("hv-before", 1) / median("curl", 1)))
hashing = (median("hv-sha256", 1) - median("hv", 1)) / (mib / 1024)
print("SHA-256 while writing: %.3f CPU s per GiB (median CPU with it minus without); throughput with it / curl: %.3f"
      % (hashing, median("curl", 0) / median("hv-sha256", 0)))
EOF
