// In the kernel tests' guest: the page users get (WebHID) finds the USB gadget meter through
// the real usbhid and hidraw, granted by the managed policy without a gesture, opens it and
// polls it.   node guest_page_test.js URL RESULTS
'use strict';
const path = require('node:path');
const { chromium } = require('playwright-core');

const [url, results] = process.argv.slice(2);

async function main() {
  const browser = await chromium.launch({ executablePath: '/usr/lib/chromium/chromium', args: ['--no-sandbox'], timeout: 120000 });
  const page = await browser.newPage();
  const lines = () => page.$$eval('#LB div', (items) => items.map((item) => item.textContent));
  try {
    await page.goto(`${url}/index.html`, { timeout: 120000 });
    // The first complete poll sets Label1 to the meter's version.
    await page.waitForFunction(
      () => /B1\.20/.test(document.getElementById('Label1').textContent), null, { timeout: 180000, polling: 500 });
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
