// A SEND/RECEIVE partner over RFC 1006 on the public iso-on-tcp client:
//
//   node iso_on_tcp_peer.js PORT CALLING_HEX CALLED_HEX TPDU_SIZE GO_DIR
//
// connects with the TPDU size offered, prints "CONNECTED <size confirmed>",
// then "RECEIVED <bytes> <hex> DTS <payload bytes of each DT>" for every
// message the station sends. When GO_DIR/send600 appears it sends a message
// of 600 bytes ((5 i + 1) mod 256), when GO_DIR/send1000 appears one of
// 1000 bytes ((11 i + 3) mod 256), each announced with "SENT <bytes>"; when
// GO_DIR/done appears it closes and ends with status 0.
'use strict';
const fs = require('fs');
const path = require('path');
const isoOnTcp = require('iso-on-tcp');

const [port, calling, called, tpdu, goDir] = process.argv.slice(2);
const say = (line) => process.stdout.write(line + '\n');
const pattern = (n, k, c) => Buffer.from(Array.from({length: n}, (_, i) => (k * i + c) & 0xff));

const limit = setTimeout(() => {
    say('TIMEOUT');
    process.exit(2);
}, 90000);

let dts = [];
const client = isoOnTcp.createConnection({
    port: Number(port),
    host: '127.0.0.1',
    srcTSAP: parseInt(calling, 16),
    dstTSAP: parseInt(called, 16),
    tpduSize: Number(tpdu),
});
// The station ends every link with a reset, so one after the close is due.
let closing = false;
client.on('error', (e) => {
    if (closing) return;
    say('ERROR ' + e.message);
    process.exit(3);
});
client.on('raw-message', (m) => {
    if (m.type === isoOnTcp.constants.tpdu_type.CC) say('CONNECTED ' + m.tpdu_size);
    if (m.type === isoOnTcp.constants.tpdu_type.DT) dts.push(m.payload.length);
});
// The DTs' own events come on the next tick, after the message's.
client.on('message', (m) => setImmediate(() => {
    say(`RECEIVED ${m.payload.length} ${m.payload.toString('hex')} DTS ${dts.join(',')}`);
    dts = [];
}));

const steps = [
    ['send600', () => client.write(pattern(600, 5, 1)), 'SENT 600'],
    ['send1000', () => client.write(pattern(1000, 11, 3)), 'SENT 1000'],
    ['done', () => {
        closing = true;
        client.close();
    }, null],
];
const poll = setInterval(() => {
    if (steps.length === 0 || !fs.existsSync(path.join(goDir, steps[0][0]))) return;
    const [, act, line] = steps.shift();
    act();
    if (line) say(line);
    if (steps.length === 0) {
        clearInterval(poll);
        clearTimeout(limit);
        setTimeout(() => process.exit(0), 200);
    }
}, 20);
