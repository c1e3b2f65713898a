#!/usr/bin/env bash
# Writes the scaling series measured by bench/run.sh --scaling as a table into DOCS/scaling.md
# (between the two table markers; the text around them is kept) and as a plot, DOCS/scaling.png.
#
#   bench/scaling_report.sh SERIES.tsv DOCS
#
# SERIES.tsv holds the "latency" rows of bench/lookup_bench (N, MiB per terminal, layout, kind,
# lookup ms, floor ms, ratio, rounds, tool runs, files read, the service's page faults per
# lookup, cat floor ms, ratio to it). The floor reads each file with one read() into one buffer;
# the cat floor reads them with cat. Needs gnuplot (gnuplot-nox).
set -euo pipefail
series=$1
docs=$2
md=$docs/scaling.md
png=$docs/scaling.png
begin='<!-- scaling table: written by bench/scaling_report.sh -->'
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
  awk -v begin="$begin" -v end="$end" -v table="$md.table" '
    $0 == begin { while ((getline line < table) > 0) print line; skip = 1; next }
    $0 == end { skip = 0; next }
    !skip { print }' "$md" >"$md.new"
  mv "$md.new" "$md"
else
  { echo "# Lookup latency by terminals and journal volume"; echo; cat "$md.table"; } >"$md"
fi
rm -f "$md.table"

# One data block per (layout, volume) for the plot: N, lookup ms, floor ms, ratio.
data=$(mktemp)
trap 'rm -f "$data"' EXIT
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

gnuplot <<EOF
set terminal pngcairo size 1400,700 font "sans,11"
set output '$png'
set multiplot layout 1,2 title "Autodiscovered lookup (strict) by number of terminals N; dotted: the floor (tools + one read() per file)"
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
unset multiplot
EOF
echo "wrote $md and $png" >&2
