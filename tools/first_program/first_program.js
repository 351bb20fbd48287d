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
// The CPU is reached at the address (127.0.0.1 by default) on port
// VANRIX_S7_PORT (102 when unset), rack 0, slot 2.
'use strict';

const fs = require('fs');
const path = require('path');
const snap7 = require('node-snap7');

const file = process.argv[2] || path.join(__dirname, 'ob1.bin');
const address = process.argv[3] || '127.0.0.1';
const port = Number(process.env.VANRIX_S7_PORT || 102);
const client = new snap7.S7Client();

function step(what, ok) {
    if (!ok) {
        console.log(`${what}: failed: ${client.ErrorText(client.LastError())}`);
        process.exit(1);
    }
    console.log(`${what}: ok`);
}

client.SetParam(client.RemotePort, port);
step(`connect to ${address}:${port}, rack 0, slot 2`, client.ConnectTo(address, 0, 2));
step('stop the CPU', client.PlcStop());
const block = fs.readFileSync(file);
step(`download OB 1 (${block.length} bytes from ${path.relative(process.cwd(), file)})`, client.Download(1, block));
step('warm restart', client.PlcHotStart());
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
