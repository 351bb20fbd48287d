// Side-by-side S7 throughput: the runtime (through the command-line host, in
// a fresh data directory, on free high ports, an empty OB1 and DB1 of 500
// bytes) against the S7Server class of node-snap7 (DB1 of 500 bytes), the
// same clients against both, interleaved. Prints reads/s, p50 and p99 for
// each row, the ratio, and the time of a 64 KiB download and upload.
//   node bench_s7.js <vanrix_testhost> [seconds per part] [rounds]
// NODE_PATH names the node_modules with node-snap7, nodes7 and
// @st-one-io/nodes7 (scripts/bench_s7.sh sets it).
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const host = '127.0.0.1';

// Processes this run started; a failure ends them too.
const children = new Set();
function fail(text) {
    process.stderr.write('bench_s7: ' + text + '\n');
    for (const child of children) child.kill();
    process.exit(1);
}
function own(child) {
    children.add(child);
    child.once('exit', () => children.delete(child));
    return child;
}
const sleep = ms => new Promise(r => setTimeout(r, ms));

function freePort() {
    return new Promise((resolve, reject) => {
        const s = net.createServer();
        s.on('error', reject);
        s.listen(0, host, () => {
            const port = s.address().port;
            s.close(() => resolve(port));
        });
    });
}

// --- Block images (header, body, interface, trailer) -------------------------------------

function block(typeByte, number, attributes, body, iface) {
    const trailer = Buffer.alloc(36);
    const total = 36 + body.length + iface.length + trailer.length;
    const h = Buffer.alloc(36);
    h[0] = 0x70;
    h[1] = 0x70;
    attributes.forEach((b, i) => (h[2 + i] = b));
    h[5] = typeByte;
    h.writeUInt16BE(number, 6);
    h.writeUInt32BE(total, 8);
    h.writeUInt16BE(iface.length, 28);
    h.writeUInt16BE(body.length, 34);
    return Buffer.concat([h, body, iface, trailer]);
}
const emptyOb1 = () => block(0x08, 1, [0x01, 0x01, 0x01], Buffer.from([0x65, 0x00]), Buffer.alloc(0));
function dataBlock(number, length) {
    const data = Buffer.alloc(length);
    for (let i = 0; i < length; ++i) data[i] = (i * 31) & 0xff;
    return block(0x0a, number, [0x00, 0x01, 0x08], data, Buffer.alloc(20));
}

// --- Clients -------------------------------------------------------------------------------

function snap7Client(snap7, port) {
    const c = new snap7.S7Client();
    c.SetParam(c.RemotePort, port);
    c.SetParam(c.RecvTimeout, 5000);
    c.SetParam(c.SendTimeout, 5000);
    return c.ConnectTo(host, 0, 2) ? c : null;
}
async function snap7Session(port) {
    const snap7 = require('node-snap7');
    for (let i = 0; i < 50; ++i) {
        const c = snap7Client(snap7, port);
        if (c) return c;
        await sleep(100);
    }
    fail('node-snap7 could not connect to port ' + port);
}

// One row's part: reads for `ms` on `port`; the latencies in ms.
const rows = {
    async snap7(port, ms) {
        const c = await snap7Session(port);
        const lat = [];
        const until = Date.now() + ms;
        while (Date.now() < until) {
            const t = process.hrtime.bigint();
            if (!c.DBRead(1, 0, 200)) fail('DBRead: ' + c.ErrorText(c.LastError()));
            lat.push(Number(process.hrtime.bigint() - t) / 1e6);
        }
        c.Disconnect();
        return lat;
    },
    async nodes7(port, ms) {
        const NodeS7 = require('nodes7');
        const conn = new NodeS7({ silent: true });
        await new Promise((resolve, reject) =>
            conn.initiateConnection({ port, host, rack: 0, slot: 2, timeout: 5000 }, e => (e ? reject(new Error('nodes7 connect')) : resolve())));
        conn.addItems(['DB1,BYTE0.200']);
        const lat = [];
        const until = Date.now() + ms;
        while (Date.now() < until) {
            const t = process.hrtime.bigint();
            await new Promise((resolve, reject) => conn.readAllItems(bad => (bad ? reject(new Error('nodes7 read')) : resolve())));
            lat.push(Number(process.hrtime.bigint() - t) / 1e6);
        }
        await new Promise(r => conn.dropConnection(r));
        return lat;
    },
    async inflight8(port, ms) {
        const { S7Endpoint } = require('@st-one-io/nodes7');
        const plc = new S7Endpoint({ host, port, rack: 0, slot: 2, autoReconnect: 0 });
        plc.on('error', () => {});
        await plc.connect();
        const lat = [];
        const until = Date.now() + ms;
        const loop = async () => {
            while (Date.now() < until) {
                const t = process.hrtime.bigint();
                const b = await plc.readDB(1, 0, 200);
                if (b.length !== 200) fail('readDB gave ' + b.length + ' bytes');
                lat.push(Number(process.hrtime.bigint() - t) / 1e6);
            }
        };
        await Promise.all(Array.from({ length: 8 }, loop));
        await plc.disconnect();
        return lat;
    },
    // Five node-snap7 clients, each in a process of its own (its calls block).
    async parallel5(port, ms) {
        const workers = Array.from({ length: 5 }, () => own(childProcess.fork(__filename, ['client', String(port)])));
        const ready = workers.map(w => new Promise(r => w.once('message', r)));
        await Promise.all(ready);
        const done = workers.map(w => new Promise(r => w.once('message', r)));
        workers.forEach(w => w.send({ ms }));
        const parts = await Promise.all(done);
        return parts.flat();
    },
};

