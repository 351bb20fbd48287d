// Your first program: loads OB 1 into the CPU over port 102 with node-snap7
// and watches it run. OB 1 (ob1.bin beside this script) is
//       L   MW 10
//       L   MW 10
//       +I
//       T   MW 12
//       BE
// so the CPU doubles MW 10 into MW 12 in every cycle.
//
//   npm install node-snap7
//   node tools/first_program/first_program.js [block file] [address]
//
// The CPU is reached at the address (127.0.0.1 by default; a host name is
// looked up) on port VANRIX_S7_PORT (102 when unset), rack 0, slot 2. A block
// file of your own is downloaded under the type and number its header names;
// the CPU is stopped for it and started again afterwards (after a failed
// download only when it ran before).
'use strict';

const dns = require('dns');
const fs = require('fs');
const net = require('net');
const path = require('path');

const example = path.join(__dirname, 'ob1.bin');
const file = process.argv[2] || example;
const address = process.argv[3] || '127.0.0.1';
const port = Number(process.env.VANRIX_S7_PORT || 102);

// Header type byte (byte 5) -> the block's name.
const blockTypes = { 0x08: 'OB', 0x0A: 'DB', 0x0B: 'SDB', 0x0C: 'FC', 0x0E: 'FB' };

function fail(line) {
    console.log(line);
    process.exit(1);
}

// The block as a tool downloads it: 36-byte header, code or data,
// interface, following part, 36-byte trailer; the big-endian lengths of the
// header must add up to the file. Checked before the CPU is touched.
function readBlock(name) {
    let bytes;
    try {
        bytes = fs.readFileSync(name);
    } catch (e) {
        fail(`block file ${name}: cannot read it: ${e.code === 'ENOENT' ? 'no such file' : e.message}`);
    }
    const what = `block file ${name}`;
    if (bytes.length < 72) fail(`${what}: ${bytes.length} bytes, too short for a block (at least 72)`);
    if (bytes[0] !== 0x70 || bytes[1] !== 0x70) fail(`${what}: not a block (no block header mark 70 70)`);
    const type = blockTypes[bytes[5]];
    if (!type) fail(`${what}: unknown block type byte ${bytes[5].toString(16).padStart(2, '0')}`);
    const number = bytes.readUInt16BE(6);
    if (number === 0 && (type === 'OB' || type === 'DB')) fail(`${what}: ${type} 0 cannot be loaded`);
    const total = bytes.readUInt32BE(8);
    if (total !== bytes.length) fail(`${what}: the header names ${total} bytes, the file holds ${bytes.length}`);
    const parts = 36 + bytes.readUInt16BE(34) + bytes.readUInt16BE(28) + bytes.readUInt16BE(30) + 36;
    if (parts !== bytes.length) fail(`${what}: header, parts and trailer make ${parts} bytes, the file holds ${bytes.length}`);
    return { bytes, type, number };
}

const block = readBlock(file);

let snap7;
try {
    snap7 = require('node-snap7');
} catch (e) {
    fail('node-snap7 is not installed: npm install node-snap7, then run this with NODE_PATH naming its node_modules');
}
const client = new snap7.S7Client();

function errorText() {
    const code = client.LastError();
    return code ? client.ErrorText(code) : 'no answer';
}

function step(what, ok) {
    if (!ok) fail(`${what}: failed: ${errorText()}`);
    console.log(`${what}: ok`);
}

// node-snap7 takes numeric IPv4 addresses only: a name is looked up first.
function lookUp(name) {
    if (net.isIPv4(name)) return Promise.resolve(name);
    return new Promise((resolve) => {
        dns.lookup(name, { family: 4 }, (error, found) => {
            if (error)
                fail(`connect to ${name}:${port}, rack 0, slot 2: failed: no IPv4 address found for ${name} ` +
                     `(${error.code})`);
            resolve(found);
        });
    });
}

// Whether anything accepts a TCP connection at the address and port.
function portOpen(ip) {
    return new Promise((resolve) => {
        const socket = net.connect({ host: ip, port });
        const done = (open) => {
            socket.destroy();
            resolve(open);
        };
        socket.setTimeout(3000, () => done(false));
        socket.once('connect', () => done(true));
        socket.once('error', () => done(false));
    });
}

// node-snap7's answers to a refused download: the CPU refused the block or
// its insertion, and its console line names the reason.
const errDownloadSequenceFailed = 0x01A00000;
const errInsertRefused = 0x01B00000;

async function main() {
    const ip = await lookUp(address);
    client.SetParam(client.RemotePort, port);
    const connect = `connect to ${address}:${port}${ip === address ? '' : ` (${ip})`}, rack 0, slot 2`;
    if (!client.ConnectTo(ip, 0, 2)) {
        // node-snap7 leaves its error at 0 both when the connection is refused
        // and when the CPU closes it after the connection request, which it
        // does when all its sessions are taken; a plain TCP connection tells
        // the two apart.
        const code = client.LastError();
        if (!code && (await portOpen(ip)))
            fail(`${connect}: failed: the CPU closed the connection at once: all its S7 sessions are busy ` +
                 '(it serves five clients at a time); close another client and try again');
        fail(`${connect}: failed: ` + (code ? client.ErrorText(code) : 'nothing answers on that address and port') +
             '; is the system running, and do it and this client use the same VANRIX_S7_PORT?');
    }
    console.log(`${connect}: ok`);

    // Started again after a failed download only when it ran before.
    const wasRunning = client.PlcStatus() === 0x08;
    step('stop the CPU', client.PlcStop());
    const download = `download ${block.type} ${block.number} (${block.bytes.length} bytes from ${path.relative(process.cwd(), file)})`;
    if (!client.Download(block.number, block.bytes)) {
        const code = client.LastError();
        console.log(`${download}: failed: ${errorText()}`);
        if (wasRunning) console.log(`warm restart: ${client.PlcHotStart() ? 'ok' : 'failed: ' + errorText()}`);
        client.Disconnect();
        if (code === errDownloadSequenceFailed || code === errInsertRefused) {
            const what = `download ${block.type} ${block.number}`;
            console.log(`${what} refused by the CPU: its reason is on the system's console, in the line ` +
                        `'S7 server: ${what} from <this client's address>: refused (<reason>)'`);
        }
        process.exit(1);
    }
    console.log(`${download}: ok`);
    step('warm restart', client.PlcHotStart());

    // Only the example's OB 1 doubles MW 10.
    if (!block.bytes.equals(fs.readFileSync(example))) {
        client.Disconnect();
        process.exit(0);
    }
    step('write MW 10 = 21', client.MBWrite(10, 2, Buffer.from([0, 21])));

    // The restart runs OB 100 and the first cycles; give it a few seconds.
    const until = Date.now() + 5000;
    let mw12 = -1;
    while (mw12 !== 42 && Date.now() < until) {
        const data = client.MBRead(12, 2);
        if (data) mw12 = data.readInt16BE(0);
    }
    console.log(`read MW 12 = ${mw12}`);
    client.Disconnect();
    process.exit(mw12 === 42 ? 0 : 1);
}

main();
