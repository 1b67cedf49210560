// Times sdp-transform parsing and writing the SDP text in the given file,
// for comparison with sdp_bench (same text). Prints the median of five runs
// of each, in operations per second.
'use strict';
const fs = require('fs');
const path = require('path');

const source = process.env.HALYARD_SOURCE_DIR || path.join(__dirname, '..', '..', '..');
const transform = require(path.join(source, 'tools', 'npm', 'node_modules', 'sdp-transform'));
const text = fs.readFileSync(process.argv[2], 'utf8');
const ITERATIONS = 20000;

function median(values) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function rate(operation) {
  for (let i = 0; i < 2000; ++i) operation(); // warm up the JIT
  const runs = [];
  for (let run = 0; run < 5; ++run) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < ITERATIONS; ++i) operation();
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    runs.push(ITERATIONS / seconds);
  }
  return median(runs);
}

const parsed = transform.parse(text);
let sink = 0;
const parseRate = rate(() => { sink += transform.parse(text).media.length; });
const writeRate = rate(() => { sink += transform.write(parsed).length; });
console.log(`bytes ${text.length}`);
console.log(`sdp-transform parse ${parseRate.toFixed(0)} /s`);
console.log(`sdp-transform write ${writeRate.toFixed(0)} /s`);
if (sink < 0) console.log(sink);
