# The chart of bench/compare-peers: median wall time per pair as grouped
# bars, a panel per corpus. compare-peers sets three variables:
#   results  the results folder, holding CORPUS.dat from peers-table.mjs
#   output   the PNG file to write
#   corpora  the corpora, separated by spaces (drawn, screenshots)
panels = words(corpora)
set terminal pngcairo size 1100, 40 + 430 * panels font "DejaVu Sans,13" noenhanced
set output output
set multiplot layout panels, 1

set style data histograms
set style histogram clustered gap 1
set style fill solid 1.0 noborder
set boxwidth 0.9 relative
# The tools span three orders of magnitude, from tens of milliseconds on
# 1080p to seconds on 8K: only a log scale shows them all.
set logscale y
set format y "%g"
set ylabel "median wall time (ms, log scale)"
set grid ytics lc rgb "#d0d0d0"
set border 3
set xtics nomirror scale 0
set ytics nomirror
set key outside top center horizontal samplen 2 width 1
set bmargin 4

caption(corpus) = corpus eq "drawn" ? "Drawn pictures of an application window" : \
  "Chromium screenshots of a page of Valgrind's manual"
# Tovarel stands out; the floor, the least any tool can do, is grey.
colours = "#c0007a #9a9a9a #2b6cb0 #dd8a1e #3a9a4a"
names = "Tovarel floor odiff ImageMagick pixelmatch"

# One scale for every panel, up to a power of ten well above the slowest run,
# so that the panels compare at a glance; and each panel's pair count. stats
# refuses to run while an axis is logarithmic.
unset logscale y
slowest = 0
array pairs[panels]
do for [i = 1:panels] {
  do for [tool = 1:5] {
    stats sprintf("%s/%s.dat", results, word(corpora, i)) using (column(tool + 2)) nooutput
    slowest = STATS_max > slowest ? STATS_max : slowest
  }
  pairs[i] = STATS_records
}
set logscale y
set yrange [5 : 10 ** ceil(log10(1.5 * slowest))]

do for [i = 1:panels] {
  corpus = word(corpora, i)
  data = sprintf("%s/%s.dat", results, corpus)
  # Half a bar group of room at each end, not gnuplot's whole group.
  set xrange [-0.6 : pairs[i] - 0.4]
  set title caption(corpus)
  plot for [tool = 1:5] data \
    using (column(tool + 2)):xtic(sprintf("%s\n%s", strcol(1), strcol(2))) \
    title word(names, tool) lc rgb word(colours, tool)
}
unset multiplot
