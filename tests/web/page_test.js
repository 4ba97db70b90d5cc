// The test page (build-web/test-site, over a virtual meter) in Debian's Chromium, headless, as a
// user would use it: a whole update with its backup downloaded, then that backup chosen for a
// restore and the restore's question answered; a cut-off update repaired; an owner's image set chosen as a folder, taken
// when whole and refused whole with one byte wrong. Screenshots go beside the site.
//
//   node tests/web/page_test.js build-web/test-site
'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { chromium } = require('playwright-core');

const site = path.resolve(process.argv[2] || 'build-web/test-site');
const shots = path.dirname(site);
const chromiumPath = process.env.LM_CHROMIUM || '/usr/lib/chromium/chromium';
const kinds = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function serve() {
  const server = http.createServer((request, response) => {
    const file = path.join(site, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(site) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': kinds[path.extname(file)] || 'application/octet-stream' });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

const logLines = (page) => page.$$eval('#LB div', (items) => items.map((item) => item.textContent));
async function waitForLine(page, line, timeout) {
  await page.waitForFunction(
    (wanted) => [...document.querySelectorAll('#LB div')].some((item) => item.textContent === wanted),
    line, { timeout, polling: 100 });
}

// A copy of the stand-in set with one byte of image1.bin changed: its checksum no longer holds.
function spoiledImageSet(folder) {
  const source = path.join(__dirname, '..', '..', 'images', 'stand_in_set');
  fs.rmSync(folder, { recursive: true, force: true });
  fs.cpSync(source, folder, { recursive: true });
  const image = path.join(folder, 'image1.bin');
  const bytes = fs.readFileSync(image);
  bytes[100] ^= 0x01;
  fs.writeFileSync(image, bytes);
  return folder;
}

// The set a page starts with, after the owner chose a folder (the page starts again then).
async function imageSetCases(browser, base) {
  const standIn = path.join(__dirname, '..', '..', 'images', 'stand_in_set');
  const cases = [
    { folder: null, lines: [/^Образы прошивки: встроенные в программу/] },
    { folder: spoiledImageSet(path.join(shots, 'spoiled-images')),
      lines: [/^Образы прошивки: встроенные в программу/, /^Образы прошивки из папки \/home\/web_user\/images не приняты: .*image1\.bin/] },
    { folder: standIn, lines: [/^Образы прошивки: из папки \/home\/web_user\/images/] },
  ];
  const context = await browser.newContext();
  const page = await context.newPage();
  try {
    await page.goto(`${base}/index.html?meters=none`);
    for (const { folder, lines } of cases) {
      if (folder) {
        const started = page.waitForEvent('load');
        await page.setInputFiles('#image-files', folder);
        await started;
      }
      await page.waitForFunction(() => document.querySelectorAll('#LB div').length >= 1, null, { timeout: 30000 });
      const log = await logLines(page);
      for (const line of lines) {
        const found = log.some((text) => (typeof line === 'string' ? text === line : line.test(text)));
        assert.ok(found, `${folder}: ${line} in\n${log.join('\n')}`);
      }
    }
  } finally {
    await context.close();
  }
}

// A meter whose last update was cut off (marker 136) is repaired by a whole update, its
// backup saved first as for any other.
async function repairCase(browser, base) {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  try {
    await page.goto(`${base}/index.html?meters=11:B1.20:136`);
    await page.waitForSelector('#B1:not([disabled])', { timeout: 30000 });
    const backup = page.waitForEvent('download', { timeout: 30000 });
    await page.click('#B1');
    assert.match((await backup).suggestedFilename(), /\.hex$/);
    await waitForLine(page, 'Процесс завершен успешно !!', 180000);
    await page.screenshot({ path: path.join(shots, 'web-repaired.png') });
  } finally {
    await context.close();
  }
}

async function main() {
  const server = await serve();
  const base = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({ executablePath: chromiumPath, args: ['--no-sandbox'] });
  const errors = [];
  let page;
  try {
    const context = await browser.newContext({ acceptDownloads: true, viewport: { width: 640, height: 380 } });
    // The browser's device chooser, which a headless browser cannot show, stands in by a
    // record of what it was asked for.
    await context.addInitScript(() => {
      if (navigator.hid) navigator.hid.requestDevice = async (options) => { window.requestedFilters = options.filters; return []; };
    });
    page = await context.newPage();
    page.on('pageerror', (error) => errors.push(String(error)));
    page.on('console', (message) => { if (message.type() === 'error') errors.push(message.text()); });

    await page.goto(`${base}/index.html?meters=11:B1.20:1`);
    // The poll read the meter: B1 comes on.
    await page.waitForSelector('#B1:not([disabled])', { timeout: 30000 });
    await page.screenshot({ path: path.join(shots, 'web-polled.png') });

    // "Подключить прибор…" asks the browser for exactly the three meters the program supports.
    await page.click('#connect');
    await page.waitForFunction(() => window.requestedFilters, null, { timeout: 10000 });
    assert.deepEqual(await page.evaluate(() => window.requestedFilters), [
      { vendorId: 0x104d, productId: 0x2543 }, { vendorId: 0xff4d, productId: 0xf544 },
      { vendorId: 0xff4d, productId: 0xf543 }]);

    // The update: its backup comes as a download first, then the streaming to the end.
    const backupDownload = page.waitForEvent('download', { timeout: 30000 });
    await page.click('#B1');
    const download = await backupDownload;
    const backupName = download.suggestedFilename();
    const backupPath = path.join(shots, backupName);
    await download.saveAs(backupPath);
    await waitForLine(page, 'Процесс завершен успешно !!', 180000);
    const afterUpdate = await logLines(page);
    await page.screenshot({ path: path.join(shots, 'web-updated.png') });

    // The backup holds what the native programs write; its name says the meter and version.
    const backup = fs.readFileSync(backupPath, 'utf8');
    assert.match(backupName, /B1\.20/, `backup name ${backupName}`);
    assert.ok(backup.length > 100, 'the backup holds the settings memory');

    // A box changed on the meter, so that the backup differs from it; its history record
    // says the write is done.
    const historyCount = () => page.evaluate(
      () => (localStorage.getItem('lm-updater/history.jsonl') || '').split('\n').filter(Boolean).length);
    const recordsBefore = await historyCount();
    await page.click('#C1 input');
    await page.waitForFunction(
      (before) => (localStorage.getItem('lm-updater/history.jsonl') || '').split('\n').filter(Boolean).length > before,
      recordsBefore, { timeout: 30000, polling: 100 });

    // Restore from it: the question, then yes. The restore saves the settings it replaces too.
    const replaced = page.waitForEvent('download', { timeout: 60000 });
    replaced.catch(() => {});  // awaited below; a failure before then is the one reported
    await page.setInputFiles('#backup-file', backupPath);
    await page.waitForSelector('#question[open]', { timeout: 30000 });
    const question = await page.textContent('#question .text');
    assert.match(question, /^Восстановить настройки прибора Divoda ЛМ-11 [0-9A-F]+ из файла\n\//, question);
    assert.ok(question.includes(backupName), question);
    await page.screenshot({ path: path.join(shots, 'web-restore-question.png') });
    await page.click('#question button[value=yes]');
    await page.waitForFunction(
      () => [...document.querySelectorAll('#LB div')].some((item) => item.textContent.startsWith('Настройки прибора восстановлены')),
      null, { timeout: 60000, polling: 100 });
    await replaced;
    await page.screenshot({ path: path.join(shots, 'web-restored.png') });

    // The history the browser keeps has the update and the restore.
    const history = await page.evaluate(() => localStorage.getItem('lm-updater/history.jsonl') || '');
    const records = history.trim().split('\n').map((line) => JSON.parse(line));
    assert.ok(records.length >= 3, history);

    assert.deepEqual(errors, []);
    await imageSetCases(browser, base);
    await repairCase(browser, base);
    console.log(`page test: update, backup ${backupName}, restore; ${afterUpdate.length} log lines, ${records.length} history records`);
  } catch (error) {
    // What the page said, to see why.
    if (page) {
      console.error((await logLines(page).catch(() => [])).join('\n'));
      await page.screenshot({ path: path.join(shots, 'web-failure.png') }).catch(() => {});
    }
    console.error(errors.join('\n'));
    throw error;
  } finally {
    await browser.close();
    server.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
