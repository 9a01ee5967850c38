#!/usr/bin/env bash
# File downloader against `curl --parallel`: 16 files served by nginx over HTTPS on 127.0.0.1, fetched by one
# FileDownloader (bench/downloader_driver.cpp) and by curl in the same run, alternating, several rounds. The
# clients run on one core and nginx on another (taskset); each run starts after `sync`. Reports wall time,
# CPU time (user + system) and peak resident memory of each client, and the ratios of their medians.
#
#     bench/downloader_bench.sh [file size in MiB, default 64] [rounds, default 5]
#
# Builds the driver in build/bench-http (Release). Needs nginx, curl, openssl, python3 and /usr/bin/time.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-64}
rounds=${2:-5}
files=16
client_core=0
server_core=1

build=build/bench-http
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_BUILD_BENCHMARKS=ON -DHV_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target downloader_driver >/dev/null
driver="$PWD/$build/bench/downloader_driver"

work=$(mktemp -d /tmp/hv-downloader-bench-XXXXXX)
nginx_pid=""
cleanup() {
  if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null || true; wait "$nginx_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# The served files, one download of them, and room to spare.
needed_kib=$(( size_mib * 1024 * files * 2 + 1024 * 1024 ))
available_kib=$(df -Pk "$work" | awk 'NR == 2 { print $4 }')
if [ "$available_kib" -lt "$needed_kib" ]; then
  echo "Not enough free space in $work: $((available_kib / 1024)) MiB free, $((needed_kib / 1024)) MiB needed" >&2
  exit 1
fi

python3 tools/hv_test_server.py --folder "$work/server" --certs-only
certs="$work/server/certs"

mkdir -p "$work/www" "$work/out" "$work/nginx"
head -c "$((size_mib * 1024 * 1024))" /dev/urandom > "$work/www/file-1.bin"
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
nginx_pid=$!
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

# One timed run: "<client> <wall s> <user s> <system s> <peak KiB>" appended to the results.
run() {
  local client=$1
  shift
  rm -rf "$work/out" && mkdir -p "$work/out"
  sync
  /usr/bin/time -f "$client %e %U %S %M" -a -o "$work/results" taskset -c "$client_core" "$@" >/dev/null
  check_outputs "$client"
}

# One untimed run first, so that the served files are in the page cache and written out before any timing.
run warmup curl --parallel --parallel-max 16 --http1.1 --no-progress-meter --cacert "$certs/ca.pem" "${curl_outputs[@]}"
rm -f "$work/results"

echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores"
for round in $(seq "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    run hv "$driver" "$certs/ca.pem" "$work/out" "${urls[@]}"
    run curl curl --parallel --parallel-max 16 --http1.1 --no-progress-meter --cacert "$certs/ca.pem" "${curl_outputs[@]}"
  else
    run curl curl --parallel --parallel-max 16 --http1.1 --no-progress-meter --cacert "$certs/ca.pem" "${curl_outputs[@]}"
    run hv "$driver" "$certs/ca.pem" "$work/out" "${urls[@]}"
  fi
done
echo "Load after:  $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$work/results" "$files" "$size_mib" <<'EOF'
import statistics, sys
path, files, size_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
runs = {"hv": [], "curl": []}
for line in open(path):
    client, wall, user, system, peak = line.split()
    runs[client].append((float(wall), float(user) + float(system), int(peak)))
mib = files * size_mib
print("%d files of %d MiB; each run: wall s, CPU s, peak RSS MiB, MiB/s" % (files, size_mib))
for client, name in (("hv", "FileDownloader"), ("curl", "curl --parallel")):
    print("  %-16s" % name + "  ".join("%.2f/%.2f/%.1f/%.0f" % (w, c, p / 1024, mib / w) for w, c, p in runs[client]))
median = lambda client, i: statistics.median(r[i] for r in runs[client])
print("medians: FileDownloader %.2f s wall, %.2f s CPU, %.1f MiB peak; curl %.2f s wall, %.2f s CPU, %.1f MiB peak"
      % (median("hv", 0), median("hv", 1), median("hv", 2) / 1024,
         median("curl", 0), median("curl", 1), median("curl", 2) / 1024))
print("throughput FileDownloader / curl: %.3f (goal >= 0.95)" % (median("curl", 0) / median("hv", 0)))
print("CPU time   FileDownloader / curl: %.3f (goal <= 1.05)" % (median("hv", 1) / median("curl", 1)))
print("peak RSS   FileDownloader / curl: %.3f" % (median("hv", 2) / median("curl", 2)))
EOF