// --- The two servers -----------------------------------------------------------------------

class Runtime {
    constructor(testhost, dir, ports) {
        this.proc = own(childProcess.spawn(testhost, [], {
            env: Object.assign({}, process.env, {
                VANRIX_DATA_DIR: dir,
                VANRIX_S7_PORT: String(ports[0]),
                VANRIX_MAINT_PORT: String(ports[1]),
                VANRIX_GATEWAY_PORT: String(ports[2]),
                VANRIX_REALTIME: '0',
            }),
            stdio: ['pipe', 'pipe', 'inherit'],
        }));
        this.port = ports[0];
        this.out = '';
        this.proc.stdout.on('data', d => (this.out += d));
    }
    async started() {
        for (let i = 0; i < 300 && !/fncStartup returned/.test(this.out); ++i) await sleep(50);
        const m = /fncStartup returned (-?\d+)/.exec(this.out);
        if (!m || m[1] !== '0') fail('the runtime did not start:\n' + this.out);
    }
    quit() {
        this.proc.stdin.end('quit\n');
        return new Promise(r => this.proc.once('exit', r));
    }
}

function startReference(port) {
    const child = own(childProcess.fork(__filename, ['reference', String(port)]));
    return new Promise((resolve, reject) => {
        child.once('message', m => (m === 'up' ? resolve(child) : reject(new Error('reference: ' + m))));
        child.once('exit', code => reject(new Error('reference ended with ' + code)));
    });
}

// --- Figures ---------------------------------------------------------------------------------

function percentile(sorted, p) {
    if (sorted.length === 0) return NaN;
    return sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];
}
function summary(lats, ms) {
    const sorted = Float64Array.from(lats).sort();
    return { rate: (lats.length * 1000) / ms, p50: percentile(sorted, 0.5), p99: percentile(sorted, 0.99) };
}
const fmtRate = r => Math.round(r).toLocaleString('en-US');
const fmtMs = v => v.toFixed(3);

async function measure(name, runtimePort, referencePort, ms, rounds) {
    const runtime = [];
    const reference = [];
    for (let k = 0; k < rounds; ++k) {
        // Interleaved, each going first in turn.
        const order = k % 2 === 0 ? [[runtime, runtimePort], [reference, referencePort]]
                                  : [[reference, referencePort], [runtime, runtimePort]];
        for (const [into, port] of order) into.push(...(await rows[name](port, ms)));
    }
    return { runtime: summary(runtime, ms * rounds), reference: summary(reference, ms * rounds) };
}

