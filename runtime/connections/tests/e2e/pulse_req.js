// A panel that starts a GET or PUT block, on the public nodes7 client:
//
//   node pulse_req.js PORT DB LATCH_BYTE
//
// sets REQ (DB<DB>.DBX0.0) of the block's instance, clears it 300 ms later
// and clears MB<LATCH_BYTE>, where the program latches the block's outputs
// (bit 0 NDR or DONE, bit 1 ERROR): the blocks of one connection report
// its last job, so what was latched before the pulse is not this job's.
// Then it reads the byte every 100 ms until a bit shows or 20 s pass, and
// prints "OUTPUT <value>". A failed step prints "ERROR <text>" and ends
// with status 1.
'use strict';
const NodeS7 = require('nodes7');

const [portText, db, latch] = process.argv.slice(2);
const say = (line) => process.stdout.write(line + '\n');
const fail = (text) => {
    say('ERROR ' + text);
    process.exit(1);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const conn = new NodeS7({ silent: true });
function connect() {
    return new Promise((resolve, reject) => {
        conn.initiateConnection({ port: Number(portText), host: '127.0.0.1', rack: 0, slot: 2, timeout: 5000 }, (err) =>
            err ? reject(new Error('connect: ' + JSON.stringify(err))) : resolve());
    });
}
function write(item, value) {
    return new Promise((resolve, reject) => {
        conn.writeItems(item, value, (bad) => (bad ? reject(new Error('write ' + item)) : resolve()));
    });
}
function read() {
    return new Promise((resolve, reject) => {
        conn.readAllItems((bad, values) => (bad ? reject(new Error('read')) : resolve(values)));
    });
}

(async () => {
    await connect();
    const req = `DB${db},X0.0`;
    const outputs = `MB${latch}`;
    await write(req, true);
    await sleep(300);
    await write(req, false);
    await write(outputs, 0);
    conn.addItems([outputs]);
    for (let i = 0; i < 200; ++i) {
        const value = (await read())[outputs];
        if (value !== 0) {
            say('OUTPUT ' + value);
            conn.dropConnection(() => process.exit(0));
            return;
        }
        await sleep(100);
    }
    say('OUTPUT 0');
    conn.dropConnection(() => process.exit(0));
})().catch((e) => fail(e.message));
