// The page in headless Chromium against the terminal program: its screen
// cell by cell, the worklet's samples and the downloads against
// blorft-render's, a refused music string, and a long Calcophony.
// Needs BLORFT_PAGE (blorft.html), BLORFT_RENDER (blorft-render) and
// BLORFT_MENU_AFTER_KEYS (tests/native/menu_after_keys.cpp); scripts/web
// --test sets them.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launch, openPage } = require('./browser');

const clock = '12:34:56.78';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'blorft-page-test-'));
let browser;

before(async () => { browser = await launch(); });
after(async () => { await browser.close(); fs.rmSync(work, { recursive: true, force: true }); });

function renderWav(args) {
  const out = path.join(work, `render-${Math.random().toString(36).slice(2)}.wav`);
  execFileSync(process.env.BLORFT_RENDER, ['--clock', clock, '-o', out, ...args]);
  return fs.readFileSync(out);
}

function wavSamples(wav) {
  assert.equal(wav.toString('latin1', 36, 40), 'data');
  const data = wav.subarray(44);
  const samples = new Int16Array(data.length / 2);
  for (let i = 0; i < samples.length; i++) samples[i] = data.readInt16LE(2 * i);
  return samples;
}

// The worklet's float samples as the render tool's 16-bit ones: the nearest
// step of 1/32767, in single precision as the synthesizer does it.
function to16(samples) {
  return Int16Array.from(samples, (s) => {
    const value = Math.fround(Math.fround(Math.min(1, Math.max(-1, s)) * 32767) + 32768.5);
    return Math.trunc(value) - 32768;
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Waits until the session waits for a key with nothing sounding, asking
// the worklet every 100 ms.
async function untilQuiet(page) {
  for (;;) {
    const stats = await page.evaluate(() => (window.blorft.started() ? window.blorft.stats() : null));
    if (stats && (stats.waitingForKey || stats.ended)) return stats;
    await sleep(100);
  }
}

async function pageCells(page) {
  return page.evaluate(() => ({ cells: window.blorft.cells(), cursor: window.blorft.cursor() }));
}

function nativeCells(keys) {
  const text = execFileSync(process.env.BLORFT_MENU_AFTER_KEYS, [clock, ...keys], { encoding: 'latin1' });
  const lines = text.trim().split('\n');
  const cells = [];
  for (const line of lines.slice(0, 25)) {
    for (let i = 0; i < line.length; i += 4) cells.push([parseInt(line.slice(i, i + 2), 16), parseInt(line.slice(i + 2, i + 4), 16)]);
  }
  const [, row, column, visible] = lines[25].split(' ').map(Number);
  return { cells, cursor: { row, column, visible: visible === 1 } };
}

function assertSameScreen(actual, expected, what) {
  assert.equal(actual.cells.length, 2000, what);
  for (let i = 0; i < 2000; i++) {
    assert.deepEqual(actual.cells[i], expected.cells[i],
      `${what}: row ${Math.floor(i / 80) + 1}, column ${(i % 80) + 1}`);
  }
  assert.deepEqual(actual.cursor, expected.cursor, `${what}: cursor`);
}

test('the screen equals the terminal program\'s, cell by cell, at the start and after keys', async () => {
  const page = await openPage(browser, `?clock=${clock}`);
  assertSameScreen(await pageCells(page), nativeCells([]), 'before any key');
  const text = await page.$eval('#screen', (e) => e.textContent);
  assert.match(text, /A {2}Cuckoo/, 'the menu is text in the page');
  assert.match(await page.$eval('#notice', (e) => e.textContent), /key or click/);
  for (const key of ['A', 'b', '3']) await page.keyboard.press(key);
  await untilQuiet(page);
  assertSameScreen(await pageCells(page), nativeCells(['A', 'b', '3']), 'after A, b and 3');
  assert.equal(await page.$eval('#notice', (e) => e.textContent), '');
  await page.keyboard.press('Escape');
  assert.equal((await untilQuiet(page)).ended, true);
  await page.waitForFunction(() => /ended/.test(document.getElementById('notice').textContent));
  assertSameScreen(await pageCells(page), nativeCells(['A', 'b', '3', 'Esc']), 'after Esc');
  assert.deepEqual(page.blorftErrors, []);
  await page.close();
});

// Plays with `act` on a fresh page and gives the worklet's samples of the
// run, as 16-bit samples.
async function workletRun(act, voice = 'square') {
  const page = await openPage(browser, `?clock=${clock}`);
  await page.select('#voice', voice);
  await page.evaluate(() => window.blorft.setCapture(true));
  await act(page);
  await page.waitForFunction(() => window.blorft.runs.length > 0, { timeout: 60000 });
  await untilQuiet(page);
  const runs = await page.evaluate(() => window.blorft.runs.map((r) => Array.from(r)));
  assert.deepEqual(page.blorftErrors, []);
  await page.close();
  assert.equal(runs.length, 1, 'one run from silence to silence');
  return to16(runs[0]);
}

// The worklet's run ends where its wave is at rest, the render's with one
// sample of 0 after that; beyond either end the sound is silence.
function assertSameSamples(actual, expected, what) {
  assert.ok(actual.length > expected.length / 2, `${what}: ${actual.length} samples for ${expected.length}`);
  for (let i = 0; i < Math.max(actual.length, expected.length); i++) {
    const a = i < actual.length ? actual[i] : 0, e = i < expected.length ? expected[i] : 0;
    if (a !== e) assert.fail(`${what}: sample ${i} of ${expected.length} is ${a}, not ${e}`);
  }
}

test('the worklet plays the samples of blorft-render for the same keys and clock', async (t) => {
  const cases = [
    { what: 'N', act: (p) => p.keyboard.press('N'), render: ['N'] },
    { what: 'AbZ', act: async (p) => { for (const k of 'AbZ') await p.keyboard.press(k); }, render: ['AbZ'] },
    { what: 'N in the speaker voice', voice: 'speaker', act: (p) => p.keyboard.press('N'), render: ['--voice', 'speaker', 'N'] },
    {
      what: 'a click on "Cuckoo"', render: ['A'],
      act: async (p) => {
        // The name's position on the screen, from the page's own text.
        const box = await p.evaluate(() => {
          const row = [...document.querySelectorAll('#screen .row')].find((r) => r.textContent.includes('Cuckoo'));
          const range = document.createRange();
          for (const span of row.children) {
            const at = span.textContent.indexOf('Cuckoo');
            if (at >= 0) { range.setStart(span.firstChild, at + 2); range.setEnd(span.firstChild, at + 3); break; }
          }
          const r = range.getBoundingClientRect();
          return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
        });
        await p.mouse.click(box.x, box.y);
      },
    },
    {
      what: 'a music string', render: ['--music', 'T200 L16 O3 C D E F G A B > C MB ML C8 P8 N40'],
      act: async (p) => {
        await p.$eval('#music', (e) => { e.value = 'T200 L16 O3 C D E F G A B > C MB ML C8 P8 N40'; });
        await p.click('#music-play');
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      assertSameSamples(await workletRun(c.act, c.voice), wavSamples(renderWav(c.render)), c.what);
    });
  }
});

test('the downloads equal blorft-render\'s WAV byte for byte', async (t) => {
  const page = await openPage(browser, `?clock=${clock}`);
  const session = await page.createCDPSession();
  await session.send('Browser.setDownloadBehavior', { behavior: 'allowAndName', downloadPath: work, eventsEnabled: true });
  const downloaded = () => new Promise((resolve) => {
    const seen = (e) => {
      if (e.state !== 'completed') return;
      session.off('Browser.downloadProgress', seen);
      resolve(fs.readFileSync(path.join(work, e.guid)));
    };
    session.on('Browser.downloadProgress', seen);
  });
  const cases = [
    { what: 'AbZ', voice: 'square', keys: 'AbZ', render: ['AbZ'] },
    { what: 'random sounds in the speaker voice', voice: 'speaker', keys: 'x*3*', render: ['--voice', 'speaker', 'x*3*'] },
    { what: 'music strings', voice: 'square', music: 'T90 O2 C4. D8\nMS E F G', render: ['--music', 'T90 O2 C4. D8', 'MS E F G'] },
  ];
  for (const c of cases) {
    await t.test(c.what, async () => {
      await page.select('#voice', c.voice);
      const file = downloaded();
      if (c.keys) {
        await page.$eval('#keys', (e, keys) => { e.value = keys; }, c.keys);
        await page.click('#keys-download');
      } else {
        await page.$eval('#music', (e, text) => { e.value = text; }, c.music);
        await page.click('#music-download');
      }
      const bytes = await file;
      const expected = renderWav(c.render);
      assert.equal(bytes.length, expected.length);
      assert.ok(bytes.equals(expected), 'the same bytes');
    });
  }
  assert.deepEqual(page.blorftErrors, []);
  await page.close();
});

test('a refused music string shows its error and position as blorft-render does', async () => {
  const page = await openPage(browser);
  for (const text of ['T120L4CDE,FG', 'O9', 'L']) {
    await page.$eval('#music', (e, t) => { e.value = t; }, text);
    await page.click('#music-play');
    const shown = await page.$eval('#music-fault', (e) => e.textContent);
    const run = spawnSync(process.env.BLORFT_RENDER, ['--music', text, '-o', path.join(work, 'refused.wav')], { encoding: 'utf8' });
    assert.notEqual(run.status, 0);
    assert.match(run.stderr, /at byte \d+ of/);
    assert.equal(shown, run.stderr.trim().replace(/^blorft-render: /, ''));
  }
  assert.deepEqual(page.blorftErrors, []);
  await page.close();
});

test('60 s of Calcophony with no late or skipped quantum and the queue never dry', async () => {
  const page = await openPage(browser);
  await page.keyboard.press('F10');
  await page.waitForFunction(() => window.blorft.started());
  await sleep(60000);
  const { stats, dry } = await page.evaluate(() => window.blorft.stats());
  await page.keyboard.press('x');
  assert.ok(stats.quanta >= 60 * 48000 / 128 * 0.95, `${stats.quanta} quanta in 60 s`);
  assert.equal(stats.late, 0, `device buffers of quanta processed in longer than they last (worst quantum ${stats.worstMs} ms)`);
  assert.equal(stats.skipped, 0, `quanta the audio thread skipped (${JSON.stringify(stats.lastSkip)})`);
  assert.equal(dry, 0, 'timer periods with the queue run dry');
  const screen = await page.$eval('#screen', (e) => e.textContent);
  assert.match(screen, /Press Any Key to Stop/);
  assert.deepEqual(page.blorftErrors, []);
  await page.close();
});
