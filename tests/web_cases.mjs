// The case table (cases/block-cases.json) through the page's module under
// Node, by the calls app.js makes: open (size, block), the fields as an
// input shows them, Apply's edit, "still as read" where the block moved.
// With TEXTS, the texts of each row's fault in both languages go there as
// JSON (by the row's name), for the page's test to hold the page's to.
//   node web_cases.mjs settingtool-core-node.js block-cases.json [TEXTS]
import { createRequire } from 'module';
import { readFileSync, writeFileSync } from 'fs';
import path from 'path';

const require = createRequire(import.meta.url);
const [modulePath, casesPath, textsPath] = process.argv.slice(2);
const texts = {};
const core = await require(path.resolve(modulePath))();
const { rows } = JSON.parse(readFileSync(casesPath, 'utf8'));

const Before = 100;
// A block as the table gives it: its bytes in hexadecimal, field by field.
const block = (fields) => new Uint8Array(Buffer.from(fields.join(''), 'hex'));
function withBytes(bytes, use) {
  const at = core._malloc(Math.max(bytes.length, 1));
  core.HEAPU8.set(bytes, at);
  try { return use(at); } finally { core._free(at); }
}
function withText(text, use) {
  const at = core._malloc(Math.max(text.length * 2, 2));
  for (let i = 0; i < text.length; ++i) core.HEAPU16[(at >> 1) + i] = text.charCodeAt(i);
  try { return use(at, text.length); } finally { core._free(at); }
}
const code = () => core.UTF8ToString(core._wpFaultCode());

let failures = 0, ran = 0;
for (const row of rows) {
  const face = (row.faces && row.faces.module) || {};
  if (face.skip) { console.log(`skip ${row.name}: ${face.skip}`); continue; }
  const expect = face.expect ?? row.expect;
  const edit = face.edit ?? row.edit;
  const read = block(row.block);
  const problems = [];
  withText('case.nds', (at, n) => core._wpSetFile(at, n));
  if (core._wpCheckSize(Before + 176 + 50)) problems.push(`size: ${code()}`);
  if (withBytes(read, (at) => core._wpRead(at, Before, 176))) problems.push(`read: ${code()}`);
  // The field as an input element holds the name: CR and LF dropped. A
  // name the player typed is typed, whatever it holds.
  const nameAsRead = withBytes(new Uint8Array(256),
    (at) => String.fromCharCode(...core.HEAPU16.subarray(at >> 1, (at >> 1) + core._wpName(at))));
  const shown = nameAsRead.replace(/[\r\n]/g, '');
  const name = edit.server ?? shown;
  const untouched = edit.server === undefined;
  const port = edit.port ?? String(core._wpPort());
  const level = edit.level !== undefined ? edit.level - 1 : core._wpLevelIndex();
  const out = new Uint8Array(176);
  const kind = withText(name, (np, nn) => withText(port, (pp, pn) => withBytes(out, (o) => {
    const k = core._wpEdit(np, nn, untouched ? 1 : 0, pp, pn, level, o);
    out.set(core.HEAPU8.subarray(o, o + 176));
    return k;
  })));
  if (expect.usage !== undefined) {
    problems.push('a usage row is for ndsnetset alone: the module skips it');
  } else if (expect.fault) {
    if (!kind || code() !== expect.fault) problems.push(`fault ${kind ? code() : 'none'}, expected ${expect.fault}`);
    texts[row.name] = [0, 1].map((half) => core.UTF8ToString(core._wpFaultText(half)));
  } else if (kind) {
    problems.push(`refused: ${code()}: ${core.UTF8ToString(core._wpFaultText(0))}`);
  } else if (expect.unchanged) {
    if (!core._wpUnchanged() || Buffer.compare(out, read) !== 0) problems.push('changed');
  } else {
    if (core._wpUnchanged()) problems.push('unchanged');
    const want = block(expect.written);
    if (Buffer.compare(out, want) !== 0) problems.push(`block ${Buffer.from(out).toString('hex')} != ${Buffer.from(want).toString('hex')}`);
    // Where the block moved whole, it is still as read there.
    const now = row.move ? Before + row.move : Before;
    if (withBytes(read, (at) => core._wpStillAsRead(now, at, 176))) problems.push(`still as read: ${code()}`);
  }
  ++ran;
  if (problems.length) {
    ++failures;
    console.log(`FAIL ${row.name}: ${problems.join('; ')}`);
  } else {
    console.log(`ok ${row.name}`);
  }
}
// A block changed behind the page is refused, one byte is enough.
const changed = block(rows[0].block);
withBytes(changed, (at) => core._wpRead(at, 0, 176));
changed[175] ^= 1;
if (withBytes(changed, (at) => core._wpStillAsRead(0, at, 176)) === 0 || code() !== 'changed-behind') {
  ++failures;
  console.log('FAIL a block changed behind the page is not refused');
}
// Every row the module does not skip ran, no fewer.
const want = rows.filter((row) => !(row.faces && row.faces.module && row.faces.module.skip)).length;
if (ran !== want) {
  ++failures;
  console.log(`FAIL ${ran} rows ran, ${want} expected`);
}
if (textsPath) writeFileSync(textsPath, JSON.stringify(texts));
console.log(`${failures ? 'FAIL' : 'PASS'}: ${ran} rows, ${failures} failure(s)`);
process.exit(failures ? 1 : 0);
