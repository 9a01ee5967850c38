# What the benchmark scripts share; sourced by bench/*_bench.sh from the repository's root.
#
# A script builds its drivers (bench_build), takes a work folder (bench_work_folder), checks that it has room
# (bench_need_space), times each run of a client into "$work/results" (bench_timed) between two readings of the
# load (bench_load), and reads the results back with bench/bench_results.py.

# Builds the targets of the source tree `source` (Release, benchmarks on, tests off) in `build`.
#     bench_build SOURCE BUILD TARGET...
bench_build() {
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHV_BUILD_BENCHMARKS=ON -DHV_BUILD_TESTS=OFF \
    >/dev/null
  cmake --build "$build" --target "$@" >/dev/null
}

# Makes a new folder /tmp/hv-NAME-bench-XXXXXX, sets `work` to it and removes it when the script ends, after
# stopping the server whose process number the script has put in `bench_server_pid`, if any.
#     bench_work_folder NAME
bench_server_pid=""
bench_work_folder() {
  work=$(mktemp -d "/tmp/hv-$1-bench-XXXXXX")
  trap bench_cleanup EXIT
}
bench_cleanup() {
  if [ -n "$bench_server_pid" ]; then
    kill "$bench_server_pid" 2>/dev/null || true
    wait "$bench_server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# Ends the script when the work folder's file system has less than MIB mebibytes free.
#     bench_need_space MIB
bench_need_space() {
  local available_mib=$(( $(df -Pk "$work" | awk 'NR == 2 { print $4 }') / 1024 ))
  if [ "$available_mib" -lt "$1" ]; then
    echo "Not enough free space in $work: $available_mib MiB free, $1 MiB needed" >&2
    exit 1
  fi
}

# Runs a command on one core after `sync` and appends "NAME <wall s> <user s> <system s> <peak KiB>" to
# "$work/results"; the command's output goes to "$work/driver.log".
#     bench_timed NAME CORE COMMAND...
bench_timed() {
  local name=$1 core=$2
  shift 2
  sync
  /usr/bin/time -f "$name %e %U %S %M" -a -o "$work/results" taskset -c "$core" "$@" >>"$work/driver.log"
}

# Prints the load averages with WHEN ("before" or "after") in front.
bench_load() {
  if [ "$1" = before ]; then
    echo "Load before: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min), $(nproc) cores"
  else
    echo "Load after:  $(cut -d' ' -f1-3 /proc/loadavg)"
  fi
}
