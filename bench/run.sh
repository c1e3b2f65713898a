#!/usr/bin/env bash
# The whole-system benchmark: installs what it needs, builds a release binary, generates
# synthetic machines and prints a table of results, each as a ratio to a floor or a peer
# measured in the same run.
#
#   bench/run.sh [--tiny] [--scaling] [--rounds N] [--baseline BINARY]
#
#   (default)   the table: lookup latency at N = 1 and 20 terminals, 120 journals of 8 MiB per
#               terminal (both layouts), the pass over every terminal (/terminals, /metrics) at
#               N = 1 and 20 with the login in the newest journal, the journal index against
#               fresh reads (first and repeated lookup, /metrics CPU; N = 2 with 160 MiB and
#               N = 20 with 11 MiB per terminal, and N = 1 above), /health throughput against
#               nginx, 8 clients against 1, memory, and the memory runs: one lookup over a 4 GiB
#               journal, 8 at once over 1 GiB journals (about 7 minutes)
#   --tiny      the same with 64 KiB journals, fewer rounds and shorter runs (under a minute
#               after the build; for CI, to keep the benchmark working)
#   --scaling   instead of the table, the scaling series (N = 1, 5, 20, 50; 10 MiB, 100 MiB and
#               1 GiB of journals per terminal) and the pass series (/terminals and /metrics at
#               N = 1, 20, 50 over 10 MiB per terminal, both layouts), written to docs/scaling.md
#               and docs/scaling.png (about 8 minutes; with --tiny 1, 2 and 4 MiB, to a
#               temporary folder)
#   --rounds N  rounds per measurement (default 7; tiny 3; the scaling series 3)
#   --baseline BINARY
#               another build of the service (an older one) measured beside it in the lookup
#               rows, the pass rows (table and series), the memory runs and the /health rounds,
#               for before-and-after figures
#
# Floors and peers:
#   lookup   the same fake tools run the same number of times with the same arguments, plus one
#            read() per journal file the lookup must read into one reused buffer (the floor of
#            the ratio), and, as a second column, `cat` to /dev/null of the same files
#            (bench/lookup_bench.cpp)
#   pass     the same for a pass: the tool runs it made (the process list and the connection
#            table once, one process query per terminal) and one read() per journal file of
#            every terminal back to its login
#   /health  nginx on loopback (worker_processes auto, i.e. one per core, as deployed) answering
#            the same 15-byte JSON; wrk with 2 threads and 50 connections, alternating rounds
#   8 vs 1   the floor run by 8 runners against 1, as the measure of what the machine allows
#
# Needs root for apt-get when a package is missing. Data goes to a temporary folder under
# $TMPDIR (at most about 2.5 GiB; the big journals of the memory runs are holes, which take no
# room), removed at the end.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
build=$repo/build/bench
tiny=0
scaling=0
rounds=
rounds_given=
baseline=
while (($#)); do
  case $1 in
    --tiny) tiny=1 ;;
    --scaling) scaling=1 ;;
    --rounds) rounds=$2; rounds_given=$2; shift ;;
    --baseline) baseline=$(realpath "$2"); shift ;;
    *) echo "usage: bench/run.sh [--tiny] [--scaling] [--rounds N] [--baseline BINARY]" >&2; exit 64 ;;
  esac
  shift
done
if ((tiny)); then
  rounds=${rounds:-3} file_kib=64 wrk_seconds=2 wrk_rounds=3 conc_seconds=2
  big_one=$((64 << 20)) big_each=$((16 << 20))
else
  rounds=${rounds:-7} file_kib=8192 wrk_seconds=5 wrk_rounds=7 conc_seconds=8
  big_one=$((4 << 30)) big_each=$((1 << 30))
fi

log() { echo "== $*" >&2; }

# ---- packages and build -----------------------------------------------------------------------
"$repo/scripts/install-deps.sh" bench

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
  if [[ -n $baseline ]]; then
    "$build/lookup_bench" latency "$work/$1" "$baseline" "$2" "$3" | sed 's/^/base/' |
      tee -a "$results" >&2
  fi
}
passes() {  # passes MACHINE LAYOUT ROUNDS OUT: /terminals and /metrics, and the baseline's
  "$build/gen_machine" layout "$work/$1" "$2"
  "$build/lookup_bench" pass "$work/$1" "$service" "$2" "$3" | tee -a "$4" >&2
  if [[ -n $baseline ]]; then
    "$build/lookup_bench" pass "$work/$1" "$baseline" "$2" "$3" | sed 's/^/base/' | tee -a "$4" >&2
  fi
}

