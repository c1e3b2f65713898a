#!/usr/bin/env bash
# The whole-system benchmark: installs what it needs, builds a release binary, generates
# synthetic machines and prints a table of results, each as a ratio to a floor or a peer
# measured in the same run.
#
#   bench/run.sh [--tiny] [--scaling] [--rounds N]
#
#   (default)   lookup latency at N = 1 and 20 terminals, 120 journals of 8 MiB per terminal
#               (both layouts), /health throughput against nginx, 8 clients against 1, memory
#   --tiny      the same with 64 KiB journals, fewer rounds and shorter runs (about a minute
#               after the build; for CI, to keep the benchmark working)
#   --scaling   afterwards the scaling series (N = 1, 5, 20, 50; 10 MiB, 100 MiB and 1 GiB of
#               journals per terminal), written to docs/scaling.md and docs/scaling.png
#   --rounds N  rounds per measurement (default 7; tiny 3)
#
# Floors and peers:
#   lookup   the same fake tools run the same number of times with the same arguments, plus
#            `cat` to /dev/null of the journal files the lookup must read (bench/lookup_bench.cpp)
#   /health  nginx on loopback (worker_processes auto, i.e. one per core, as deployed) answering
#            the same 15-byte JSON; wrk with 2 threads and 50 connections, alternating rounds
#   8 vs 1   the floor run by 8 runners against 1, as the measure of what the machine allows
#
# Needs root for apt-get when a package is missing. Data goes to a temporary folder under
# $TMPDIR (at most about 3 GiB; 5 GiB with --scaling), removed at the end.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/bench
tiny=0
scaling=0
rounds=
while (($#)); do
  case $1 in
    --tiny) tiny=1 ;;
    --scaling) scaling=1 ;;
    --rounds) rounds=$2; shift ;;
    *) echo "usage: bench/run.sh [--tiny] [--scaling] [--rounds N]" >&2; exit 64 ;;
  esac
  shift
done
if ((tiny)); then
  rounds=${rounds:-3} file_kib=64 wrk_seconds=2 wrk_rounds=3 conc_seconds=2
else
  rounds=${rounds:-7} file_kib=8192 wrk_seconds=5 wrk_rounds=7 conc_seconds=8
fi

log() { echo "== $*" >&2; }

# ---- packages and build -----------------------------------------------------------------------
"$repo/scripts/install-deps.sh" run
missing=()
for p in wrk nginx gnuplot-nox ripgrep; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  log "installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

log "building the release binary in build/bench"
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTLL_BUILD_TESTS=OFF >/dev/null
ninja -C "$build" -j2 trading-live-lookup fake-tool >/dev/null
for tool in gen_machine lookup_bench; do
  if [[ ! -x $build/$tool || $repo/bench/$tool.cpp -nt $build/$tool ]]; then
    g++ -std=c++20 -O2 -Wall -Wextra -pthread "$repo/bench/$tool.cpp" -o "$build/$tool"
  fi
done
service=$build/trading-live-lookup

