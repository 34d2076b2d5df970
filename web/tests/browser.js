// Headless Chromium for the page's tests and benchmark: Debian's own
// browser, a fresh profile per launch, nothing fetched from the network.
'use strict';
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'blorft-chromium-'));
  const args = ['--headless=new', '--disable-gpu', '--disable-background-networking',
    '--disable-component-update', '--disable-sync', '--no-first-run', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: process.env.BLORFT_CHROMIUM || '/usr/bin/chromium',
    headless: 'new', args, ignoreDefaultArgs: ['--headless'] });
  const close = browser.close.bind(browser);
  browser.close = async () => { await close(); fs.rmSync(profile, { recursive: true, force: true }); };
  return browser;
}

// The page, opened from disk, its errors failing the test that waits on it.
async function openPage(browser, query = '') {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  const file = process.env.BLORFT_PAGE;
  await page.goto('file://' + path.resolve(file) + query);
  page.blorftErrors = errors;
  return page;
}

module.exports = { launch, openPage };