# ---- the scaling series -----------------------------------------------------------------------
scaling_series() {
  local series=$work/scaling.tsv docs=$repo/docs volumes=(10 100 1024)
  local series_rounds=${rounds_given:-3}
  if ((tiny)); then
    docs=$work/docs
    volumes=(1 2 4)
    mkdir -p "$docs"
  fi
  : >"$series"
  for mib in "${volumes[@]}"; do
    pool "p$mib" $((mib << 20))
    for n in 1 5 20 50; do
      machine s "p$mib" $n
      for layout in newest oldest; do
        log "scaling: N=$n, $mib MiB per terminal, $layout"
        "$build/gen_machine" layout "$work/s" $layout
        "$build/lookup_bench" latency "$work/s" "$service" $layout "$series_rounds" |
          tee -a "$series" >&2
        # The pass series: N = 1, 20 and 50 over the smallest volume.
        if [[ $mib == "${volumes[0]}" && $n != 5 ]]; then
          log "pass series: N=$n, $mib MiB per terminal, $layout"
          passes s $layout "$series_rounds" "$series"
        fi
      done
    done
    rm -rf "$work/p$mib" "$work/s"
  done
  "$repo/bench/scaling_report.sh" "$series" "$docs"
}

if ((scaling)); then
  scaling_series
  exit 0
fi

# ---- the table: lookups ----------------------------------------------------------------------
pool main $((file_kib * 1024 * 120))
for n in 1 20; do
  machine "m$n" main $n
  for layout in newest oldest; do
    log "lookup latency: N=$n, login in the $layout journal"
    latency "m$n" $layout "$rounds"
  done
  log "pass over every terminal: N=$n, login in the newest journal"
  passes "m$n" newest "$rounds" "$results"
done
# ---- the journal index against fresh reads ----------------------------------------------------
# On the machines it is judged on: 2 terminals with 160 MiB of journals each (the first and the
# repeated lookup), 20 with 11 MiB each (the CPU of /metrics per terminal), every journal read;
# and the table's N = 1 machine for the big journals.
index_rows() {  # index_rows MACHINE
  "$build/gen_machine" layout "$work/$1" oldest
  "$build/lookup_bench" index "$work/$1" "$service" oldest "$rounds" | tee -a "$results" >&2
}
for spec in "2 160" "20 11"; do
  read -r n mib <<<"$spec"
  ((tiny)) && mib=$((mib > 100 ? 2 : 1))
  log "the journal index against fresh reads: N=$n, $mib MiB per terminal, every journal read"
  pool "ix$n" $((mib << 20))
  machine "ixm$n" "ix$n" "$n"
  index_rows "ixm$n"
  rm -rf "$work/ix$n" "$work/ixm$n"
done
log "the journal index against fresh reads: N=1, every journal read"
index_rows m1

log "8 concurrent clients against 1 (N=1, every journal read)"
"$build/gen_machine" layout "$work/m1" oldest
"$build/lookup_bench" concurrency "$work/m1" "$service" oldest "$conc_seconds" 8 |
  tee -a "$results" >&2
rm -rf "$work/m20"

log "memory: one lookup over a $((big_one >> 20)) MiB journal, 8 at once over $((big_each >> 20)) MiB journals"
for binary in "$service" ${baseline:+"$baseline"}; do
  prefix=$([[ $binary == "$service" ]] || echo base)
  "$build/lookup_bench" memory "$work/m1" "$binary" "$big_one" 1 | sed "s/^/$prefix/" |
    tee -a "$results" >&2
  "$build/lookup_bench" memory "$work/m1" "$binary" "$big_each" 8 | sed "s/^/$prefix/" |
    tee -a "$results" >&2
