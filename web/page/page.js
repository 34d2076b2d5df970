// The page's main thread: the screen drawn from the cell model, the keys,
// the clicks on the sounds' names, the music field, the voice switch and
// the WAV downloads. The session itself runs in the audio worklet
// (worklet.js); this thread's own module instance draws the first menu
// (the same drawing the session's start makes) and renders the downloads
// on the virtual clock, as blorft-render does.
'use strict';

const moduleText = document.getElementById('blorft-module').textContent;
const workletText = document.getElementById('blorft-worklet').textContent;
const createBlorft = new Function(moduleText + '\nreturn createBlorft;')();

// The module's factory gives the instance itself, or (in later emscripten
// releases) a promise of it.
whenMade(createBlorft(), startPage);
function whenMade(made, use) {
  if (typeof made._web_screen === 'function') use(made);
  else made.then(use);
}

function startPage(page) {

  const rows = 25, columns = 80;
  const glyphs = [];
  for (let code = 0; code < 256; code++) glyphs.push(String.fromCodePoint(page._web_glyph(code)));
  const colours = [];
  for (let i = 0; i < 16; i++) colours.push('#' + page._web_colour(i).toString(16).padStart(6, '0'));
  {
    const style = document.createElement('style');
    style.textContent = colours.map((c, i) => `.f${i}{color:${c}}` + (i < 8 ? `.b${i}{background:${c}}` : '')).join('');
    document.head.appendChild(style);
  }

  function textArgument(text, call) {
    const size = page.lengthBytesUTF8(text) + 1;
    const p = page._malloc(size);
    page.stringToUTF8(text, p, size);
    try { return call(p); } finally { page._free(p); }
  }

  // The time of day that seeds the random sounds: the page's start, or the
  // clock=HH:MM:SS.CC of its address.
  function clockReading() {
    const given = new URLSearchParams(location.search).get('clock');
    const m = given && /^(\d\d):(\d\d):(\d\d)\.(\d\d)$/.exec(given);
    if (m) return page._web_clock_at(+m[1], +m[2], +m[3], +m[4]);
    return page._web_clock_now();
  }
  const clock = clockReading();

  // ---- the screen ----
  const screenElement = document.getElementById('screen');
  let cells = null;  // per cell [character, attribute]
  let cursor = { row: 1, column: 1, visible: false };

  function escapeHtml(text) {
    return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  }

  function drawScreen(bytes) {
    cells = [];
    for (let i = 0; i < rows * columns; i++) cells.push([bytes[2 * i], bytes[2 * i + 1]]);
    cursor = { row: bytes[4000], column: bytes[4001], visible: bytes[4002] === 1 };
    let html = '';
    for (let row = 0; row < rows; row++) {
      let line = '';
      let run = '', runAttribute = -1;
      const flush = () => {
        if (run) line += `<span class="f${runAttribute & 15} b${(runAttribute >> 4) & 7}">${escapeHtml(run)}</span>`;
        run = '';
      };
      for (let column = 0; column < columns; column++) {
        const [character, attribute] = cells[row * columns + column];
        const here = cursor.visible && cursor.row === row + 1 && cursor.column === column + 1;
        if (attribute !== runAttribute || here) { flush(); runAttribute = attribute; }
        if (here) {
          line += `<span class="f${attribute & 15} b${(attribute >> 4) & 7} cursor">${escapeHtml(glyphs[character])}</span>`;
          runAttribute = -1;
        } else {
          run += glyphs[character];
        }
      }
      flush();
      html += `<span class="row" data-row="${row + 1}">${line}</span>\n`;
    }
    screenElement.innerHTML = html;
  }

  function screenOf(instance) {
    const p = instance._malloc(4003);
    instance._web_screen(p);
    const bytes = instance.HEAPU8.slice(p, p + 4003);
    instance._free(p);
    return bytes;
  }

  page._web_draw_menu();
  drawScreen(screenOf(page));
  window.blorftFirstMenuMs = performance.now();

  // The text of a screen row.
  function rowText(row) {
    let text = '';
    for (let column = 0; column < columns; column++) text += glyphs[cells[(row - 1) * columns + column][0]];
    return text;
  }

  // The key whose name (or key) is under column `column` of row `row`: the
  // menu shows each key and, two blanks on, its sound's name.
  function keyAt(row, column) {
    const text = rowText(row);
    for (const key of 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz') {
      const entry = `  ${key}  ${page.UTF8ToString(page._web_sound_name(key.charCodeAt(0)))}`;
      for (let at = text.indexOf(entry); at >= 0; at = text.indexOf(entry, at + 1)) {
        if (column > at + 1 && column <= at + entry.length) return key;
      }
    }
    return null;
  }

  // ---- the session ----
  const notice = document.getElementById('notice');
  let audio = null, node = null, starting = null, ended = false;
  const waitingKeys = [];
  const voiceSwitch = document.getElementById('voice');
  const voice = () => (voiceSwitch.value === 'speaker' ? 1 : 0);

  window.blorft = {
    runs: [], capture: false, downloads: [], statsWaiters: [],
    cells: () => cells, cursor: () => cursor, clock,
    started: () => node !== null,
    setCapture(on) { this.capture = on; if (node) node.port.postMessage({ type: 'capture', on }); },
    stats() { return new Promise((resolve) => { this.statsWaiters.push(resolve); node.port.postMessage({ type: 'stats' }); }); },
  };

  function startSession() {
    if (starting) return starting;
    starting = (async () => {
      if (!audio) {
        audio = new AudioContext({ sampleRate: 48000, latencyHint: 'interactive' });
        // The worklet's script from the page itself: a blob of it where the
        // page has an origin, its text as a data address where it has none
        // (opened from disk), where blob addresses do not load as modules.
        const source = moduleText + '\n' + workletText;
        const url = location.protocol === 'file:'
          ? 'data:text/javascript;charset=utf-8,' + encodeURIComponent(source)
          : URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
        await audio.audioWorklet.addModule(url);
      }
      await audio.resume();
      ended = false;
      node = new AudioWorkletNode(audio, 'blorft', {
        numberOfInputs: 0, numberOfOutputs: 1, outputChannelCount: [1],
        processorOptions: { clock, voice: voice() },
      });
      node.port.onmessage = (e) => fromSession(e.data);
      node.connect(audio.destination);
      if (window.blorft.capture) node.port.postMessage({ type: 'capture', on: true });
      notice.textContent = '';
      for (const message of waitingKeys.splice(0)) node.port.postMessage(message);
    })();
    return starting;
  }

  function fromSession(d) {
    if (d.type === 'screen') drawScreen(d.bytes);
    else if (d.type === 'run') window.blorft.runs.push(d.samples);
    else if (d.type === 'stats') for (const resolve of window.blorft.statsWaiters.splice(0)) resolve(d);
    else if (d.type === 'ended' && !ended) {
      ended = true;
      node.disconnect();
      node = null;
      starting = null;
      notice.textContent = 'The session has ended (Esc). Press a key or click the screen to start again.';
    }
  }

  function send(message) {
    if (node) node.port.postMessage(message);
    else { waitingKeys.push(message); startSession(); }
  }

  function sendKey(bytes) { send({ type: 'key', bytes: Uint8Array.from(bytes) }); }

  // ---- keys, as the terminal's key reading gives them ----
  const scanCodes = { F1: 59, F2: 60, F3: 61, F4: 62, F5: 63, F6: 64, F7: 65, F8: 66, F9: 67, F10: 68,
    ArrowUp: 72, ArrowDown: 80, ArrowLeft: 75, ArrowRight: 77, Home: 71, End: 79, PageUp: 73,
    PageDown: 81, Insert: 82, Delete: 83 };
  const plainKeys = { Escape: 27, Enter: 13, Backspace: 8, Tab: 9 };

  function keyBytes(e) {
    if (e.key in scanCodes) return [0, scanCodes[e.key]];
    if (e.key in plainKeys) return [plainKeys[e.key]];
    if (e.key.length !== 1 || e.altKey || e.metaKey) return null;
    const code = e.key.charCodeAt(0);
    if (e.ctrlKey) {
      const upper = e.key.toUpperCase().charCodeAt(0);
      return upper >= 64 && upper < 96 ? [upper - 64] : null;
    }
    return code < 128 ? [code] : null;
  }

  document.addEventListener('keydown', (e) => {
    if (e.target.closest && e.target.closest('input, textarea, select, button')) return;
    const bytes = keyBytes(e);
    if (!bytes) return;
    e.preventDefault();
    // A held key is one press: the page does not repeat it.
    if (e.repeat) return;
    sendKey(bytes);
  });

  screenElement.addEventListener('click', (e) => {
    const range = document.caretRangeFromPoint && document.caretRangeFromPoint(e.clientX, e.clientY);
    let key = null;
    if (range && cells) {
      const rowElement = range.startContainer.parentElement && range.startContainer.parentElement.closest('.row');
      if (rowElement) {
        let column = 0;
        for (const span of rowElement.children) {
          if (span.contains(range.startContainer)) { column += range.startOffset; break; }
          column += span.textContent.length;
        }
        key = keyAt(+rowElement.dataset.row, column + 1);
      }
    }
    if (key) sendKey([key.charCodeAt(0)]);
    else if (!node) startSession();
  });

  // ---- beyond the terminal: music strings, the voice, downloads ----
  const musicField = document.getElementById('music');
  const musicFault = document.getElementById('music-fault');
  const keysField = document.getElementById('keys');

  function download(bytes, name) {
    window.blorft.downloads.push(bytes);
    const a = document.createElement('a');
    a.href = URL.createObjectURL(new Blob([bytes], { type: 'audio/wav' }));
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }

  function wavOf(pointer) {
    return page.HEAPU8.slice(pointer, pointer + page._web_output_size());
  }

  // The music strings (one a line) on the virtual clock: the WAV, or null
  // with the fault shown as blorft-render --music reports it.
  function renderMusic() {
    const text = musicField.value;
    const p = textArgument(text, (t) => page._web_render_music(t, voice()));
    if (!p) {
      musicFault.textContent = page.UTF8ToString(page._web_fault_text());
      return null;
    }
    musicFault.textContent = '';
    return wavOf(p);
  }

  document.getElementById('music-play').addEventListener('click', () => {
    if (renderMusic()) send({ type: 'music', text: musicField.value });
  });
  document.getElementById('music-download').addEventListener('click', () => {
    const bytes = renderMusic();
    if (bytes) download(bytes, 'music.wav');
  });
  document.getElementById('keys-download').addEventListener('click', () => {
    const keys = keysField.value;
    if (!keys) return;
    const bytes = wavOf(textArgument(keys, (t) => page._web_render_keys(t, clock, voice())));
    download(bytes, 'blorft.wav');
  });
  voiceSwitch.addEventListener('change', () => { if (node) node.port.postMessage({ type: 'voice', voice: voice() }); });

  notice.textContent = 'Press a key or click the screen to start the sound.';
}
