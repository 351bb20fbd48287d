// Deletes one DB of a station with the public node-snap7 client:
//
//   node snap7_delete_db.js PORT DB
//
// prints "DELETED" or "ERROR <text>" (exit status 1).
'use strict';
const snap7 = require('node-snap7');

const [port, db] = process.argv.slice(2).map(Number);
const c = new snap7.S7Client();
c.SetParam(c.RemotePort, port);
c.SetParam(c.RecvTimeout, 5000);
c.SetParam(c.SendTimeout, 5000);
let connected = false;
for (let i = 0; i < 30 && !connected; ++i) {
    connected = c.ConnectTo('127.0.0.1', 0, 2);
    if (!connected) Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 100);
}
if (!connected) {
    process.stdout.write('ERROR no connection\n');
    process.exit(1);
}
if (!c.Delete(c.Block_DB, db)) {
    process.stdout.write('ERROR ' + c.ErrorText(c.LastError()) + '\n');
    process.exit(1);
}
c.Disconnect();
process.stdout.write('DELETED\n');
