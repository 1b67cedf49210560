// Prints what the independent sdp-transform parser reads from an SDP file,
// one line per media section, codec, format parameter and candidate, in the
// form sdp_interop_test builds from its own description.
'use strict';
const fs = require('fs');
const path = require('path');

const source = process.env.HALYARD_SOURCE_DIR;
const transform = require(path.join(source, 'tools', 'npm', 'node_modules', 'sdp-transform'));
const sdp = transform.parse(fs.readFileSync(process.argv[2], 'utf8'));

const lines = [];
for (const m of sdp.media) {
  lines.push(`media ${m.type} ${m.port} ${m.protocol} ${m.payloads}`);
  for (const r of m.rtp || []) {
    lines.push(`rtp ${r.payload} ${r.codec} ${r.rate}` + (r.encoding !== undefined ? `/${r.encoding}` : ''));
  }
  for (const f of m.fmtp || []) {
    lines.push(`fmtp ${f.payload} ${f.config}`);
  }
  for (const c of m.candidates || []) {
    let line = `candidate ${c.foundation} ${c.component} ${c.transport} ${c.priority} ${c.ip} ${c.port} ${c.type}`;
    if (c.raddr !== undefined) line += ` ${c.raddr} ${c.rport}`;
    if (c.generation !== undefined) line += ` generation ${c.generation}`;
    lines.push(line);
  }
}
process.stdout.write(lines.join('\n') + '\n');
