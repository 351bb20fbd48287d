// Builds the parameter data block from a text of parameter lines and
// downloads it with the example client of tools/first_program (node-snap7).
// The runtime reads its parameters (cycle times, fieldbus board windows,
// partner CPUs, ...) from the lowest-numbered DB whose data begin with the
// line "SYSPARAM", at every restart.
//
//   node tools/parameter_block/parameter_block.js TEXT [DB number] [address]
//
// TEXT holds one parameter line a line, from "SYSPARAM" to "END" (see
// cif_board.txt beside this script); the DB number is 10 when not given.
// Each line is stored as an S7 string: two length bytes, the characters, a
// fill byte after an odd length.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const { spawnSync } = require('child_process');

function fail(line) {
    console.log(line);
    process.exit(1);
}

const [textFile, numberText = '10', address] = process.argv.slice(2);
if (!textFile) fail('usage: node parameter_block.js TEXT [DB number] [address]');
const number = Number(numberText);
if (!Number.isInteger(number) || number < 1 || number > 8191) fail(`DB number ${numberText}: not 1 to 8191`);

let text;
try {
    text = fs.readFileSync(textFile, 'latin1');
} catch (e) {
    fail(`parameter text ${textFile}: cannot read it: ${e.code === 'ENOENT' ? 'no such file' : e.message}`);
}
const lines = text.split(/\r?\n/).map((l) => l.trim()).filter((l) => l !== '');
if (lines[0] !== 'SYSPARAM') fail(`parameter text ${textFile}: the first line must be SYSPARAM`);
if (lines[lines.length - 1] !== 'END') fail(`parameter text ${textFile}: the last line must be END`);

const strings = [];
for (const line of lines) {
    if (line.length > 254) fail(`parameter text ${textFile}: a line of ${line.length} characters (at most 254)`);
    const s = Buffer.alloc(2 + line.length + (line.length % 2));
    s[0] = s[1] = line.length;
    s.write(line, 2, 'latin1');
    strings.push(s);
}
const data = Buffer.concat(strings);
if (data.length > 65534) fail(`parameter text ${textFile}: ${data.length} bytes of data, more than a DB holds`);

// A data block without interface: 36-byte header, the data, 36-byte trailer.
const header = Buffer.alloc(36);
header[0] = header[1] = 0x70;
header[3] = 0x01;      // attributes as the runtime gives its own data blocks
header[4] = 0x08;
header[5] = 0x0A;      // DB
header.writeUInt16BE(number, 6);
header.writeUInt32BE(36 + data.length + 36, 8);
header.writeUInt16BE(data.length, 34);
const block = Buffer.concat([header, data, Buffer.alloc(36)]);

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'parameter-block-'));
const file = path.join(dir, `db${number}.bin`);
fs.writeFileSync(file, block);
console.log(`parameter block DB ${number}: ${lines.length} lines, ${block.length} bytes`);
const args = [path.join(__dirname, '..', 'first_program', 'first_program.js'), file];
if (address) args.push(address);
const run = spawnSync(process.execPath, args, { stdio: 'inherit' });
fs.rmSync(dir, { recursive: true, force: true });
process.exit(run.status === null ? 1 : run.status);
