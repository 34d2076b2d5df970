// The audio worklet's processor: it runs the session (the menu's program on
// a module instance of its own) and pulls the tone queue's timer side once
// per render quantum, as the sound device's callback does in the terminal
// program. The program runs between periods, whenever the period just run
// may have ended its wait, so the audio clock is its only time base.
// (Preceded in the page by the module's factory, createBlorft.)

// Quanta of one buffer of the audio device's, about 10 ms.
const bufferQuanta = 4;

class BlorftProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    this.m = null;
    this.early = [];  // messages that came before the instance
    this.lastScreen = '';
    this.dirty = true;
    this.capturing = false;
    this.capture = null;
    this.runsSeen = 0;
    this.frames = 0;  // samples of the stream so far, the session's clock
    this.nextFrame = 0;
    this.stats = { quanta: 0, late: 0, skipped: 0, busyMs: 0, worstMs: 0, startJump: 0 };
    this.recent = [];  // the processing times of the last quanta, in ms
    this.port.onmessage = (e) => (this.m ? this.message(e.data) : this.early.push(e.data));
    const made = createBlorft();
    if (typeof made._web_screen === 'function') this.begin(made, options.processorOptions);
    else made.then((m) => this.begin(m, options.processorOptions));
  }

  // The session starts once the module's instance is there (at once with
  // the emscripten of Debian 12, a moment later with later ones).
  begin(m, o) {
    this.m = m;
    this.out = m._malloc(128 * 4);
    this.screen = m._malloc(4003);
    m._web_session_start(o.clock, sampleRate, o.voice);
    this.post();
    for (const message of this.early.splice(0)) this.message(message);
  }

  resume() {
    const wake = this.m.wakeProgram;
    this.m.wakeProgram = null;
    if (wake) wake();
    this.dirty = true;
  }

  withText(text, call) {
    const m = this.m;
    const size = m.lengthBytesUTF8(text) + 1;
    const p = m._malloc(size);
    m.stringToUTF8(text, p, size);
    const r = call(p, size - 1);
    m._free(p);
    return r;
  }

  withBytes(bytes, call) {
    const p = this.m._malloc(bytes.length + 1);
    this.m.HEAPU8.set(bytes, p);
    const r = call(p, bytes.length);
    this.m._free(p);
    return r;
  }

  message(d) {
    const m = this.m;
    if (d.type === 'key') {
      if (this.withBytes(d.bytes, (p, n) => m._web_press(p, n))) this.resume();
    } else if (d.type === 'music') {
      if (this.withText(d.text, (p) => m._web_music(p))) this.resume();
    } else if (d.type === 'voice') {
      m._web_set_voice(d.voice);
    } else if (d.type === 'capture') {
      this.capturing = d.on;
    } else if (d.type === 'stats') {
      this.port.postMessage({ type: 'stats', stats: this.stats, dry: m._web_dry_periods(),
        waitingForKey: m._web_waiting_for_key() === 1, ended: m._web_ended() === 1 });
    }
    this.post();
  }

  // The screen, when the program changed it; the end of the session.
  post() {
    if (!this.dirty) return;
    this.dirty = false;
    const m = this.m;
    m._web_screen(this.screen);
    const bytes = m.HEAPU8.slice(this.screen, this.screen + 4003);
    let key = '';
    for (let i = 0; i < bytes.length; i++) key += String.fromCharCode(bytes[i]);
    if (key !== this.lastScreen) {
      this.lastScreen = key;
      this.port.postMessage({ type: 'screen', bytes });
    }
    if (m._web_ended()) this.port.postMessage({ type: 'ended' });
  }

  process(inputs, outputs) {
    const started = Date.now();
    const m = this.m;
    const channels = outputs[0];
    if (!m) return true;  // silence until the instance is there
    const n = channels[0].length;
    // Quanta that the audio thread never asked for (the engine skipped
    // them). Between a node's first two quanta the engine's clock may jump
    // as the context's output starts: that jump is noted on its own.
    if (this.stats.quanta === 1) this.stats.startJump = currentFrame - this.nextFrame;
    else if (this.stats.quanta > 1 && currentFrame !== this.nextFrame) {
      this.stats.skipped++;
      this.stats.lastSkip = { quantum: this.stats.quanta, frames: currentFrame - this.nextFrame };
    }
    this.nextFrame = currentFrame + n;
    let r;
    while ((r = m._web_run_due(n)) !== 0) if (r === 2) this.resume();
    m._web_render(this.out, n);
    const samples = m.HEAPF32.subarray(this.out >> 2, (this.out >> 2) + n);
    for (const channel of channels) channel.set(samples);
    this.record(samples, n);
    this.frames += n;
    this.post();
    const busy = Date.now() - started;
    this.stats.quanta++;
    this.stats.busyMs += busy;
    this.stats.worstMs = Math.max(this.stats.worstMs, busy);
    // The audio device takes the quanta a buffer at a time, some 10 ms
    // (four quanta at 48 kHz): the output drops out when the quanta of
    // a buffer take longer than the buffer lasts. Counted over every four
    // quanta in a row (the clock here counts whole milliseconds).
    this.recent.push(busy);
    if (this.recent.length > bufferQuanta) this.recent.shift();
    const window = this.recent.reduce((sum, ms) => sum + ms, 0);
    if (this.recent.length === bufferQuanta && window * sampleRate >= bufferQuanta * n * 1000) this.stats.late++;
    return true;
  }

  // Each run's samples, from its first to where the sound is at rest, for
  // the page's checks.
  record(samples, n) {
    const m = this.m;
    const runs = m._web_runs();
    if (runs !== this.runsSeen) {
      this.runsSeen = runs;
      if (this.capturing) {
        this.capture = [];
        this.captureFrom = Math.max(0, m._web_run_start() - this.frames);
      }
    }
    if (!this.capture) return;
    this.capture.push(Float32Array.from(samples.subarray(this.captureFrom)));
    this.captureFrom = 0;
    if (m._web_resting()) {
      const total = this.capture.reduce((sum, part) => sum + part.length, 0);
      const all = new Float32Array(total);
      let at = 0;
      for (const part of this.capture) { all.set(part, at); at += part.length; }
      this.capture = null;
      this.port.postMessage({ type: 'run', samples: all }, [all.buffer]);
    }
  }
}

registerProcessor('blorft', BlorftProcessor);