async function main() {
    const [testhost, secondsText, roundsText] = process.argv.slice(2);
    if (!testhost || !fs.existsSync(testhost)) fail('usage: node bench_s7.js <vanrix_testhost> [seconds per part] [rounds]');
    const ms = Math.max(50, Math.round(Number(secondsText || 2) * 1000));
    const rounds = Math.max(1, Number(roundsText || 3));
    const snap7 = require('node-snap7');

    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vanrix-bench-s7-'));
    const ports = [await freePort(), await freePort(), await freePort(), await freePort()];
    const runtime = new Runtime(testhost, dir, ports);
    let reference = null;
    try {
        await runtime.started();
        reference = await startReference(ports[3]);

        const setup = await snap7Session(runtime.port);
        if (!setup.Download(1, emptyOb1()) || !setup.Download(1, dataBlock(1, 500)) || !setup.PlcColdStart())
            fail('runtime set-up: ' + setup.ErrorText(setup.LastError()));
        setup.Disconnect();  // the five parallel clients need every session
        await sleep(500);

        console.log(`S7 reads of 200 bytes from DB1, ${rounds} x ${ms} ms per server and row, interleaved`);
        console.log('| client | runtime reads/s | reference reads/s | ratio | runtime p50 ms | reference p50 ms | runtime p99 ms | reference p99 ms |');
        console.log('|---|---|---|---|---|---|---|---|');
        const row = async (label, name) => {
            const r = await measure(name, runtime.port, ports[3], ms, rounds);
            console.log(`| ${label} | ${fmtRate(r.runtime.rate)} | ${fmtRate(r.reference.rate)} | ` +
                        `${(r.runtime.rate / r.reference.rate).toFixed(2)} | ${fmtMs(r.runtime.p50)} | ` +
                        `${fmtMs(r.reference.p50)} | ${fmtMs(r.runtime.p99)} | ${fmtMs(r.reference.p99)} |`);
        };
        await row('node-snap7 `DBRead`, one at a time', 'snap7');
        await row('nodes7 `readAllItems`, one at a time', 'nodes7');
        await row('one connection keeping 8 read PDUs in flight', 'inflight8');
        await row('5 node-snap7 clients in parallel', 'parallel5');

        // 64 KiB through node-snap7, runtime only (the reference has no blocks).
        const c = await snap7Session(runtime.port);
        const big = dataBlock(42, 65536 - 92);
        const times = { download: [], upload: [] };
        // The first download allocates the block; later ones replace it in place.
        if (!c.Download(42, big)) fail('download: ' + c.ErrorText(c.LastError()));
        const transfers = Math.max(rounds, 5);
        for (let k = 0; k < transfers; ++k) {
            let t = process.hrtime.bigint();
            if (!c.Download(42, big)) fail('download: ' + c.ErrorText(c.LastError()));
            times.download.push(Number(process.hrtime.bigint() - t) / 1e6);
            t = process.hrtime.bigint();
            const up = c.FullUpload(c.Block_DB, 42, 65536);
            if (!up || up.length !== big.length) fail('upload: ' + c.ErrorText(c.LastError()));
            times.upload.push(Number(process.hrtime.bigint() - t) / 1e6);
        }

        if (!c.PlcStop()) fail('stop: ' + c.ErrorText(c.LastError()));
        c.Disconnect();
        reference.send('stop');
        await new Promise(r => reference.once('message', r));
        await sleep(500);
        await row('node-snap7, CPU in **STOP**', 'snap7');

        const med = v => v.slice().sort((a, b) => a - b)[Math.floor(v.length / 2)];
        console.log(`\n64 KiB data block through node-snap7 (median of ${transfers}): download ` +
                    `${med(times.download).toFixed(1)} ms, upload ${med(times.upload).toFixed(1)} ms`);
    } finally {
        if (reference) reference.kill();
        await runtime.quit();
        fs.rmSync(dir, { recursive: true, force: true });
    }
}

// --- Child processes ---------------------------------------------------------------------

async function client(port) {
    const c = await snap7Session(port);
    process.send('ready');
    process.once('message', ({ ms }) => {
        const lat = [];
        const until = Date.now() + ms;
        while (Date.now() < until) {
            const t = process.hrtime.bigint();
            if (!c.DBRead(1, 0, 200)) fail('DBRead: ' + c.ErrorText(c.LastError()));
            lat.push(Number(process.hrtime.bigint() - t) / 1e6);
        }
        c.Disconnect();
        process.send(lat, () => process.exit(0));
    });
}

function serveReference(port) {
    const snap7 = require('node-snap7');
    const server = new snap7.S7Server();
    const db1 = Buffer.alloc(500);
    server.RegisterArea(server.srvAreaDB, 1, db1);
    server.SetParam(server.LocalPort, port);
    if (server.StartTo(host) === false) {
        process.send('did not start on port ' + port);
        return;
    }
    server.SetCpuStatus(server.S7CpuStatusRun);
    process.on('message', m => {
        if (m === 'stop') server.SetCpuStatus(server.S7CpuStatusStop);
        process.send('done');
    });
    process.send('up');
}

const [mode, portText] = process.argv.slice(2);
if (mode === 'client') client(Number(portText));
else if (mode === 'reference') serveReference(Number(portText));
else main().then(() => process.exit(0), e => fail(String(e && e.stack ? e.stack : e)));
