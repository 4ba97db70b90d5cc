// The page as the program's face: it shows what the program says, runs the three timers and
// the message boxes, and turns the page's events into the program's entries (web/main.cpp).
// No logic of the program lives here.
//
// One event at a time: an entry may suspend (a transfer, a wait, a message box) and the
// program cannot be entered again meanwhile, so every event waits in one queue until the one
// before has ended. A tick already waiting is not queued twice, as a late timer of the native
// windows fires once. While a box waits the page is modal: no click can come in, and the
// ticks and device changes that come wait for the answer.
'use strict';

var Module = (() => {
  const $ = (id) => document.getElementById(id);
  const documents = '/home/web_user/Documents';
  const backups = documents + '/lm12_01';
  const historyName = 'history.jsonl';
  const historyKey = 'lm-updater/history.jsonl';
  const imagesFolder = '/home/web_user/images';
  const params = new URLSearchParams(location.search);

  // The owner's image set, kept by the browser (IndexedDB) as its files' names and bytes.
  function imageStore(mode, work) {
    return new Promise((resolve, reject) => {
      const opening = indexedDB.open('lm-updater', 1);
      opening.onupgradeneeded = () => opening.result.createObjectStore('images');
      opening.onerror = () => reject(opening.error);
      opening.onsuccess = () => {
        const transaction = opening.result.transaction('images', mode);
        const request = work(transaction.objectStore('images'));
        transaction.oncomplete = () => resolve(request && request.result);
        transaction.onerror = () => reject(transaction.error);
      };
    });
  }
  const loadImageFiles = () => imageStore('readonly', (store) => store.get('set')).catch(() => undefined);
  const keepImageFiles = (files) => imageStore('readwrite', (store) => store.put(files, 'set'));

  // The queue of events.
  const queue = [];
  let running = false;
  function post(key, run) {
    if (key && queue.some((job) => job.key === key)) return;
    queue.push({ key, run });
    if (!running) drain();
  }
  async function drain() {
    running = true;
    while (queue.length) {
      const job = queue.shift();
      try {
        await job.run();
      } catch (error) {
        console.error(error);
      }
    }
    running = false;
  }
  // An entry of the program; settles when it has ended, suspensions included.
  const enter = (name, types = [], args = []) => Promise.resolve(Module.ccall(name, null, types, args, { async: true }));

  // The timers and the waits, in the worker.
  const ticker = new Worker('ticker.js');
  const timerOn = [false, false, false];
  const sleeps = new Map();
  let lastSleep = 0;
  ticker.onmessage = ({ data }) => {
    if ('tick' in data) {
      const timer = data.tick;
      if (timerOn[timer]) post('tick' + timer, () => enter('lm_tick', ['number'], [timer]));
    } else if ('woke' in data) {
      const wake = sleeps.get(data.woke);
      sleeps.delete(data.woke);
      if (wake) wake();
    }
  };

  // The message boxes.
  function waitForDialog(dialog, text, title) {
    dialog.querySelector('.text').textContent = text;
    const heading = dialog.querySelector('.title');
    if (heading) heading.textContent = title;
    dialog.returnValue = '';
    return new Promise((resolve) => {
      dialog.addEventListener('close', () => resolve(dialog.returnValue), { once: true });
      dialog.showModal();
    });
  }
  const dialogOpen = () => $('message').open || $('question').open;

  const boxes = [$('C1'), $('C2'), $('C3')].map((label) => label.querySelector('input'));

  // Where the backups go: a folder the user chose once (remembered by the browser), or else
  // the downloads.
  let backupFolder = null;
  function download(name, bytes) {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([bytes]));
    link.download = name;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
  }
  async function saveBackup(name, bytes) {
    if (backupFolder) {
      try {
        const file = await backupFolder.getFileHandle(name, { create: true });
        const writable = await file.createWritable();
        await writable.write(bytes);
        await writable.close();
        $('saved').textContent = `Резервная копия сохранена в папку «${backupFolder.name}»: ${name}`;
        return;
      } catch (error) {
        console.warn('backup folder', error);
      }
    }
    download(name, bytes);
    $('saved').textContent = `Резервная копия сохранена в загрузки: ${name}`;
  }

  const page = {
    logAppend(line) {
      const list = $('LB');
      const item = document.createElement('div');
      item.textContent = line;
      list.appendChild(item);
      list.scrollTop = list.scrollHeight;
    },
    logClear() { $('LB').replaceChildren(); },
    setStatus(text) { $('Label1').textContent = text; },
    setCaption(text) { $('caption').textContent = text; document.title = text; },
    setProgressMax(maximum) { $('Pr1').max = maximum; },
    setProgress(position) { $('Pr1').value = Math.max(0, Math.min(position, $('Pr1').max)); },
    setUpdateEnabled(enabled) { $('B1').disabled = !enabled; },
    setOptionsEnabled(enabled) { $('G6').disabled = !enabled; },
    showBox(box, checked) { boxes[box].checked = !!checked; },
    boxChecked(box) { return boxes[box].checked; },
    setDiagnostic(text) { $('E1').value = text; },
    showMessage(text) { return waitForDialog($('message'), text, ''); },
    async ask(question) { return (await waitForDialog($('question'), question, $('caption').textContent)) === 'yes'; },
    startTimer(timer, milliseconds) {
      timerOn[timer] = true;
      ticker.postMessage({ start: timer, ms: milliseconds });
    },
    stopTimer(timer) {
      timerOn[timer] = false;
      ticker.postMessage({ stop: timer });
    },
    sleep(milliseconds) {
      return new Promise((resolve) => {
        sleeps.set(++lastSleep, resolve);
        ticker.postMessage({ sleep: lastSleep, ms: milliseconds });
      });
    },
    // A file the program wrote: the history is kept by the browser, a backup saved.
    fileSaved(name, bytes) {
      if (name === historyName) {
        localStorage.setItem(historyKey, new TextDecoder().decode(bytes));
        return;
      }
      saveBackup(name, bytes);
    },
  };

  // A backup file the user dropped or chose: into the program's file system under its own
  // name (the question shows it), then restored after the user's yes, as a file dropped on
  // the window.
  async function restoreFrom(file) {
    if (!file || dialogOpen()) return;
    const bytes = new Uint8Array(await file.arrayBuffer());
    const copy = `/${file.name}`;
    post(null, () => {
      Module.FS.writeFile(copy, bytes);
      return enter('lm_file_dropped', ['string'], [copy]);
    });
  }

  function wireControls() {
    const click = (element, control) =>
      element.addEventListener('click', () => post(null, () => enter('lm_click', ['number'], [control])));
    click($('B1'), 0);
    click($('Button1'), 1);
    boxes.forEach((box, index) => click(box, 2 + index));

    document.addEventListener('dragover', (event) => event.preventDefault());
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      const files = event.dataTransfer ? event.dataTransfer.files : [];
      if (files.length === 1) restoreFrom(files[0]);
    });
    $('choose-backup').addEventListener('click', () => $('backup-file').click());
    $('backup-file').addEventListener('change', () => {
      restoreFrom($('backup-file').files[0]);
      $('backup-file').value = '';
    });
    $('export-history').addEventListener('click', () =>
      download(historyName, new TextEncoder().encode(localStorage.getItem(historyKey) || '')));
    // A set chosen replaces the one kept; the program takes it, checked whole, when it starts.
    $('choose-images').addEventListener('click', () => $('image-files').click());
    $('image-files').addEventListener('change', async () => {
      const chosen = [...$('image-files').files];
      $('image-files').value = '';
      if (!chosen.length) return;
      if (Module._lm_update_running()) {
        $('saved').textContent = 'Образы прошивки можно выбрать после обновления';
        return;
      }
      const files = [];
      for (const file of chosen) files.push({ name: file.name, bytes: new Uint8Array(await file.arrayBuffer()) });
      await keepImageFiles(files);
      location.reload();
    });
    if (window.showDirectoryPicker) {
      $('backup-folder').hidden = false;
      $('backup-folder').addEventListener('click', async () => {
        try {
          backupFolder = await window.showDirectoryPicker({ id: 'lm12_01', mode: 'readwrite' });
          $('saved').textContent = `Резервные копии сохраняются в папку «${backupFolder.name}»`;
        } catch (error) {
          console.warn('backup folder', error);
        }
      });
    }
    // The browser's own question: a page cannot wait for its own before it is left.
    window.addEventListener('beforeunload', (event) => {
      if (Module._lm_update_running && Module._lm_update_running()) {
        event.preventDefault();
        event.returnValue = '';
      }
    });
  }

  function supportedFilters() {
    const text = Module.ccall('lm_supported_meters', 'string', [], []);
    return text.trim().split('\n').map((line) => {
      const [vendorId, productId] = line.split(' ').map(Number);
      return { vendorId, productId };
    });
  }

  async function start() {
    Module.FS.mkdirTree(backups);
    const history = localStorage.getItem(historyKey);
    if (history) Module.FS.writeFile(`${backups}/${historyName}`, history);
    let images = '';
    const imageFiles = await loadImageFiles();
    if (imageFiles && imageFiles.length) {
      Module.FS.mkdirTree(imagesFolder);
      for (const file of imageFiles) Module.FS.writeFile(`${imagesFolder}/${file.name}`, file.bytes);
      images = imagesFolder;
    }
    wireControls();
    post(null, () => enter('lm_start', ['string', 'string'], [params.get('meters') || '', images]));

    const hid = Module.lmWebHid;
    hid.onChange = () => post('device', () => enter('lm_device_change'));
    const connect = $('connect');
    if (await hid.start()) {
      connect.addEventListener('click', () => hid.request(supportedFilters()).catch((error) => console.warn(error)));
    } else {
      connect.disabled = true;
      connect.title = 'Этот браузер не даёт странице доступа к HID: нужен Chrome, Edge или Opera';
    }
    // The first change notice, as the windows' first pass of their event loop.
    hid.onChange();
  }

  // One page per browser: two tabs would interleave their commands to one meter. A second
  // tab waits, and starts once the first one is closed.
  function startAlone() {
    if (!navigator.locks) return start();
    const forever = new Promise(() => {});
    navigator.locks.request('lm-updater', { ifAvailable: true }, (lock) => {
      if (lock) {
        start();
        return forever;
      }
      const label = $('Label1').textContent;
      $('Label1').textContent = 'Страница уже открыта в другой вкладке';
      navigator.locks.request('lm-updater', () => {
        $('Label1').textContent = label;
        start();
        return forever;
      });
      return null;
    });
  }

  return { page, onRuntimeInitialized: startAlone };
})();