done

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
ngx_master=$!
pids+=($ngx_master)
start_service() {  # start_service BINARY PORT: starts it in the background and sets started_pid
  mkdir -p "$work/health"
  (cd "$work/health" && HOST=127.0.0.1 PORT=$2 exec "$1" >/dev/null) &
  started_pid=$!
  pids+=($started_pid)
  wait_port "$2"
}
svc_port=$(free_port)
start_service "$service" "$svc_port"
svc_pid=$started_pid
if [[ -n $baseline ]]; then
  base_port=$(free_port)
  start_service "$baseline" "$base_port"
  base_pid=$started_pid
fi
wait_port "$ngx_port"
ngx_workers=$(pgrep -P "$ngx_master" | tr '\n' ' ')

# wrk_round PORT PIDS...: prints "requests/s server-cpu wrk-cpu", CPU in µs per request.
wrk_round() {
  local port=$1
  shift
  local before after out
  before=$(cpu_ticks "$@")
  out=$({
    TIMEFORMAT='cpu %3U %3S'
    time wrk -t2 -c50 -d"${wrk_seconds}s" "http://127.0.0.1:$port/health"
  } 2>&1)
  after=$(cpu_ticks "$@")
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" '
    /^Requests\/sec:/ { rps = $2 }
    / requests in / { n = $1 }
    /^cpu / { wrk = $2 + $3 }
    END { printf "%.0f %.2f %.2f\n", rps, t / hz * 1e6 / n, wrk * 1e6 / n }' <<<"$out"
}
log "/health throughput: wrk -t2 -c50, ${wrk_rounds} rounds of ${wrk_seconds} s each, alternating"
wrk -t2 -c50 -d1s "http://127.0.0.1:$ngx_port/health" >/dev/null
wrk -t2 -c50 -d1s "http://127.0.0.1:$svc_port/health" >/dev/null
for r in $(seq "$wrk_rounds"); do
  if ((r % 2)); then
    read -r n_rps n_cpu n_wrk < <(wrk_round "$ngx_port" $ngx_workers)
    read -r s_rps s_cpu s_wrk < <(wrk_round "$svc_port" "$svc_pid")
  else
    read -r s_rps s_cpu s_wrk < <(wrk_round "$svc_port" "$svc_pid")
    read -r n_rps n_cpu n_wrk < <(wrk_round "$ngx_port" $ngx_workers)
  fi
  printf 'health\t%s\t%s\t%s\t%s\t%s\t%s\n' "$s_rps" "$n_rps" "$s_cpu" "$n_cpu" "$s_wrk" "$n_wrk" |
    tee -a "$results" >&2
  if [[ -n $baseline ]]; then
    read -r b_rps b_cpu b_wrk < <(wrk_round "$base_port" "$base_pid")
    printf 'baseline\t%s\t%s\t%s\t%s\n' "$b_rps" "$n_rps" "$b_cpu" "$b_wrk" | tee -a "$results" >&2
  fi
done
for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()

# ---- the table --------------------------------------------------------------------------------
echo
echo "Whole-system benchmark ($( ((tiny)) && echo tiny || echo full ); $(nproc) cores;" \
  "load average $(cut -d' ' -f1-3 /proc/loadavg))"