work=$(mktemp -d "${TMPDIR:-/tmp}/tll-bench.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
results=$work/results.tsv
: >"$results"

# ---- lookups ----------------------------------------------------------------------------------
# machine NAME POOL N: a machine with N terminals over the journals of POOL.
machine() {
  "$build/gen_machine" machine "$work/$1" "$work/$2" "$3" "$build/fake-tool"
}
pool() {  # pool NAME BYTES_PER_FOLDER
  log "generating journals: $(($2 >> 20)) MiB per terminal"
  "$build/gen_machine" pool "$work/$1" "$2" 120
}
latency() {  # latency MACHINE LAYOUT ROUNDS
  "$build/gen_machine" layout "$work/$1" "$2"
  "$build/lookup_bench" latency "$work/$1" "$service" "$2" "$3" | tee -a "$results" >&2
}

pool main $((file_kib * 1024 * 120))
for n in 1 20; do
  machine "m$n" main $n
  for layout in newest oldest; do
    log "lookup latency: N=$n, login in the $layout journal"
    latency "m$n" $layout "$rounds"
  done
done
log "8 concurrent clients against 1 (N=1, every journal read)"
"$build/gen_machine" layout "$work/m1" oldest
"$build/lookup_bench" concurrency "$work/m1" "$service" oldest "$conc_seconds" 8 |
  tee -a "$results" >&2
rm -rf "$work/m20"

# ---- /health against nginx --------------------------------------------------------------------
free_port() { "$build/lookup_bench" port; }
cpu_ticks() {  # the user+system clock ticks of the given processes, all threads
  local total=0 pid
  for pid in "$@"; do
    read -r -a f <"/proc/$pid/stat"
    total=$((total + f[13] + f[14]))
  done
  echo $total
}
wait_port() {
  for _ in $(seq 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}

ngx=$work/nginx
mkdir -p "$ngx/tmp"
ngx_port=$(free_port)
cat >"$ngx/nginx.conf" <<EOF
worker_processes auto;
daemon off;
master_process on;
pid $ngx/nginx.pid;
error_log $ngx/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  keepalive_requests 1000000;
  client_body_temp_path $ngx/tmp;
  proxy_temp_path $ngx/tmp;
  fastcgi_temp_path $ngx/tmp;
  uwsgi_temp_path $ngx/tmp;
  scgi_temp_path $ngx/tmp;
  server {
    listen 127.0.0.1:$ngx_port;
    location = /health {
      default_type application/json;
      add_header Access-Control-Allow-Origin * always;
      return 200 '{"status":"ok"}';
    }
  }
}
EOF
nginx -p "$ngx" -c "$ngx/nginx.conf" &
pids+=($!)
ngx_master=$!
svc_port=$(free_port)
mkdir -p "$work/health"
(cd "$work/health" && HOST=127.0.0.1 PORT=$svc_port exec "$service" >/dev/null) &
pids+=($!)
svc_pid=$!
wait_port "$ngx_port"
wait_port "$svc_port"
ngx_workers=$(pgrep -P "$ngx_master" | tr '\n' ' ')

# wrk_round PORT PIDS...: prints "requests/s cpu-µs/request" for one run.
wrk_round() {
  local port=$1
  shift
  local before after rps
  before=$(cpu_ticks "$@")
  rps=$(wrk -t2 -c50 -d"${wrk_seconds}s" "http://127.0.0.1:$port/health" |
    sed -n 's/^Requests\/sec: *\([0-9.]*\).*/\1/p')
  after=$(cpu_ticks "$@")
  local ticks=$(getconf CLK_TCK)
  awk -v r="$rps" -v t=$((after - before)) -v hz="$ticks" -v s="$wrk_seconds" \
    'BEGIN { printf "%.0f %.1f\n", r, t / hz * 1e6 / (r * s) }'
}
log "/health throughput: wrk -t2 -c50, ${wrk_rounds} rounds of ${wrk_seconds} s each, alternating"
wrk -t2 -c50 -d1s "http://127.0.0.1:$ngx_port/health" >/dev/null
wrk -t2 -c50 -d1s "http://127.0.0.1:$svc_port/health" >/dev/null
for r in $(seq "$wrk_rounds"); do
  if ((r % 2)); then
    read -r n_rps n_cpu < <(wrk_round "$ngx_port" $ngx_workers)
    read -r s_rps s_cpu < <(wrk_round "$svc_port" "$svc_pid")
  else
    read -r s_rps s_cpu < <(wrk_round "$svc_port" "$svc_pid")
    read -r n_rps n_cpu < <(wrk_round "$ngx_port" $ngx_workers)
  fi
  printf 'health\t%s\t%s\t%s\t%s\n' "$s_rps" "$n_rps" "$s_cpu" "$n_cpu" | tee -a "$results" >&2
done
kill "$svc_pid" "$ngx_master" 2>/dev/null || true
wait "$svc_pid" "$ngx_master" 2>/dev/null || true
pids=()

# ---- the table --------------------------------------------------------------------------------
echo
echo "Whole-system benchmark ($( ((tiny)) && echo tiny || echo full ); $(nproc) cores;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg))"
awk -F'\t' -v rounds="$rounds" '
function median(a, n,   i, j, t) {
  for (i = 2; i <= n; i++) { t = a[i]; for (j = i - 1; j >= 1 && a[j] > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
}
function verdict(ok) { return ok ? "ok" : "MISSED" }
$1 == "latency" { lat[++nl] = $0 }
$1 == "memory" { mem[++nm] = $0 }
$1 == "concurrency" { conc = $0 }
$1 == "health" { ++nh; ours[nh] = $2; peer[nh] = $3; ratio[nh] = $2 / $3; oc[nh] = $4; pc[nh] = $5 }
END {
  printf "\nLookup latency, strict on, median of %d rounds (ms)\n", rounds
  printf "%-4s %-8s %-7s %8s %6s %10s %10s %7s  %s\n", "N", "MiB/term", "kind", "layout", "tools", "lookup", "floor", "ratio", "target <= 1.3"
  for (i = 1; i <= nl; i++) {
    split(lat[i], f, "\t")
    printf "%-4s %-8s %-7s %8s %6s %10.1f %10.1f %7.2f  %s\n", f[2], f[3], f[5], f[4], f[10], f[6], f[7], f[8], verdict(f[8] <= 1.3)
  }
  printf "\nService memory (MiB)\n"
  for (i = 1; i <= nm; i++) {
    split(mem[i], f, "\t")
    printf "N=%s %s MiB/term, %-6s layout: idle %.1f, peak during the series %.1f, growth %.1f  %s\n", f[2], f[3], f[4], f[5], f[6], f[6] - f[5], verdict(f[6] - f[5] <= 64)
  }
  split(conc, f, "\t")
  printf "\nLookups per second, N=%s, every journal read (%s MiB)\n", f[2], f[3]
  printf "  service: 1 client %.2f/s, %s clients %.2f/s, ratio %.2f  %s (target >= 1.6)\n", f[6], f[5], f[7], f[7] / f[6], verdict(f[7] / f[6] >= 1.6)
  printf "  floor:   1 runner %.2f/s, %s runners %.2f/s, ratio %.2f (what the machine allowed)\n", f[8], f[5], f[9], f[9] / f[8]
  printf "  service peak memory with %s clients: %.1f MiB\n", f[5], f[10]
  printf "\nGET /health, wrk -t2 -c50, %d rounds (requests/s; server CPU per request in us)\n", nh
  for (i = 1; i <= nh; i++) printf "  round %d: service %d (%.1f us), nginx %d (%.1f us), ratio %.2f\n", i, ours[i], oc[i], peer[i], pc[i], ratio[i]
  m = median(ratio, nh)
  printf "  median: service %d/s, nginx %d/s, ratio %.2f  %s (target >= 0.8); CPU per request %.1f us vs %.1f us\n", median(ours, nh), median(peer, nh), m, verdict(m >= 0.8), median(oc, nh), median(pc, nh)
}' "$results"

# ---- the scaling series -----------------------------------------------------------------------
if ((scaling)); then
  series=$work/scaling.tsv
  : >"$series"
  rm -rf "$work/main" "$work"/m1
  for mib in 10 100 1024; do
    pool "p$mib" $((mib << 20))
    for n in 1 5 20 50; do
      machine s "p$mib" $n
      for layout in newest oldest; do
        log "scaling: N=$n, $mib MiB per terminal, $layout"
        "$build/gen_machine" layout "$work/s" $layout
        "$build/lookup_bench" latency "$work/s" "$service" $layout 3 | tee -a "$series" >&2
      done
    done
    rm -rf "$work/p$mib" "$work/s"
  done
  "$repo/bench/scaling_report.sh" "$series" "$repo/docs"
fi
