// The public client libraries as peers of the end-to-end tests. Each
// command runs one step against the server on 127.0.0.1:<port> and prints
// its findings as lines "RESULT key=value" (nested keys joined by dots,
// arrays by commas); a failed step prints "ERROR <text>" and exits 1. Only
// the clients' APIs are used.
//   node s7_peers.js <command> <port> [arguments]
'use strict';

const snap7 = require('node-snap7');
const NodeS7 = require('nodes7');
const { S7Endpoint } = require('@st-one-io/nodes7');

const host = '127.0.0.1';
const [command, portText, ...args] = process.argv.slice(2);
const port = Number(portText);

function flatten(prefix, v, out) {
    if (v && typeof v === 'object' && !Array.isArray(v) && !Buffer.isBuffer(v)) {
        for (const [k, x] of Object.entries(v)) flatten(prefix ? prefix + '.' + k : k, x, out);
    } else {
        out.push(prefix + '=' + (Array.isArray(v) ? v.join(',') : Buffer.isBuffer(v) ? v.toString('hex') : String(v)));
    }
}
function result(value) {
    const lines = [];
    flatten('', value, lines);
    for (const line of lines) process.stdout.write('RESULT ' + line.replace(/\n/g, ' ') + '\n');
}
function fail(text) {
    process.stdout.write('ERROR ' + text + '\n');
    process.exit(1);
}

// A node-snap7 client on our port; null when the connection is refused.
function snap7Client() {
    const c = new snap7.S7Client();
    c.SetParam(c.RemotePort, port);
    c.SetParam(c.RecvTimeout, 5000);
    c.SetParam(c.SendTimeout, 5000);
    return c.ConnectTo(host, 0, 2) ? c : null;
}
function must(c) {
    if (!c) fail('node-snap7 could not connect');
    return c;
}
// A client once a session is free: the sessions of a client that just left
// take a moment to see it go.
async function freeSession() {
    for (let i = 0; i < 30; ++i) {
        const c = snap7Client();
        if (c) return c;
        await new Promise(r => setTimeout(r, 100));
    }
    return must(null);
}
function errorText(c) {
    return c.ErrorText(c.LastError());
}

function nodes7Connect() {
    return new Promise((resolve, reject) => {
        const conn = new NodeS7({ silent: true });
        conn.initiateConnection({ port, host, rack: 0, slot: 2, timeout: 5000 }, err => {
            if (err) reject(new Error('nodes7: ' + JSON.stringify(err)));
            else resolve(conn);
        });
    });
}
function nodes7Read(conn) {
    return new Promise((resolve, reject) => {
        conn.readAllItems((bad, values) => (bad ? reject(new Error('nodes7 read failed')) : resolve(values)));
    });
}
async function stoneConnect() {
    const plc = new S7Endpoint({ host, port, rack: 0, slot: 2, autoReconnect: 0 });
    plc.on('error', () => {});
    await Promise.race([
        plc.connect(),
        new Promise((_, reject) => setTimeout(() => reject(new Error('@st-one-io/nodes7: no connection')), 10000).unref()),
    ]);
    return plc;
}

