// The page's half of the WebHID backend (hid/webhid_backend.cpp): the devices the user granted,
// each under a number of its own (WebHID gives no path, and a replugged meter is a new object),
// every transfer bounded by a deadline, and a device that went failing its transfers at once: a
// transfer on a vanished device never settles by itself.
Module.lmWebHid = (() => {
  const DONE = 0, FAILED = 1, UNANSWERED = 2;       // a transfer's end
  const OPENED = 0, NO_ACCESS = 1, OPEN_FAILED = 2;  // an open's
  const entries = new Map();
  let next = 1;
  const api = { onChange: () => {} };

  // No destructuring in a for-of: Emscripten 3.1.6's minifier drops it.
  function find(device) {
    for (const id of entries.keys()) if (entries.get(id).device === device) return id;
    return 0;
  }

  function add(device) {
    if (find(device)) return false;
    let fail;
    const gone = new Promise((resolve) => { fail = resolve; });
    entries.set(next++, { device, gone, fail, pending: false, closing: Promise.resolve() });
    return true;
  }

  function remove(device) {
    const id = find(device);
    if (!id) return false;
    entries.get(id).fail();
    entries.delete(id);
    return true;
  }

  // The call's own result, UNANSWERED after the deadline, FAILED once the device went. A call
  // that missed its deadline still holds the device: until it settles, calls fail unsent.
  async function bounded(id, call, deadline) {
    const entry = entries.get(id);
    if (!entry) return FAILED;
    if (entry.pending) return UNANSWERED;
    entry.pending = true;
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(() => resolve(UNANSWERED), deadline); });
    const settled = call(entry).then(
      (value) => { entry.pending = false; return value; },
      () => { entry.pending = false; return FAILED; });
    const result = await Promise.race([settled, late, entry.gone.then(() => FAILED)]);
    clearTimeout(timer);
    return result;
  }

  // A transfer opens the device when needed, as the seam's transfers do.
  async function opened(entry) {
    await entry.closing;
    if (!entry.device.opened) await entry.device.open();
    return entry.device;
  }

  api.list = () => {
    let text = '';
    for (const id of entries.keys()) {
      const device = entries.get(id).device;
      text += `${id} ${device.vendorId} ${device.productId}\n`;
    }
    return text;
  };

  // The ID byte and the bytes of feature report 0, as the device describes it; 0 when unknown.
  api.reportLength = (id) => {
    const entry = entries.get(id);
    if (!entry) return 0;
    for (const collection of entry.device.collections || [])
      for (const report of collection.featureReports || [])
        if (report.reportId === 0)
          return 1 + report.items.reduce((bits, item) => bits + item.reportSize * item.reportCount, 0) / 8;
    return 0;
  };

  api.open = async (id) => {
    const entry = entries.get(id);
    if (!entry) return OPEN_FAILED;
    await entry.closing;
    if (entry.device.opened) return OPENED;
    try {
      const opened = entry.device.open().then(() => OPENED);
      return await Promise.race([opened, entry.gone.then(() => OPEN_FAILED)]);
    } catch (error) {
      return error && error.name === 'NotAllowedError' ? NO_ACCESS : OPEN_FAILED;
    }
  };

  api.close = (id) => {
    const entry = entries.get(id);
    if (entry && entry.device.opened) entry.closing = entry.device.close().catch(() => {});
  };

  // Exactly the data bytes: WebHID sends a short report as it is, unpadded.
  api.send = (id, reportId, bytes, deadline) =>
    bounded(id, (entry) => opened(entry).then((device) => device.sendFeatureReport(reportId, bytes)).then(() => DONE),
      deadline);

  // The data bytes without the ID byte, as WebHID gives them; a platform that puts the ID
  // first has it taken off.
  api.receive = (id, reportId, length, deadline) =>
    bounded(id, (entry) => opened(entry).then((device) => device.receiveFeatureReport(reportId)).then((view) => {
      const bytes = new Uint8Array(view.buffer, view.byteOffset, view.byteLength);
      if (bytes.length === length) return bytes.slice();
      if (bytes.length === length + 1 && bytes[0] === reportId) return bytes.slice(1);
      return FAILED;
    }), deadline);

  // The devices granted before, and plugging and unplugging followed from now on.
  api.start = async () => {
    if (!navigator.hid) return false;
    navigator.hid.addEventListener('connect', (event) => { if (add(event.device)) api.onChange(); });
    navigator.hid.addEventListener('disconnect', (event) => { if (remove(event.device)) api.onChange(); });
    for (const device of await navigator.hid.getDevices()) add(device);
    return true;
  };

  // A user's click: the browser asks which meter to grant.
  api.request = async (filters) => {
    const granted = await navigator.hid.requestDevice({ filters });
    let added = false;
    for (const device of granted) added = add(device) || added;
    if (added) api.onChange();
    return granted.length;
  };

  return api;
})();
