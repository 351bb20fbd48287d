// An HMI on a configured S7 connection, on the public node-snap7 client:
//
//   node s7_line_peer.js PORT GO_DIR
//
// connects with local TSAP 0x0300 and remote TSAP 0x0301 and prints
// "CONNECTED <PDU length>"; each time GO_DIR/readN appears (N = 1, 2, ...)
// it reads DB 10 bytes 0-3 and prints "READ <hex>". When GO_DIR/rest
// appears it writes DB 10 bytes 4-7 and reads them back, lists the blocks,
// reads SZL 0x0011, opens five sessions (rack 0, slot 2) that each read
// DB 10, then tries a second client with the line's TSAPs, printing one
// line each: "WROTE <hex read back>", "BLOCKS OB=<n> DB=<n>", "SZL <bytes>",
// "SESSIONS <clients that read>", "SECOND connected|refused"; then it
// disconnects everything and ends with status 0. A failed step prints
// "ERROR <text>" and ends with status 1.
'use strict';
const fs = require('fs');
const path = require('path');
const snap7 = require('node-snap7');

const [portText, goDir] = process.argv.slice(2);
const port = Number(portText);
const host = '127.0.0.1';
const say = (line) => process.stdout.write(line + '\n');
const fail = (text) => {
    say('ERROR ' + text);
    process.exit(1);
};

const limit = setTimeout(() => {
    say('TIMEOUT');
    process.exit(2);
}, 100000);

function client() {
    const c = new snap7.S7Client();
    c.SetParam(c.RemotePort, port);
    c.SetParam(c.RecvTimeout, 5000);
    c.SetParam(c.SendTimeout, 5000);
    return c;
}
function lineClient() {
    const c = client();
    c.SetConnectionParams(host, 0x0300, 0x0301);
    return c;
}

const hmi = lineClient();
if (!hmi.Connect()) fail('connect: ' + hmi.ErrorText(hmi.LastError()));
say('CONNECTED ' + hmi.PDULength());

function readDb10() {
    const data = hmi.DBRead(10, 0, 4);
    if (!data) fail('read: ' + hmi.ErrorText(hmi.LastError()));
    say('READ ' + data.toString('hex'));
}

function rest() {
    const written = Buffer.from([0xa1, 0xb2, 0xc3, 0xd4]);
    if (!hmi.DBWrite(10, 4, 4, written)) fail('write: ' + hmi.ErrorText(hmi.LastError()));
    const back = hmi.DBRead(10, 4, 4);
    say('WROTE ' + (back ? back.toString('hex') : 'nothing'));
    const blocks = hmi.ListBlocks();
    if (!blocks) fail('list blocks: ' + hmi.ErrorText(hmi.LastError()));
    say(`BLOCKS OB=${blocks.OBCount} DB=${blocks.DBCount}`);
    const szl = hmi.ReadSZL(0x0011, 0);
    if (!szl) fail('SZL: ' + hmi.ErrorText(hmi.LastError()));
    say('SZL ' + szl.length);
    const sessions = [];
    let reading = 0;
    for (let i = 0; i < 5; ++i) {
        const s = client();
        if (s.ConnectTo(host, 0, 2)) {
            sessions.push(s);
            if (s.DBRead(10, 0, 4)) ++reading;
        }
    }
    say('SESSIONS ' + reading);
    const second = lineClient();
    say('SECOND ' + (second.Connect() ? 'connected' : 'refused'));
    second.Disconnect();
    for (const s of sessions) s.Disconnect();
    hmi.Disconnect();
}

let reads = 1;
const poll = setInterval(() => {
    if (fs.existsSync(path.join(goDir, 'read' + reads))) {
        ++reads;
        readDb10();
    } else if (fs.existsSync(path.join(goDir, 'rest'))) {
        rest();
        clearInterval(poll);
        clearTimeout(limit);
        setTimeout(() => process.exit(0), 100);
    }
}, 20);
