// Turns the runs of bench/compare-peers into its Markdown tables, one per
// corpus, and into the data files its chart is drawn from.
//
//   node peers-table.mjs RESULTS RUNS RSS_RUNS CORPUS...
//
// RESULTS/CORPUS/PAIR.tsv holds tovarel_rounds' lines for one pair. The
// medians take the first RUNS rounds, the peak memory the first RSS_RUNS.
// Writes RESULTS/CORPUS.dat for bench/performance.gp (a row per pair: its
// size, its change, then each tool's median wall milliseconds) and prints
// the tables.
import fs from 'node:fs';

const [results, runsText, rssRunsText, ...corpora] = process.argv.slice(2);
const runs = Number(runsText);
const rssRuns = Number(rssRunsText);

const tools = ['tovarel', 'floor', 'odiff', 'imagemagick', 'pixelmatch'];
const labels = {
  tovarel: '**Tovarel**', floor: 'floor', odiff: 'odiff', imagemagick: 'ImageMagick',
  pixelmatch: 'pixelmatch',
};
const captions = {
  drawn: '**Drawn pictures**: an application window with text, panels and a photo ' +
    '(bench/make_corpus.cpp).',
  screenshots: "**Browser screenshots**: a chapter of Valgrind's manual rendered by headless " +
    'Chromium at device scale factors 1, 2 and 4 (bench/make-screenshots).',
};
// The exit statuses that mean "compared and found equal" or "... different".
const expected = {
  tovarel: [[0], [0]], floor: [[0], [1]], odiff: [[0], [22]],
  imagemagick: [[0], [1]], pixelmatch: [[0], [1]],
};
const sizes = ['1080p', '4k', '8k'];
const changes = ['identical', 'small', 'large'];

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const ms = (s) => (s * 1000 >= 100 ? (s * 1000).toFixed(0) : (s * 1000).toFixed(1));
const ratio = (value, base) => (value / base).toFixed(2);

let odd = [];
let first = true;
for (const corpus of corpora) {
  const folder = `${results}/${corpus}`;
  const order = (pair) => sizes.indexOf(pair.split('-')[0]) * 3 +
    changes.indexOf(pair.split('-')[1]);
  const pairs = fs.readdirSync(folder).filter((f) => f.endsWith('.tsv'))
    .map((f) => f.slice(0, -4)).sort((a, b) => order(a) - order(b));

  if (!first) console.log();
  first = false;
  console.log(captions[corpus]);
  console.log();
  console.log('| pair | tool | wall (ms) | CPU (ms) | peak RSS (MiB) | ' +
    'wall ÷ odiff | CPU ÷ odiff | RSS ÷ odiff |');
  console.log('|---|---|---:|---:|---:|---:|---:|---:|');
  const chartRows = [`# size change ${tools.join(' ')}`];
  for (const pair of pairs) {
    const byTool = Object.fromEntries(tools.map((tool) => [tool, []]));
    for (const line of fs.readFileSync(`${folder}/${pair}.tsv`, 'utf8').trim().split('\n')) {
      const [round, tool, status, wall, user, system, kib] = line.split('\t');
      byTool[tool].push({
        round: Number(round), status: Number(status), wall: Number(wall),
        cpu: Number(user) + Number(system), kib: Number(kib),
      });
    }
    const summary = {};
    for (const tool of tools) {
      const timed = byTool[tool].filter((r) => r.round < runs);
      const sampled = byTool[tool].filter((r) => r.round < rssRuns);
      const differ = pair.endsWith('identical') ? 0 : 1;
      const statuses = [...new Set(byTool[tool].map((r) => r.status))];
      const ok = statuses.every((s) => expected[tool][differ].includes(s));
      if (!ok) odd.push(`${corpus} ${pair} ${tool}: exit status ${statuses.join(', ')}`);
      summary[tool] = {
        ok, wall: median(timed.map((r) => r.wall)), cpu: median(timed.map((r) => r.cpu)),
        mib: Math.max(...sampled.map((r) => r.kib)) / 1024,
      };
    }
    const base = summary.odiff;
    for (const tool of tools) {
      const r = summary[tool];
      console.log(`| ${pair.replace('-', ' ')} | ${labels[tool]}${r.ok ? '' : ' (!)'} | ` +
        `${ms(r.wall)} | ${ms(r.cpu)} | ${r.mib.toFixed(0)} | ${ratio(r.wall, base.wall)} | ` +
        `${ratio(r.cpu, base.cpu)} | ${ratio(r.mib, base.mib)} |`);
    }
    chartRows.push(`${pair.replace('-', ' ')} ` +
      tools.map((tool) => (summary[tool].wall * 1000).toFixed(2)).join(' '));
  }
  fs.writeFileSync(`${results}/${corpus}.dat`, `${chartRows.join('\n')}\n`);
}
if (odd.length) console.log(`\n(!) unexpected exit statuses: ${odd.join('; ')}`);
