// The page half of the WebHID backend (hid/webhid.js) over a stand-in for the browser's
// navigator.hid: the bytes each way, the deadline, a call that missed it holding the device,
// a device that goes failing its calls at once, plugging and unplugging followed.
//
//   node --test tests/web/webhid_test.js
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const test = require('node:test');
const vm = require('node:vm');

const source = fs.readFileSync(path.join(__dirname, '..', '..', 'hid', 'webhid.js'), 'utf8');
const DONE = 0, FAILED = 1, UNANSWERED = 2;
const OPENED = 0, NO_ACCESS = 1, OPEN_FAILED = 2;
const DEADLINE = 20;

// A granted device whose next answers the test sets: a report, a rejection, or nothing ever.
class FakeDevice {
  constructor(vendorId = 0xff4d, productId = 0xf543) {
    this.vendorId = vendorId;
    this.productId = productId;
    this.opened = false;
    this.openError = null;
    this.collections = [{ featureReports: [{ reportId: 0, items: [{ reportSize: 8, reportCount: 18 }] }] }];
    this.sent = [];
    this.answers = [];
  }
  async open() {
    if (this.openError) throw this.openError;
    this.opened = true;
  }
  async close() { this.opened = false; }
  next() {
    const answer = this.answers.shift();
    if (answer === 'never') return new Promise(() => {});
    if (answer instanceof Error) return Promise.reject(answer);
    return Promise.resolve(answer);
  }
  sendFeatureReport(reportId, bytes) {
    this.sent.push([reportId, [...bytes]]);
    return this.answers.length ? this.next() : Promise.resolve();
  }
  receiveFeatureReport() { return this.next(); }
}

// The page half loaded as the program loads it, over a navigator.hid with these devices.
async function load(devices) {
  const listeners = {};
  const hid = {
    addEventListener: (type, listener) => { listeners[type] = listener; },
    getDevices: async () => devices,
    requestDevice: async () => [],
  };
  const context = { Module: {}, navigator: { hid }, setTimeout, clearTimeout, Uint8Array, Promise };
  vm.runInNewContext(source, context);
  const api = context.Module.lmWebHid;
  const changes = [];
  api.onChange = () => changes.push(api.list());
  assert.equal(await api.start(), true);
  return { api, changes, plug: (device) => listeners.connect({ device }), unplug: (device) => listeners.disconnect({ device }) };
}

const view = (bytes) => new DataView(Uint8Array.from(bytes).buffer);
const data = (first) => Array.from({ length: 18 }, (_, i) => (first + i) & 0xff);

test('the devices granted before are listed under numbers of their own, with their report length', async () => {
  const meter = new FakeDevice();
  const other = new FakeDevice(0x046d, 0xc077);
  other.collections = [];
  const { api } = await load([meter, other]);
  assert.equal(api.list(), `1 ${0xff4d} ${0xf543}\n2 ${0x046d} ${0xc077}\n`);
  assert.equal(api.reportLength(1), 19);
  assert.equal(api.reportLength(2), 0);
  assert.equal(api.reportLength(9), 0);
});

test('18 data bytes go out after the report ID; 18 come back without it', async () => {
  const meter = new FakeDevice();
  const { api } = await load([meter]);
  assert.equal(await api.send(1, 0, Uint8Array.from(data(1)), DEADLINE), DONE);
  assert.deepEqual(meter.sent, [[0, data(1)]]);
  assert.equal(meter.opened, true, 'a transfer opens the device');
  const cases = [
    { answer: view(data(7)), got: data(7) },              // as Chromium on Linux gives it
    { answer: view([0, ...data(9)]), got: data(9) },      // the ID first, taken off
    { answer: view(data(1).slice(0, 17)), got: FAILED },  // short
    { answer: new Error('NotAllowedError'), got: FAILED },
  ];
  for (const { answer, got } of cases) {
    meter.answers.push(answer);
    const result = await api.receive(1, 0, 18, DEADLINE);
    assert.deepEqual(typeof result === 'number' ? result : [...result], got);
  }
});

test('a call past its deadline holds the device: calls fail unsent until it settles', async () => {
  const meter = new FakeDevice();
  const { api } = await load([meter]);
  let settle;
  meter.answers.push('never');
  meter.next = function () {
    const answer = this.answers.shift();
    return answer === 'never' ? new Promise((resolve) => { settle = resolve; }) : Promise.resolve(answer);
  };
  assert.equal(await api.receive(1, 0, 18, DEADLINE), UNANSWERED);
  meter.sent = [];
  assert.equal(await api.send(1, 0, Uint8Array.from(data(2)), DEADLINE), UNANSWERED);
  assert.deepEqual(meter.sent, [], 'nothing sent while the late call holds the device');
  settle(view(data(3)));
  await new Promise((resolve) => setTimeout(resolve, 0));
  assert.equal(await api.send(1, 0, Uint8Array.from(data(2)), DEADLINE), DONE);
});

test('a device that goes fails the call in flight and every later one; a new plug is a new number', { timeout: 10000 }, async () => {
  const meter = new FakeDevice();
  const { api, changes, plug, unplug } = await load([meter]);
  meter.answers.push('never');
  const inFlight = api.receive(1, 0, 18, 60000);
  unplug(meter);
  assert.equal(await inFlight, FAILED);
  assert.equal(await api.send(1, 0, Uint8Array.from(data(1)), DEADLINE), FAILED);
  assert.equal(await api.open(1), OPEN_FAILED);
  const again = new FakeDevice();
  plug(again);
  plug(again);  // the same object twice is one device
  assert.deepEqual(changes, ['', `2 ${0xff4d} ${0xf543}\n`]);
});

test('an open refused by the system is no access; any other failure is a failed open', async () => {
  const cases = [
    { error: null, result: OPENED },
    { error: Object.assign(new Error('refused'), { name: 'NotAllowedError' }), result: NO_ACCESS },
    { error: Object.assign(new Error('gone'), { name: 'NetworkError' }), result: OPEN_FAILED },
  ];
  for (const { error, result } of cases) {
    const meter = new FakeDevice();
    meter.openError = error;
    const { api } = await load([meter]);
    assert.equal(await api.open(1), result, String(error));
  }
});
