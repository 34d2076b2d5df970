// Measures the page (a benchmark, not a test): its size, its time to the
// first drawn menu, and the audio worklet's processing time per render
// quantum as a share of the quantum, beside blorft-render's for the same
// keys. The worklet's cost is measured in an OfflineAudioContext, which
// pulls quanta as fast as the worklet gives them; real-time playback pulls
// the same quanta at the audio clock's pace. Run by scripts/web --bench.
'use strict';
const { execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const { launch, openPage } = require('./browser');

const rate = 48000, quantum = 128;
const quantumMs = (quantum / rate) * 1000;
const keys = 'ABCDEFGHIJKLMNO';  // the type-ahead holds 15 keys
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: the session's worklet in an offline context, fed `keys`
// (byte arrays) at its start, rendering `seconds`; the wall time it took.
async function offlineRun(page, keyBytes, seconds) {
  return page.evaluate(async (keyBytes, seconds, rate) => {
    const source = document.getElementById('blorft-module').textContent + '\n' +
      document.getElementById('blorft-worklet').textContent;
    const context = new OfflineAudioContext(1, Math.round(seconds * rate), rate);
    await context.audioWorklet.addModule('data:text/javascript;charset=utf-8,' + encodeURIComponent(source));
    const node = new AudioWorkletNode(context, 'blorft', { numberOfInputs: 0, outputChannelCount: [1],
      processorOptions: { clock: window.blorft.clock, voice: 0 } });
    node.connect(context.destination);
    for (const bytes of keyBytes) node.port.postMessage({ type: 'key', bytes: Uint8Array.from(bytes) });
    // The messages reach the worklet before its first quantum.
    await new Promise((resolve) => setTimeout(resolve, 50));
    const began = performance.now();
    const buffer = await context.startRendering();
    const ms = performance.now() - began;
    const samples = buffer.getChannelData(0);
    let sounding = 0;
    for (let i = 0; i < samples.length; i++) if (samples[i] !== 0) sounding++;
    return { ms, sounding };
  }, keyBytes, seconds, rate);
}

async function main() {
  const file = process.env.BLORFT_PAGE;
  const browser = await launch();
  const report = [];
  report.push(`page: ${file}, ${fs.statSync(file).size} bytes`);

  // The time from the start of the navigation to the menu drawn, and to
  // the load event, over five fresh loads.
  const firstMenu = [], loaded = [];
  for (let i = 0; i < 5; i++) {
    const page = await openPage(browser);
    const t = await page.evaluate(() => ({ menu: window.blorftFirstMenuMs,
      load: performance.getEntriesByType('navigation')[0].loadEventEnd }));
    firstMenu.push(t.menu);
    loaded.push(t.load);
    await page.close();
  }
  report.push(`first drawn menu: median ${median(firstMenu).toFixed(1)} ms after the navigation's start ` +
    `(of 5: ${firstMenu.map((x) => x.toFixed(0)).join(', ')}); load event ${median(loaded).toFixed(1)} ms`);

  // Native: blorft-render of the same keys, its wall time per quantum of
  // the sound it writes (process start and the file included).
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'blorft-bench-'));
  const wav = path.join(work, 'keys.wav');
  const nativeMs = [];
  for (let i = 0; i < 5; i++) {
    const began = process.hrtime.bigint();
    execFileSync(process.env.BLORFT_RENDER, ['--clock', '12:00:00.00', '-o', wav, keys]);
    nativeMs.push(Number(process.hrtime.bigint() - began) / 1e6);
  }
  const keySeconds = (fs.statSync(wav).size - 44) / 2 / rate;
  fs.rmSync(work, { recursive: true, force: true });
  const nativePerQuantum = median(nativeMs) / (keySeconds * rate / quantum);

  const page = await openPage(browser, '?clock=12:00:00.00');
  const keyRuns = [];
  for (let i = 0; i < 3; i++) keyRuns.push((await offlineRun(page, [...keys].map((k) => [k.charCodeAt(0)]), keySeconds + 0.5)).ms);
  const keyQuanta = ((keySeconds + 0.5) * rate) / quantum;
  const webPerQuantum = median(keyRuns) / keyQuanta;
  const calcophony = [];
  for (let i = 0; i < 3; i++) calcophony.push(await offlineRun(page, [[0, 68]], 60));
  const calcophonyPerQuantum = median(calcophony.map((r) => r.ms)) / ((60 * rate) / quantum);
  await page.close();
  await browser.close();

  const share = (ms) => `${(ms * 1000).toFixed(2)} us per quantum, ${((ms / quantumMs) * 100).toFixed(3)} % of its ${quantumMs.toFixed(3)} ms`;
  report.push(`worklet, keys ${keys} (${keySeconds.toFixed(2)} s of sound): ${share(webPerQuantum)}`);
  report.push(`worklet, 60 s of Calcophony: ${share(calcophonyPerQuantum)} ` +
    `(${calcophony[0].sounding} samples not 0)`);
  report.push(`blorft-render, keys ${keys}: ${share(nativePerQuantum)} (median of 5 runs, ${median(nativeMs).toFixed(1)} ms each)`);
  report.push(`worklet / native: ${(webPerQuantum / nativePerQuantum).toFixed(2)}`);
  console.log(report.join('\n'));
}

main().catch((e) => { console.error(e); process.exit(1); });