awk -F'\t' -v rounds="$rounds" '
function median(a, n,   i, j, t, b) {
  for (i = 1; i <= n; i++) b[i] = a[i]
  for (i = 2; i <= n; i++) { t = b[i]; for (j = i - 1; j >= 1 && b[j] > t; j--) b[j + 1] = b[j]; b[j + 1] = t }
  return n % 2 ? b[(n + 1) / 2] : (b[n / 2] + b[n / 2 + 1]) / 2
}
function verdict(ok) { return ok ? "ok" : "MISSED" }
$1 == "latency" { lat[++nl] = $0 }
$1 == "baselatency" { blat[++nbl] = $0 }
$1 == "memory" { mem[++nm] = $0 }
$1 == "basememory" { bmem[++nbm] = $0 }
$1 == "bigjournal" { big[++ng] = $0 }
$1 == "basebigjournal" { bbig[++nbg] = $0 }
$1 == "concurrency" { conc = $0 }
$1 == "pass" { pass[++np] = $0 }
$1 == "index" { idx[++ni] = $0 }
$1 == "basepass" { bpass[++nbp] = $0 }
$1 == "health" {
  ++nh; ours[nh] = $2; peer[nh] = $3; ratio[nh] = $2 / $3; oc[nh] = $4; pc[nh] = $5; ow[nh] = $6; pw[nh] = $7
  idle[nh] = ($5 + $7) / ($4 + $6)
}
$1 == "baseline" {
  ++nb; base[nb] = $2; bratio[nb] = $2 / $3; bc[nb] = $4; bw[nb] = $5; bidle[nb] = (pc[nh] + pw[nh]) / ($4 + $5)
}
END {
  printf "\nLookup latency, strict on, median of %d rounds (ms). floor: the tools and one read() per\n", rounds
  printf "file into one buffer; cat: the tools and cat. Targets: every journal read (login oldest)\n"
  printf "<= 1.25 x floor, login in the newest journal <= 1.2 x floor\n"
  printf "%-4s %-8s %-7s %-7s %6s %6s %10s %10s %7s %-7s %10s %7s %s\n", "N", "MiB/term", "kind", "login", "tools", "files", "lookup", "floor", "ratio", "", "cat", "vs cat", "page faults"
  for (i = 1; i <= nl; i++) {
    split(lat[i], f, "\t")
    target = f[4] == "newest" ? 1.2 : 1.25
    printf "%-4s %-8s %-7s %-7s %6s %6s %10.1f %10.1f %7.2f %-7s %10.1f %7.2f %s\n", f[2], f[3], f[5], f[4], f[10], f[11], f[6], f[7], f[8], verdict(f[8] <= target), f[13], f[14], f[12]
  }
  if (nbl) {
    printf "\nThe same with the baseline build\n"
    for (i = 1; i <= nbl; i++) {
      split(blat[i], f, "\t")
      printf "%-4s %-8s %-7s %-7s %6s %6s %10.1f %10.1f %7.2f %-7s %10.1f %7.2f %s\n", f[2], f[3], f[5], f[4], f[10], f[11], f[6], f[7], f[8], "", f[13], f[14], f[12]
    }
  }
  printf "\nThe pass over every terminal, median of %d rounds (ms). floor: the same tools and one read()\n", rounds
  printf "per journal file of every terminal back to its login. Target <= 1.2 x floor, linear in N\n"
  printf "%-4s %-8s %-7s %-11s %6s %6s %10s %10s %7s %-7s %10s %s\n", "N", "MiB/term", "login", "route", "tools", "files", "pass", "floor", "ratio", "", "ms/term", "page faults"
  for (i = 1; i <= np; i++) {
    split(pass[i], f, "\t")
    printf "%-4s %-8s %-7s %-11s %6s %6s %10.1f %10.1f %7.2f %-7s %10.2f %s\n", f[2], f[3], f[4], f[5], f[10], f[11], f[6], f[7], f[8], verdict(f[8] <= 1.2), f[6] / f[2], f[12]
  }
  for (i = 1; i <= nbp; i++) {
    if (i == 1) printf "The same with the baseline build\n"
    split(bpass[i], f, "\t")
    printf "%-4s %-8s %-7s %-11s %6s %6s %10.1f %10.1f %7.2f %-7s %10.2f %s\n", f[2], f[3], f[4], f[5], f[10], f[11], f[6], f[7], f[8], "", f[6] / f[2], f[12]
  }
  printf "\nThe journal index against fresh reads (the same build, JOURNAL_INDEX_FILES=0), every journal\n"
  printf "read, median of %d alternating rounds (ms). Targets, on the machines of N = 2 and 20: first\n", rounds
  printf "lookup after a start <= 1.25 x floor, repeated lookup <= 0.1 x floor (beyond: the time of\n"
  printf "the repeated lookup beyond the tool runs of the floor, against the reads of the floor),\n"
  printf "/metrics <= 1 ms of service CPU per terminal\n"
  printf "%-4s %-8s %-40s %10s %10s %10s %8s %-7s %8s %8s %8s\n", "N", "MiB/term", "what", "indexed", "fresh", "floor", "ratio", "", "fresh", "tools", "beyond"
  for (i = 1; i <= ni; i++) {
    split(idx[i], f, "\t")
    judged = f[2] == 2 || f[2] == 20
    v = ""
    beyond = ""
    if (f[5] == "first" && judged) v = verdict(f[9] <= 1.25)
    if (f[5] == "repeated") {
      if (judged) v = verdict(f[9] <= 0.1)
      if (f[8] > f[12]) beyond = sprintf("%.3f", (f[6] - f[12]) / (f[8] - f[12]))
    }
    if (f[5] == "metrics-cpu-ms-per-terminal" && f[2] == 20) v = verdict(f[6] <= 1)
    printf "%-4s %-8s %-40s %10.2f %10.2f %10.2f %8.3f %-7s %8.3f %8.1f %8s\n", f[2], f[3], f[5], f[6], f[7], f[8], f[9], v, f[10], f[12], beyond
  }
  printf "\nService memory (MiB)\n"
  for (i = 1; i <= nm; i++) {
    split(mem[i], f, "\t")
    printf "N=%s %s MiB/term, %-6s layout: idle %.1f, peak during the series %.1f, growth %.1f  %s\n", f[2], f[3], f[4], f[5], f[6], f[6] - f[5], verdict(f[6] - f[5] <= 64)
  }
  for (i = 1; i <= nbm; i++) {
    split(bmem[i], f, "\t")
    printf "  baseline, N=%s %s MiB/term, %-6s layout: idle %.1f, peak %.1f, growth %.1f\n", f[2], f[3], f[4], f[5], f[6], f[6] - f[5]
  }
  printf "\nPeak memory above idle, lookups over one big journal each (MiB)\n"
  for (i = 1; i <= ng; i++) {
    split(big[i], f, "\t")
    limit = f[2] == 1 ? 32 : 64
    printf "  %s lookup(s) at once, %s MiB journal: idle %.1f, peak %.1f, above idle %.1f  %s (target <= %d)\n", f[2], f[3], f[4], f[5], f[5] - f[4], verdict(f[5] - f[4] <= limit), limit
  }
  for (i = 1; i <= nbg; i++) {
    split(bbig[i], f, "\t")
    printf "  baseline: %s lookup(s) at once, %s MiB journal: idle %.1f, peak %.1f, above idle %.1f\n", f[2], f[3], f[4], f[5], f[5] - f[4]
  }
  split(conc, f, "\t")
  printf "\nLookups per second, N=%s, every journal read (%s MiB)\n", f[2], f[3]
  printf "  service: 1 client %.2f/s, %s clients %.2f/s, ratio %.2f  %s (target >= 1.6)\n", f[6], f[5], f[7], f[7] / f[6], verdict(f[7] / f[6] >= 1.6)
  printf "  cores busy with lookups (service and its tools): %.2f with 1 client, %.2f with %s\n", f[11], f[12], f[5]
  printf "  floor:   1 runner %.2f/s, %s runners %.2f/s, ratio %.2f (what the machine allowed)\n", f[8], f[5], f[9], f[9] / f[8]
  printf "  the machine, 2 threads against 1: arithmetic %.2f, 64 MiB memory copies %.2f\n", f[13], f[14]
  printf "  service peak memory with %s clients: %.1f MiB\n", f[5], f[10]
  printf "\nGET /health, wrk -t2 -c50, %d rounds: requests/s (CPU us per request: server, wrk)\n", nh
  for (i = 1; i <= nh; i++) {
    printf "  round %d: service %6d (%4.1f, %4.1f)  nginx %6d (%4.1f, %4.1f)  ratio %.2f", i, ours[i], oc[i], ow[i], peer[i], pc[i], pw[i], ratio[i]
    if (nb) printf "  | baseline %6d (%4.1f) ratio %.2f", base[i], bc[i], bratio[i]
    printf "\n"
  }
  printf "  median: service %d/s, nginx %d/s, ratio %.2f  %s (target >= 1.0)\n", median(ours, nh), median(peer, nh), median(ratio, nh), verdict(median(ratio, nh) >= 1.0)
  printf "  server CPU per request: service %.1f us, nginx %.1f us. With the cores to themselves, wrk and\n", median(oc, nh), median(pc, nh)
  printf "  the server would split them by CPU per request: service / nginx = %.2f\n", median(idle, nh)
  if (nb) printf "  baseline: median %d/s, ratio %.2f, server CPU per request %.1f us, by CPU %.2f\n", median(base, nb), median(bratio, nb), median(bc, nb), median(bidle, nb)
}' "$results"
