// In the kernel tests' guest: the page (WebHID) finds the USB gadget meter through the real
// usbhid and hidraw, granted by the managed policy without a gesture, opens it, polls it, then
// saves its backup and updates it whole.   node guest_page_test.js URL RESULTS
'use strict';
const path = require('node:path');
const { chromium } = require('playwright-core');

const [url, results] = process.argv.slice(2);

async function main() {
  const browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium', args: ['--no-sandbox'], timeout: 120000 });
  const page = await browser.newPage({ acceptDownloads: true });
  const lines = () => page.$$eval('#LB div', (items) => items.map((item) => item.textContent));
  try {
    await page.goto(`${url}/index.html`, { timeout: 120000 });
    // The first complete poll sets Label1 to the meter's version.
    await page.waitForFunction(
      () => /B1\.20/.test(document.getElementById('Label1').textContent), null, { timeout: 180000, polling: 500 });
    console.log(`Label1: ${await page.textContent('#Label1')}`);

    // Under emulation a WebHID round trip now and then takes longer than the transfer deadline;
    // a backup read that fails on it refuses the update, and the user starts it again.
    let download = null;
    for (let attempt = 1; attempt <= 3 && !download; ++attempt) {
      await page.waitForSelector('#B1:not([disabled])', { timeout: 120000 });
      const before = (await lines()).length;
      const saved = page.waitForEvent('download', { timeout: 180000 }).catch(() => null);
      const refused = page.waitForFunction(
        (from) => [...document.querySelectorAll('#LB div')].slice(from).some((item) => item.textContent.startsWith('Обновление не начато')),
        before, { timeout: 180000, polling: 500 }).then(() => null, () => null);
      await page.click('#B1');
      download = await Promise.race([saved, refused]);
      if (!download) console.log(`attempt ${attempt}: ${(await lines()).slice(before).join(' / ')}`);
    }
    if (!download) throw new Error('no backup in three attempts');
    await download.saveAs(path.join(results, download.suggestedFilename()));
    console.log(`backup: ${download.suggestedFilename()}`);
    const started = Date.now();
    await page.waitForFunction(
      () => [...document.querySelectorAll('#LB div')].some((item) => item.textContent === 'Процесс завершен успешно !!'),
      null, { timeout: 480000, polling: 1000 });
    console.log(`update: ${Math.round((Date.now() - started) / 1000)} s`);
    console.log((await lines()).join('\n'));
    console.log(`Label1: ${await page.textContent('#Label1')}`);
  } catch (error) {
    console.log((await lines().catch(() => [])).join('\n'));
    console.log(`Label1: ${await page.textContent('#Label1').catch(() => '?')}`);
    throw error;
  } finally {
    await page.screenshot({ path: path.join(results, 'web-guest.png') }).catch(() => {});
    await browser.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
