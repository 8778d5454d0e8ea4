// The pixelmatch peer of bench/compare-peers: decodes two PNG files with
// pngjs, counts the differing pixels with threshold 0 and, when there are
// any, writes the difference image. Exit status 0 when they match, 1 when
// they differ. compare-peers copies it next to the node_modules it installs.
//
//   node pixelmatch-compare.mjs a.png b.png diff.png
import fs from 'node:fs';
import pixelmatch from 'pixelmatch';
import pngjs from 'pngjs';

const { PNG } = pngjs;
const [first, second, output] = process.argv.slice(2);
const a = PNG.sync.read(fs.readFileSync(first));
const b = PNG.sync.read(fs.readFileSync(second));
if (a.width !== b.width || a.height !== b.height) {
  console.error('the images differ in size');
  process.exit(2);
}
const diff = new PNG({ width: a.width, height: a.height });
const differing = pixelmatch(a.data, b.data, diff.data, a.width, a.height, { threshold: 0 });
if (differing > 0) fs.writeFileSync(output, PNG.sync.write(diff));
console.log(JSON.stringify({ differing }));
process.exit(differing > 0 ? 1 : 0);
