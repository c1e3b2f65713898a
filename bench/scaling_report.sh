#!/usr/bin/env bash
# Writes the scaling series measured by bench/run.sh --scaling as a table into DOCS/scaling.md
# (between the two table markers; the text around them is kept) and as a plot, DOCS/scaling.png.
#
#   bench/scaling_report.sh SERIES.tsv DOCS
#
# SERIES.tsv holds the "latency" rows of bench/lookup_bench (N, MiB per terminal, layout, kind,
# lookup ms, floor ms, ratio, rounds, tool runs, files read, the service's page faults per
# lookup, cat floor ms, ratio to it). The floor reads each file with one read() into one buffer;
# the cat floor reads them with cat. Its "pass" rows (N, MiB per terminal, layout, route, pass
# ms, floor ms, ratio, rounds, tool runs, files read, page faults; "basepass" for a baseline
# build) go into a second table, between their own markers (added at the end of the page when
# missing), and into a third panel of the plot. Needs gnuplot (gnuplot-nox).
set -euo pipefail
series=$1
docs=$2
md=$docs/scaling.md
png=$docs/scaling.png
begin='<!-- scaling table: written by bench/scaling_report.sh -->'

# replace_between BEGIN END FILE: the lines of $md from the line BEGIN to the line END, both
# included, become the lines of FILE (which starts with BEGIN and ends with END).
replace_between() {
  awk -v begin="$1" -v end="$2" -v table="$3" '
    $0 == begin { while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0; next }
    !skip { print }' "$md" >"$md.new"
  mv "$md.new" "$md"
}
end='<!-- end of scaling table -->'