const commands = {
    // Scenario 1: the negotiated sizes and the parallel jobs.
    async connect() {
        const c = await freeSession();
        const n = await nodes7Connect();
        const s = await stoneConnect();
        result({ snap7Pdu: c.PDULength(), nodes7Pdu: n.maxPDU, nodes7Parallel: n.maxParallel, stonePdu: s.pduSize });
        c.Disconnect();
        n.dropConnection();
        await s.disconnect();
    },
    // Functions the station does not offer: node-snap7's session password
    // (user data 0x45/0x01 and 0x45/0x02) fails at once, and the same link
    // reads on.
    async lacking() {
        const c = await freeSession();
        const out = {};
        const calls = { set: () => c.SetSessionPassword('abcdefgh'), clear: () => c.ClearSessionPassword() };
        for (const [name, call] of Object.entries(calls)) {
            const start = process.hrtime.bigint();
            const ok = call();
            const ms = Number((process.hrtime.bigint() - start) / 1000000n);
            out[name] = { ok, ms, error: ok ? '' : errorText(c) };
        }
        out.readOn = !!c.ReadArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte);
        result(out);
        c.Disconnect();
    },
    // Scenario 1: five sessions, a sixth is closed without a CC until one leaves.
    async sixth() {
        const five = [];
        for (let i = 0; i < 5; ++i) five.push(await freeSession());
        const refused = snap7Client() === null;
        five.pop().Disconnect();
        const later = await freeSession();
        result({ refused, later: later !== null });
        if (later) later.Disconnect();
        five.forEach(c => c.Disconnect());
    },
    // args[0] connections one after the other, each closed again: the
    // milliseconds each took to connect (-1: refused).
    async tries() {
        const ms = [];
        for (let i = 0; i < Number(args[0]); ++i) {
            const start = Date.now();
            const c = snap7Client();
            ms.push(c ? Date.now() - start : -1);
            if (c) c.Disconnect();
            await new Promise(r => setTimeout(r, 50));
        }
        result({ ms });
    },
    // Scenario 2: node-snap7 writes, every client that can address the area reads.
    async data() {
        const c = await freeSession();
        const out = {};
        const pattern = Buffer.from([0x12, 0x34, 0x56, 0x78]);
        const areas = { M: [c.S7AreaMK, 100], I: [c.S7AreaPE, 300], Q: [c.S7AreaPA, 400], P: [0x80, 500] };
        for (const [name, [area, start]] of Object.entries(areas)) {
            const wrote = c.WriteArea(area, 0, start, 4, c.S7WLByte, pattern);
            const back = c.ReadArea(area, 0, start, 4, c.S7WLByte);
            out[name] = { wrote, back: back ? back.toString('hex') : errorText(c) };
        }
        const db = Number(args[0] || 5);
        out.DB = { wrote: c.DBWrite(db, 2, 4, pattern), back: (c.DBRead(db, 2, 4) || Buffer.alloc(0)).toString('hex') };
        out.T = { wrote: c.WriteArea(c.S7AreaTM, 0, 5, 1, c.S7WLTimer, Buffer.from([0x21, 0x00])) };
        out.C = { wrote: c.WriteArea(c.S7AreaCT, 0, 7, 1, c.S7WLCounter, Buffer.from([0x01, 0x23])) };
        const t = c.ReadArea(c.S7AreaTM, 0, 5, 1, c.S7WLTimer);
        const k = c.ReadArea(c.S7AreaCT, 0, 7, 1, c.S7WLCounter);
        out.T.back = t ? t.toString('hex') : errorText(c);
        out.C.back = k ? k.toString('hex') : errorText(c);
        // The edges.
        out.mb16383 = !!c.ReadArea(c.S7AreaMK, 0, 16383, 1, c.S7WLByte);
        out.mb16383x2 = !!c.ReadArea(c.S7AreaMK, 0, 16383, 2, c.S7WLByte);
        out.c2047 = !!c.ReadArea(c.S7AreaCT, 0, 2047, 1, c.S7WLCounter);
        out.c2048 = !!c.ReadArea(c.S7AreaCT, 0, 2048, 1, c.S7WLCounter);
        out.missingDb = !!c.DBRead(4000, 0, 2);
        c.WriteArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte, Buffer.from([0, 0]));
        const multi = c.WriteMultiVars([
            { Area: c.S7AreaDB, WordLen: c.S7WLByte, DBNumber: 4000, Start: 0, Amount: 2, Data: Buffer.from([9, 9]) },
            { Area: c.S7AreaMK, WordLen: c.S7WLByte, DBNumber: 0, Start: 10, Amount: 2, Data: Buffer.from([0xBE, 0xEF]) },
        ]);
        out.multi = multi ? multi.map(r => r.Result) : errorText(c);
        out.mw10 = (c.ReadArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte) || Buffer.alloc(0)).toString('hex');
        c.Disconnect();

        // The other clients read what node-snap7 wrote.
        const n = await nodes7Connect();
        n.addItems(['MB100', 'MB101', 'MB102', 'MB103', 'IB300', 'QB400', `DB${db},BYTE2`, 'MW10']);
        const v = await nodes7Read(n);
        out.nodes7 = [v.MB100, v.MB101, v.MB102, v.MB103, v.IB300, v.QB400, v[`DB${db},BYTE2`], v.MW10];
        n.dropConnection();
        const s = await stoneConnect();
        out.stone = {
            M: (await s.readFlags(100, 4)).toString('hex'),
            I: (await s.readInputs(300, 4)).toString('hex'),
            Q: (await s.readOutputs(400, 4)).toString('hex'),
            DB: (await s.readDB(db, 2, 4)).toString('hex'),
        };
        await s.disconnect();
        result(out);
    },
    // Scenario 2: reads with 8 in flight through both nodes7 clients.
    async reads() {
        const total = Number(args[0] || 2000);
        const c = await freeSession();
        const block = Buffer.alloc(800);
        for (let i = 0; i < block.length; ++i) block[i] = (i * 13 + 7) & 0xff;
        if (!c.WriteArea(c.S7AreaMK, 0, 1000, 400, c.S7WLByte, block.subarray(0, 400)) ||
            !c.WriteArea(c.S7AreaMK, 0, 1400, 400, c.S7WLByte, block.subarray(400))) fail(errorText(c));
        c.Disconnect();
        let wrong = 0;
        let done = 0;
        // nodes7: eight items far apart, so each read is a request of its own.
        const n = await nodes7Connect();
        const names = [];
        for (let j = 0; j < 8; ++j) names.push(`MB${1000 + 100 * j}`);
        n.addItems(names);
        while (done < total / 2) {
            const v = await nodes7Read(n);
            for (let j = 0; j < 8; ++j) if (v[names[j]] !== block[100 * j]) ++wrong;
            done += 8;
        }
        n.dropConnection();
        const s = await stoneConnect();
        while (done < total) {
            const jobs = [];
            for (let j = 0; j < 8; ++j) jobs.push(s.readFlags(1000 + 100 * j, 2));
            const values = await Promise.all(jobs);
            values.forEach((b, j) => {
                if (b[0] !== block[100 * j] || b[1] !== block[100 * j + 1]) ++wrong;
            });
            done += 8;
        }
        await s.disconnect();
        result({ done, wrong });
    },
    // A block image args[0] (hex) as number args[1].
    async download() {
        const c = await freeSession();
        result({ download: c.Download(Number(args[1]), Buffer.from(args[0], 'hex')) || errorText(c) });
        c.Disconnect();
    },
    // Scenario 3: the DB fixture of args[0] (hex) as block number args[1].
    async blocks() {
        const image = Buffer.from(args[0], 'hex');
        const number = Number(args[1]);
        const c = await freeSession();
        const out = {};
        out.download = c.Download(number, image) || errorText(c);
        out.list = c.ListBlocks() || errorText(c);
        out.dbs = c.ListBlocksOfType(c.Block_DB) || errorText(c);
        out.sfcs = (c.ListBlocksOfType(c.Block_SFC) || []).length;
        out.sfbs = (c.ListBlocksOfType(c.Block_SFB) || []).length;
        const info = c.GetAgBlockInfo(c.Block_DB, number);
        out.info = info ? { type: info.BlkType, number: info.BlkNumber, mc7: info.MC7Size, load: info.LoadSize }
                        : errorText(c);
        const upload = c.FullUpload(c.Block_DB, number, 65536);
        out.upload = upload ? upload.toString('hex') : errorText(c);
        out.dbWrite = c.DBWrite(number, 0, 2, Buffer.from([0xCA, 0xFE]));
        const r = c.DBRead(number, 0, 2);
        out.dbRead = r ? r.toString('hex') : errorText(c);
        out.delete = c.Delete(c.Block_DB, number) || errorText(c);
        out.readAfterDelete = !!c.DBRead(number, 0, 2);
        const ob = Buffer.from(image);
        ob[5] = 0x08;
        out.ob128 = c.Download(128, ob) ? 'accepted' : errorText(c);
        const sfb = c.GetAgBlockInfo(c.Block_SFB, 0);
        out.sfb0 = sfb ? { load: sfb.LoadSize, mc7: sfb.MC7Size, lang: sfb.BlkLang, author: sfb.Author, family: sfb.Family, header: sfb.Header }
                       : errorText(c);
        out.ramToRom = c.CopyRamToRom(30000) || errorText(c);
        out.compress = c.Compress(30000) || errorText(c);
        c.Disconnect();
        result(out);
    },
    // Downloads the DB image args[0] (hex) as DB args[1], args[1] + 1, ...
    // until node-snap7 reports a failure, then args[2] more; every DB it
    // reported as downloaded must be listed, described and readable.
    async fill() {
        const image = Buffer.from(args[0], 'hex');
        let number = Number(args[1]);
        const extra = Number(args[2]);
        const dataLength = image.readUInt16BE(34);
        const c = await freeSession();
        const downloaded = [];
        let firstError = '';
        let laterAccepted = 0;
        for (let refusals = 0; refusals <= extra && number < 8192; ++number) {
            const ok = c.Download(number, image);
            if (ok && refusals === 0) {
                downloaded.push(number);
            } else if (ok) {
                ++laterAccepted;
            } else {
                if (refusals === 0) firstError = errorText(c);
                ++refusals;
            }
        }
        const listed = new Set(c.ListBlocksOfType(c.Block_DB) || []);
        const missing = [];
        for (const n of downloaded) {
            const info = c.GetAgBlockInfo(c.Block_DB, n);
            const tail = c.DBRead(n, dataLength - 2, 2);
            if (!listed.has(n) || !info || info.MC7Size !== dataLength || !tail ||
                !tail.equals(image.subarray(36 + dataLength - 2, 36 + dataLength))) missing.push(n);
        }
        c.Disconnect();
        result({ downloaded: downloaded.length, laterAccepted, firstError, missing: missing.join(',') || 'none' });
    },
    // A full upload of block args[0] ('DB', 'OB', ...) number args[1].
    async upload() {
        const c = await freeSession();
        const types = { OB: c.Block_OB, DB: c.Block_DB, FC: c.Block_FC, FB: c.Block_FB };
        const block = c.FullUpload(types[args[0]], Number(args[1]), 65536);
        result({ upload: block ? block.toString('hex') : errorText(c) });
        c.Disconnect();
    },
    // Download OB 1 (args[0], hex), stop, warm restart, delete OB 1: the
    // changes the console names.
    async lifecycle() {
        const image = Buffer.from(args[0], 'hex');
        const c = await freeSession();
        const out = { download: c.Download(1, image) || errorText(c) };
        out.stop = c.PlcStop() || errorText(c);
        out.warm = c.PlcHotStart() || errorText(c);
        out.delete = c.Delete(c.Block_OB, 1) || errorText(c);
        c.Disconnect();
        result(out);
    },
    // Scenario 4: one state command.
    async state() {
        const c = await freeSession();
        const calls = { stop: () => c.PlcStop(), hot: () => c.PlcHotStart(), cold: () => c.PlcColdStart() };
        const ok = calls[args[0]]();
        result({ ok: ok || errorText(c) });
        c.Disconnect();
    },
    // Scenario 5: MW10 in a loop for args[0] ms; the errors seen.
    async loop() {
        const until = Date.now() + Number(args[0]);
        const c = await freeSession();
        let reads = 0;
        let errors = 0;
        while (Date.now() < until) {
            if (c.ReadArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte)) ++reads;
            else ++errors;
        }
        c.Disconnect();
        result({ reads, errors });
    },
    // An empty OB1 (args[0], hex), then an OB35 (args[1], hex) while the CPU
    // runs: how long until MW50 counts, and what it counts in a second.
    async cyclic() {
        const c = await freeSession();
        const mw50 = () => {
            const b = c.ReadArea(c.S7AreaMK, 0, 50, 2, c.S7WLByte);
            return b ? b.readUInt16BE(0) : -1;
        };
        const out = { ob1: c.Download(1, Buffer.from(args[0], 'hex')) || errorText(c) };
        const before = mw50();
        const start = Date.now();
        out.ob35 = c.Download(35, Buffer.from(args[1], 'hex')) || errorText(c);
        out.firstCountMs = -1;
        while (Date.now() - start < 5000) {
            if (mw50() > before) {
                out.firstCountMs = Date.now() - start;
                break;
            }
            await new Promise(r => setTimeout(r, 2));
        }
        const a = mw50();
        await new Promise(r => setTimeout(r, 1000));
        out.countedInASecond = mw50() - a;
        c.Disconnect();
        result(out);
    },
    // Scenario 7: download an OB1, cold start, write MW10, read MW12.
    async program() {
        const image = Buffer.from(args[0], 'hex');
        const c = await freeSession();
        const out = { download: c.Download(1, image) || errorText(c), cold: c.PlcColdStart() || errorText(c) };
        await new Promise(r => setTimeout(r, 500));
        c.WriteArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte, Buffer.from([0x4D, 0x2A]));
        let seen = '';
        for (let i = 0; i < 50 && seen !== '4d2a'; ++i) {
            await new Promise(r => setTimeout(r, 20));
            seen = (c.ReadArea(c.S7AreaMK, 0, 12, 2, c.S7WLByte) || Buffer.alloc(0)).toString('hex');
        }
        out.mw12 = seen;
        c.Disconnect();
        result(out);
    },
    // The system blocks in a program: download OB 1, DB 40 and DB 12
    // (args[0..2], hex), cold start, set M 0.0 and watch M 0.1 (the TON's Q)
    // rise; then MD 4 (ET), MD 8 (TIME_TCK) twice, MW 18 (RDSYSST's
    // RET_VAL) and DB 12 (the clock, SZL_HEADER and DR), with the host time
    // at that read. Then OB 1 of args[3], whose SFC call is cut in its
    // list, and after it OB 1 of args[0] again.
    async sysfunc() {
        const [ob1, db40, db12] = args.slice(0, 3).map(h => Buffer.from(h, 'hex'));
        const c = await freeSession();
        const out = {
            download: [c.Download(40, db40), c.Download(12, db12), c.Download(1, ob1)].map(r => r || errorText(c)),
            cold: c.PlcColdStart() || errorText(c),
        };
        await new Promise(r => setTimeout(r, 500));
        const m0 = () => (c.ReadArea(c.S7AreaMK, 0, 0, 1, c.S7WLByte) || Buffer.from([0xFF]))[0];
        out.before = m0();
        const start = performance.now();
        c.WriteArea(c.S7AreaMK, 0, 0, 1, c.S7WLByte, Buffer.from([0x01]));
        out.atOnce = m0();
        let rose = -1;
        while (performance.now() - start < 2000) {
            if ((m0() & 0x02) !== 0) {
                rose = performance.now() - start;
                break;
            }
            await new Promise(r => setTimeout(r, 10));
        }
        out.rise = rose < 0 ? 'never' : Math.floor(rose);
        const m = c.ReadArea(c.S7AreaMK, 0, 0, 20, c.S7WLByte) || Buffer.alloc(20);
        out.et = m.readUInt32BE(4);
        out.tick1 = m.readUInt32BE(8);
        out.rdsysst = m.readUInt16BE(18).toString(16);
        await new Promise(r => setTimeout(r, 200));
        out.tick2 = (c.ReadArea(c.S7AreaMK, 0, 8, 4, c.S7WLByte) || Buffer.alloc(4)).readUInt32BE(0);
        const db = c.DBRead(12, 0, 76);
        out.host = Date.now();
        out.db12 = db ? db.toString('hex') : errorText(c);
        out.cut = c.Download(1, Buffer.from(args[3], 'hex')) || errorText(c);
        out.cutCold = c.PlcColdStart() || errorText(c);
        await new Promise(r => setTimeout(r, 500));
        out.next = c.Download(1, ob1) || errorText(c);
        out.nextCold = c.PlcColdStart() || errorText(c);
        await new Promise(r => setTimeout(r, 500));
        const t1 = (c.ReadArea(c.S7AreaMK, 0, 8, 4, c.S7WLByte) || Buffer.alloc(4)).readUInt32BE(0);
        await new Promise(r => setTimeout(r, 200));
        const t2 = (c.ReadArea(c.S7AreaMK, 0, 8, 4, c.S7WLByte) || Buffer.alloc(4)).readUInt32BE(0);
        out.nextRuns = t2 > t1;
        c.Disconnect();
        result(out);
    },
    // While the CPU is held: MW10 read for args[1] ms (how many reads, the
    // slowest in ms, the errors, the last value), then the download of the
    // block image args[0] (hex) as DB 30.
    async held() {
        const c = await freeSession();
        const until = Date.now() + Number(args[1]);
        const out = { reads: 0, errors: 0, slowestMs: 0, mw10: '' };
        while (Date.now() < until) {
            const start = performance.now();
            const b = c.ReadArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte);
            out.slowestMs = Math.max(out.slowestMs, Math.ceil(performance.now() - start));
            if (b) {
                ++out.reads;
                out.mw10 = b.toString('hex');
            } else {
                ++out.errors;
            }
        }
        out.download = c.Download(30, Buffer.from(args[0], 'hex')) || errorText(c);
        out.readAfterDownload = !!c.ReadArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte);
        c.Disconnect();
        result(out);
    },
    // Identity, state and clock through node-snap7: order code, CPU and CP
    // information, the SZL list of lists, SZL 0x0011 and 0x1111, protection,
    // PlcStatus around a stop and a warm restart, and the PLC clock read,
    // set to host + 1 day 1 h and read back with @st-one-io/nodes7 (the
    // clients' BCD dates are taken as UTC, as the runtime's clock runs);
    // after the set a stop and a warm restart enter the diagnostic buffer.
    // Before it, @st-one-io/nodes7's identification calls and its clock.
    async identity() {
        process.env.TZ = 'UTC';
        const out = {};
        const s0 = await stoneConnect();
        const module = await s0.getModuleIdentification();
        out.stoneModule = [module.moduleOrderNumber, module.hardwareOrderNumber, module.firmwareOrderNumber];
        const component = await s0.getComponentIdentification();
        out.stoneComponent = {
            plc: component.plcName, module: component.moduleName, copyright: component.copyright,
            serial: component.serialNumber, part: component.partType,
        };
        const ids = await s0.getAvailableSSL();
        out.stoneSzlIds = ids.length;
        out.stoneSzlFirst = ids.slice(0, 3).map(id => id.toString(16));
        out.stoneClockOffsetMs = (await s0.getTime()).getTime() - Date.now();
        await s0.disconnect();
        const c = await freeSession();
        const order = c.GetOrderCode();
        out.order = order ? { code: order.Code, version: [order.V1, order.V2, order.V3].join('.') } : errorText(c);
        const cpu = c.GetCpuInfo();
        out.cpu = cpu ? { as: cpu.ASName, type: cpu.ModuleTypeName, copyright: cpu.Copyright, serial: cpu.SerialNumber }
                      : errorText(c);
        const cp = c.GetCpInfo();
        out.cp = cp ? [cp.MaxPduLength, cp.MaxConnections, cp.MaxMpiRate].join(',') : errorText(c);
        out.szlIds = (c.ReadSZLList() || []).length;
        const szl11 = c.ReadSZL(0x0011, 0);
        out.szl0011 = szl11 ? szl11.toString('hex') : errorText(c);
        out.szl1111 = !!c.ReadSZL(0x1111, 0);
        out.protection = !!c.GetProtection();
        const status = () => {
            const s = c.PlcStatus();
            return s === c.S7CpuStatusRun ? 'run' : s === c.S7CpuStatusStop ? 'stop' : String(s);
        };
        out.status = [status()];
        c.PlcStop();
        out.status.push(status());
        c.PlcHotStart();
        await new Promise(r => setTimeout(r, 500));
        out.status.push(status());
        // node-snap7 turns the BCD date into a Date through mktime with the
        // daylight-saving flag left unset: its reading may be an hour off.
        const read = c.GetPlcDateTime();
        out.clockOffsetMs = read ? read.getTime() - Date.now() : 'failed';
        const target = Date.now() + 25 * 3600 * 1000;
        out.set = c.SetPlcDateTime(new Date(target)) || errorText(c);
        out.entryAt = Date.now();
        c.PlcStop();
        c.PlcHotStart();
        c.Disconnect();
        const s = await stoneConnect();
        const back = await s.getTime();
        out.setOffsetMs = back.getTime() - target;
        await s.disconnect();
        result(out);
    },
    // The PLC clock as node-snap7 and @st-one-io/nodes7 read it, in ms
    // from the host's (the BCD dates taken as UTC).
    async clock() {
        process.env.TZ = 'UTC';
        const c = await freeSession();
        const read = c.GetPlcDateTime();
        const out = { snap7OffsetMs: read ? read.getTime() - Date.now() : 'failed' };
        c.Disconnect();
        const s = await stoneConnect();
        out.stoneOffsetMs = (await s.getTime()).getTime() - Date.now();
        await s.disconnect();
        result(out);
    },
    // SZL args[0] index args[1] (hex), as node-snap7's ReadSZL gives it.
    async szl() {
        const c = await freeSession();
        const b = c.ReadSZL(parseInt(args[0], 16), parseInt(args[1], 16));
        result({ szl: b ? b.toString('hex') : errorText(c) });
        c.Disconnect();
    },
    // Copy RAM to ROM.
    async copyToRom() {
        const c = await freeSession();
        result({ ramToRom: c.CopyRamToRom(30000) || errorText(c) });
        c.Disconnect();
    },
    // The block counts as the block list shows them, the state and, with
    // args[0] 'hot', a warm restart first.
    async blockCounts() {
        const c = await freeSession();
        const out = {};
        if (args[0] === 'hot') out.hot = c.PlcHotStart() || errorText(c);
        await new Promise(r => setTimeout(r, 300));
        out.list = c.ListBlocks() || errorText(c);
        const status = c.PlcStatus();
        out.status = status === c.S7CpuStatusRun ? 'run' : status === c.S7CpuStatusStop ? 'stop' : String(status);
        c.Disconnect();
        result(out);
    },
    // Field I/O over port 102: an empty OB1 and the counting OB35 (args[0],
    // args[1], hex), then the OB1 of args[2] with its peripheral accesses
    // (L MB 20; T PQB 5; L PIB 3; T MB 10), a cold start, MB 20, MB 10 and
    // IB 3 written, QB 5, MB 10 and IB 3 read back while MW 50 counts on.
    async fieldIo() {
        const c = await freeSession();
        const sleep = ms => new Promise(r => setTimeout(r, ms));
        const read = (area, start, n) => c.ReadArea(area, 0, start, n, c.S7WLByte);
        const mw50 = () => {
            const b = read(c.S7AreaMK, 50, 2);
            return b ? b.readUInt16BE(0) : -1;
        };
        const counts = async () => {
            const a = mw50();
            for (let i = 0; i < 250; ++i) {
                await sleep(20);
                if (mw50() > a) return true;
            }
            return false;
        };
        const out = { ob1: c.Download(1, Buffer.from(args[0], 'hex')) || errorText(c) };
        out.ob35 = c.Download(35, Buffer.from(args[1], 'hex')) || errorText(c);
        out.counting = await counts();
        out.ioOb1 = c.Download(1, Buffer.from(args[2], 'hex')) || errorText(c);
        out.cold = c.PlcColdStart() || errorText(c);
        await sleep(300);
        out.writes = [
            c.WriteArea(c.S7AreaMK, 0, 10, 1, c.S7WLByte, Buffer.from([0xEE])),
            c.WriteArea(c.S7AreaMK, 0, 20, 1, c.S7WLByte, Buffer.from([0x09])),
            c.WriteArea(c.S7AreaPE, 0, 3, 1, c.S7WLByte, Buffer.from([0x5A])),
        ].map(r => r || errorText(c)).join(',');
        let qb5 = -1, mb10 = -1;
        for (let i = 0; i < 250 && !(qb5 === 9 && mb10 === 0); ++i) {
            await sleep(20);
            const q = read(c.S7AreaPA, 5, 1);
            const m = read(c.S7AreaMK, 10, 1);
            qb5 = q ? q[0] : -1;
            mb10 = m ? m[0] : -1;
        }
        out.qb5 = qb5;
        out.mb10 = mb10;
        const i = read(c.S7AreaPE, 3, 1);
        out.ib3 = i ? i[0] : -1;
        out.stillCounting = await counts();
        out.status = c.PlcStatus();
        c.Disconnect();
        result(out);
    },
    // One area's bytes, for tests that drive the station between steps:
    // args[0] names the area (MK, PE or PA), args[1] the start, args[2] the
    // bytes in hex (writeArea) or their count (readArea).
    async writeArea() {
        const c = await freeSession();
        const area = { MK: c.S7AreaMK, PE: c.S7AreaPE, PA: c.S7AreaPA }[args[0]];
        if (area === undefined) fail('unknown area ' + args[0]);
        const bytes = Buffer.from(args[2], 'hex');
        const out = { wrote: c.WriteArea(area, 0, Number(args[1]), bytes.length, c.S7WLByte, bytes) || errorText(c) };
        c.Disconnect();
        result(out);
    },
    async readArea() {
        const c = await freeSession();
        const area = { MK: c.S7AreaMK, PE: c.S7AreaPE, PA: c.S7AreaPA }[args[0]];
        if (area === undefined) fail('unknown area ' + args[0]);
        const b = c.ReadArea(area, 0, Number(args[1]), Number(args[2]), c.S7WLByte);
        const out = { bytes: b ? b.toString('hex') : 'error ' + errorText(c) };
        c.Disconnect();
        result(out);
    },
    // A downloaded OB35 (args[1], hex) holding an undefined instruction
    // while an empty OB1 (args[0]) runs: the CPU stops; then the good OB35
    // (args[2]) and a cold start run, and MW 50 counts.
    async badOb35() {
        const c = await freeSession();
        const sleep = ms => new Promise(r => setTimeout(r, ms));
        const status = async (wanted) => {
            for (let i = 0; i < 250; ++i) {
                if (c.PlcStatus() === wanted) return true;
                await sleep(20);
            }
            return false;
        };
        const mw50 = () => {
            const b = c.ReadArea(c.S7AreaMK, 0, 50, 2, c.S7WLByte);
            return b ? b.readUInt16BE(0) : -1;
        };
        const out = { ob1: c.Download(1, Buffer.from(args[0], 'hex')) || errorText(c) };
        out.bad = c.Download(35, Buffer.from(args[1], 'hex')) || errorText(c);
        out.stopped = await status(0x04);
        out.good = c.Download(35, Buffer.from(args[2], 'hex')) || errorText(c);
        out.cold = c.PlcColdStart() || errorText(c);
        out.running = await status(0x08);
        const a = mw50();
        out.counting = false;
        for (let i = 0; i < 250 && !out.counting; ++i) {
            await sleep(20);
            out.counting = mw50() > a;
        }
        c.Disconnect();
        result(out);
    },
    // The programs of a case table run again over port 102. args[0] names a
    // JSON file: { cases: [{ name, blocks: [hex], steps: [step] }] }. Per
    // case: STOP, every user block deleted, the blocks downloaded, a cold
    // start; then the steps in order:
    //   { w: area, at, hex }  node-snap7 writes (area I, Q, M, T, C or DBn);
    //   { r: area, at, hex }  reads until the bytes are hex (5 s at most);
    //   { state: 'run' | 'stop' }  PlcStatus until it is the one named;
    //   { entries: ids }  the event ids entered since the downloads, newest
    //                     first ("530d.4562"), until they are ids.
    // Each case prints "<name>=<what each step saw>" joined by spaces.
    async rerun() {
        const { cases } = JSON.parse(require('fs').readFileSync(args[0], 'utf8'));
        const sleep = ms => new Promise(r => setTimeout(r, ms));
        const c = await freeSession();
        const types = [c.Block_OB, c.Block_FC, c.Block_FB, c.Block_DB];
        const areaOf = name => ({ I: c.S7AreaPE, Q: c.S7AreaPA, M: c.S7AreaMK, T: c.S7AreaTM, C: c.S7AreaCT })[name];
        const read = (area, at, n) => {
            if (area.startsWith('DB')) return c.DBRead(Number(area.slice(2)), at, n);
            if (area === 'T' || area === 'C') return c.ReadArea(areaOf(area), 0, at, n / 2, area === 'T' ? c.S7WLTimer : c.S7WLCounter);
            return c.ReadArea(areaOf(area), 0, at, n, c.S7WLByte);
        };
        const write = (area, at, b) => {
            if (area.startsWith('DB')) return c.DBWrite(Number(area.slice(2)), at, b.length, b);
            if (area === 'T' || area === 'C') return c.WriteArea(areaOf(area), 0, at, b.length / 2, area === 'T' ? c.S7WLTimer : c.S7WLCounter, b);
            return c.WriteArea(areaOf(area), 0, at, b.length, c.S7WLByte, b);
        };
        const status = () => {
            const s = c.PlcStatus();
            return s === c.S7CpuStatusRun ? 'run' : s === c.S7CpuStatusStop ? 'stop' : String(s);
        };
        const diagnostics = () => {
            const b = c.ReadSZL(0x00A0, 0);
            const records = [];
            // node-snap7 gives the record length and count, then the records.
            if (b) for (let at = 4; at + 20 <= b.length; at += 20) records.push(b.subarray(at, at + 20).toString('hex'));
            return records;
        };
        const until = async (probe, wanted) => {
            let seen = probe();
            for (const end = Date.now() + 5000; seen !== wanted && Date.now() < end;) {
                await sleep(10);
                seen = probe();
            }
            return seen;
        };
        const out = {};
        for (const k of cases) {
            c.PlcStop();
            for (const type of types)
                for (const n of (c.ListBlocksOfType(type) || [])) c.Delete(type, n);
            const seen = [];
            for (const hex of k.blocks) {
                const image = Buffer.from(hex, 'hex');
                if (!c.Download(image.readUInt16BE(6), image)) seen.push('download:' + errorText(c));
            }
            const before = diagnostics()[0];
            if (!c.PlcColdStart()) seen.push('cold:' + errorText(c));
            await until(() => (status() === 'run' ? 'run' : ''), 'run');
            for (const step of k.steps) {
                if (step.w) {
                    if (!write(step.w, step.at, Buffer.from(step.hex, 'hex'))) seen.push('write:' + errorText(c));
                    // The next cycle takes it in before anything is read.
                    await sleep(30);
                } else if (step.r) {
                    const n = step.hex.length / 2;
                    seen.push(await until(() => {
                        const b = read(step.r, step.at, n);
                        return b ? b.toString('hex') : errorText(c);
                    }, step.hex));
                } else if (step.state) {
                    seen.push(await until(status, step.state));
                } else if (step.entries) {
                    seen.push(await until(() => {
                        const ids = [];
                        for (const record of diagnostics()) {
                            if (record === before) break;
                            ids.push(record.slice(0, 4));
                        }
                        return ids.join('.') || 'none';
                    }, step.entries));
                }
            }
            out[k.name] = seen.join(' ');
        }
        c.Disconnect();
        result(out);
    },
    // Server writes lose no update: OB 1 inverts bit 0 of IB, QB, MB and
    // DBB 20 (DB 20) in every cycle while node-snap7 writes bits 1-7 of the
    // same bytes args[0] times each and reads them straight back; the
    // updates whose bits 1-7 did not read back, per area, and OB 1's cycle
    // count (MD 100) over the run.
    async lostUpdates() {
        const rounds = Number(args[0]);
        const c = await freeSession();
        const areas = {
            I: [b => c.WriteArea(c.S7AreaPE, 0, 20, 1, c.S7WLByte, b), () => c.ReadArea(c.S7AreaPE, 0, 20, 1, c.S7WLByte)],
            Q: [b => c.WriteArea(c.S7AreaPA, 0, 20, 1, c.S7WLByte, b), () => c.ReadArea(c.S7AreaPA, 0, 20, 1, c.S7WLByte)],
            M: [b => c.WriteArea(c.S7AreaMK, 0, 20, 1, c.S7WLByte, b), () => c.ReadArea(c.S7AreaMK, 0, 20, 1, c.S7WLByte)],
            DB: [b => c.DBWrite(20, 20, 1, b), () => c.DBRead(20, 20, 1)],
        };
        const cycles = () => (c.ReadArea(c.S7AreaMK, 0, 100, 4, c.S7WLByte) || Buffer.alloc(4)).readUInt32BE(0);
        const out = { lost: {}, errors: 0 };
        const first = cycles();
        for (const name of Object.keys(areas)) out.lost[name] = 0;
        for (let i = 1; i <= rounds; ++i) {
            const value = (i * 2) & 0xFE;
            for (const [name, [write, read]] of Object.entries(areas)) {
                const b = write(Buffer.from([value])) ? read() : null;
                if (!b) ++out.errors;
                else if ((b[0] & 0xFE) !== value) ++out.lost[name];
            }
        }
        out.cycles = (cycles() - first + 0x100000000) % 0x100000000;
        c.Disconnect();
        result(out);
    },
    // An S7 client reads T and C while a timer runs. OB 1 (args[0], hex):
    // M 0.0 starts the on-delay T 5 of 2 s whose Q is M 1.0, and M 0.2
    // counts up C 1 (L C 1 into MW 10; M 1.1 follows M 0.2). node-snap7 sets
    // M 0.0, then reads T 5 until M 1.0 rises, giving a rising edge to M 0.2
    // every 150 ms, reading C 1 once OB 1 counted it and taking M 0.2 back
    // until OB 1 saw that too. The words as read (hex), the
    // milliseconds until M 1.0 rose, and T 5 after it.
    async timerRuns() {
        const sleep = ms => new Promise(r => setTimeout(r, ms));
        const c = await freeSession();
        const out = { download: c.Download(1, Buffer.from(args[0], 'hex')) || errorText(c) };
        out.cold = c.PlcColdStart() || errorText(c);
        await sleep(300);
        const mb = n => (c.ReadArea(c.S7AreaMK, 0, n, 1, c.S7WLByte) || Buffer.from([0xFF]))[0];
        const mw10 = () => (c.ReadArea(c.S7AreaMK, 0, 10, 2, c.S7WLByte) || Buffer.alloc(2)).readUInt16BE(0);
        const word = (area, n, length) => {
            const b = c.ReadArea(area, 0, n, 1, length);
            return b ? b.toString('hex') : 'failed';
        };
        const t = [];
        const counts = [];
        let edges = 0;
        let lastEdge = 0;
        const start = Date.now();
        c.WriteArea(c.S7AreaMK, 0, 0, 1, c.S7WLByte, Buffer.from([0x01]));
        out.rise = 'never';
        while (Date.now() - start < 10000) {
            t.push(word(c.S7AreaTM, 5, c.S7WLTimer));
            if ((mb(1) & 1) !== 0) {
                out.rise = Date.now() - start;
                break;
            }
            if (Date.now() - lastEdge >= 150) {
                lastEdge = Date.now();
                c.WriteArea(c.S7AreaMK, 0, 0, 1, c.S7WLByte, Buffer.from([0x05]));
                ++edges;
                for (let i = 0; i < 600 && mw10() !== edges; ++i) await sleep(5);
                counts.push(word(c.S7AreaCT, 1, c.S7WLCounter));
                c.WriteArea(c.S7AreaMK, 0, 0, 1, c.S7WLByte, Buffer.from([0x01]));
                for (let i = 0; i < 600 && (mb(1) & 2) !== 0; ++i) await sleep(5);
            }
            await sleep(5);
        }
        out.t = t;
        out.c = counts;
        out.after = word(c.S7AreaTM, 5, c.S7WLTimer);
        out.mw10 = mw10();
        c.Disconnect();
        result(out);
    },
};

if (!commands[command]) fail('unknown command ' + command);
commands[command]().then(
    () => process.exit(0),
    e => fail(String(e && e.stack ? e.stack : e))
);