table=$(awk -F'\t' '
$1 == "latency" {
  printf "| %s | %s | %s | %s | %s | %s | %.1f | %.1f | %.2f | %.1f | %.2f | %s |\n", $2, ($3 >= 1000 ? sprintf("%.0f GiB", $3 / 1024) : $3 " MiB"), $4, $5, $10, $11, $6, $7, $8, $13, $14, $12
}' "$series")
{
  echo "$begin"
  echo
  echo "| N | journals per terminal | login in | lookup | tool runs | files read | lookup ms | floor ms | ratio | cat ms | vs cat | page faults |"
  echo "|---:|---:|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
  echo "$table"
  echo
  echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores (median of $(awk -F'\t' '$1 == "latency" { print $9; exit }' "$series") rounds)."
  echo
  echo "$end"
} >"$md.table"

if [[ -f $md ]] && grep -qF "$begin" "$md"; then
  replace_between "$begin" "$end" "$md.table"
else
  { echo "# Lookup latency by terminals and journal volume"; echo; cat "$md.table"; } >"$md"
fi
rm -f "$md.table"

# The pass series: /terminals and /metrics against their floor, and the baseline's if measured.
pass_begin='<!-- pass table: written by bench/scaling_report.sh -->'
pass_end='<!-- end of pass table -->'
if grep -q '^\(base\)\?pass' "$series"; then
  {
    echo "$pass_begin"
    echo
    echo "| build | N | journals per terminal | login in | route | tool runs | files read | pass ms | floor ms | ratio | ms per terminal | page faults |"
    echo "|---|---:|---:|---|---|---:|---:|---:|---:|---:|---:|---:|"
    awk -F'\t' '
    $1 == "pass" || $1 == "basepass" {
      printf "| %s | %s | %s MiB | %s | %s | %s | %s | %.1f | %.1f | %.2f | %.2f | %s |\n", ($1 == "pass" ? "this" : "baseline"), $2, $3, $4, $5, $10, $11, $6, $7, $8, $6 / $2, $12
    }' "$series"
    echo
    echo "Measured $(date -u +%Y-%m-%d) on $(nproc) cores (median of $(awk -F'\t' '$1 == "pass" { print $9; exit }' "$series") rounds). Target: at most 1.2 times the floor, linear in N."
    echo
    echo "$pass_end"
  } >"$md.pass"
  if grep -qF "$pass_begin" "$md"; then
    replace_between "$pass_begin" "$pass_end" "$md.pass"
  else
    { echo; echo "## The pass over every terminal"; echo; cat "$md.pass"; } >>"$md"
  fi
  rm -f "$md.pass"
fi

# One data block per (layout, volume) for the plot: N, lookup ms, floor ms, ratio.
data=$(mktemp)
passdata=$(mktemp)
trap 'rm -f "$data" "$passdata"' EXIT
for layout in oldest newest; do
  for mib in $(awk -F'\t' '$1 == "latency" { print $3 }' "$series" | sort -n -u); do
    awk -F'\t' -v l=$layout -v m="$mib" '$1 == "latency" && $4 == l && $3 == m && $5 == "auto" { print $2, $6, $7, $8 }' "$series"
    printf '\n\n'
  done
done >"$data"
volumes=($(awk -F'\t' '$1 == "latency" { print $3 }' "$series" | sort -n -u))
label() { (($1 >= 1000)) && echo "$(($1 / 1024)) GiB" || echo "$1 MiB"; }

colors=("#1f77b4" "#d62728" "#2ca02c" "#9467bd" "#ff7f0e")
plots_ms=()
plots_ratio=()
i=0
for layout in oldest newest; do
  for v in "${!volumes[@]}"; do
    mib=${volumes[$v]}
    dash=$([[ $layout == oldest ]] && echo 1 || echo 2)
    color="rgb '${colors[$((v % ${#colors[@]}))]}'"
    title="$(label "$mib") per terminal, login in the $layout file"
    plots_ms+=("'$data' index $i using 1:2 with linespoints lw 2 dt $dash lc $color pt 7 title '$title'")
    plots_ms+=("'$data' index $i using 1:3 with lines lw 1 dt 3 lc $color notitle")
    plots_ratio+=("'$data' index $i using 1:4 with linespoints lw 2 dt $dash lc $color pt 7 title '$title'")
    i=$((i + 1))
  done
done
join() { local IFS=,; echo "$*"; }

# One data block per (build, route, layout) of the pass series: N, pass ms, floor ms, ratio.
plots_pass=()
i=0
for kind in pass basepass; do
  for route in /terminals /metrics; do
    for layout in newest oldest; do
      rows=$(awk -F'\t' -v k=$kind -v r=$route -v l=$layout '$1 == k && $5 == r && $4 == l { print $2, $6, $7, $8 }' "$series")
      [[ -n $rows ]] || continue
      { echo "$rows"; printf '\n\n'; } >>"$passdata"
      color=$([[ $route == /terminals ]] && echo "rgb '#1f77b4'" || echo "rgb '#d62728'")
      dash=$([[ $layout == newest ]] && echo 1 || echo 2)
      who=$([[ $kind == pass ]] && echo "" || echo "baseline, ")
      point=$([[ $kind == pass ]] && echo 7 || echo 6)
      plots_pass+=("'$passdata' index $i using 1:4 with linespoints lw 2 dt $dash lc $color pt $point title '$who$route, login in the $layout file'")
      i=$((i + 1))
    done
  done
done
layout_cols=$((${#plots_pass[@]} ? 3 : 2))
plot_title="Autodiscovered lookup (strict) by number of terminals N; dotted: the floor (tools + one read() per file)"
((${#plots_pass[@]})) && plot_title+="; right: the pass over every terminal against its floor"

gnuplot <<EOF
set terminal pngcairo size $((layout_cols * 700)),700 font "sans,11"
set output '$png'
set multiplot layout 1,$layout_cols title "$plot_title"
set logscale xy
set xtics (1, 5, 20, 50)
set xrange [0.8:65]
set grid
set key outside bottom center horizontal maxrows 2 width 2
set xlabel "terminals N"
set ylabel "lookup latency (ms)"
plot $(join "${plots_ms[@]}")
unset logscale y
set ylabel "lookup / floor"
set yrange [0:*]
plot $(join "${plots_ratio[@]}"), 1.25 with lines lc rgb "gray" dt 4 title "target 1.25"
$( ((${#plots_pass[@]})) && cat <<PASS
set xtics (1, 20, 50)
set ylabel "pass / floor (/terminals, /metrics)"
plot $(join "${plots_pass[@]}"), 1.2 with lines lc rgb "gray" dt 4 title "target 1.2"
PASS
)
unset multiplot
EOF
echo "wrote $md and $png" >&2
