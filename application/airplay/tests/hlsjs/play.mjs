// Plays an HLS presentation with hls.js in Debian's headless Chromium and prints what happened as one JSON line.
// usage: node play.mjs MODULES_DIR MASTER_URL
// The page is answered by the browser itself at the presentation's origin (the server sends no CORS headers and
// serves media only); every other request goes to the server. The page plays from the start, seeks to 40 s, plays
// on, then seeks near the end and plays to it. Any hls.js error event is recorded.
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [modules, master] = process.argv.slice(2);
if (!modules || !master) {
  console.error('usage: node play.mjs MODULES_DIR MASTER_URL');
  process.exit(2);
}
const require = createRequire(path.join(modules, 'node_modules', 'index.js'));
const puppeteer = require('puppeteer-core');
const hlsSource = readFileSync(path.join(modules, 'node_modules', 'hls.js', 'dist', 'hls.min.js'), 'utf8');
const pageURL = new URL('player.html', master).href;
const page = `<!doctype html><html><head><meta charset="utf-8"><title>hls.js</title></head><body>
<video id="v" muted playsinline width="320" height="180"></video>
<script src="hls.min.js"></script>
<script>
window.report = { errors: [], stalls: [], fragments: [], levels: 0, firstTime: null };
const video = document.getElementById('v');
video.muted = true;
const hls = new Hls({ enableWorker: true, lowLatencyMode: false });
// A stall that hls.js reports without giving up is the player waiting for data or for a decoder a busy machine
// makes late; it plays on by itself, and what the test checks (the steps, the end, the cues) still has to happen.
// Such stalls are listed apart from the errors.
const stallDetails = [Hls.ErrorDetails.BUFFER_STALLED_ERROR, Hls.ErrorDetails.BUFFER_NUDGE_ON_STALL];
hls.on(Hls.Events.ERROR, (_, d) => {
  const text = d.type + '/' + d.details + (d.fatal ? '/fatal' : '');
  (!d.fatal && stallDetails.includes(d.details) ? report.stalls : report.errors).push(text);
});
hls.on(Hls.Events.MANIFEST_PARSED, (_, d) => { report.levels = d.levels.length; });
hls.on(Hls.Events.FRAG_LOADED, (_, d) => report.fragments.push(d.frag.type + ':' + d.frag.sn));
video.addEventListener('error', () => report.errors.push('video/' + (video.error && video.error.code)));
video.addEventListener('playing', () => { if (report.firstTime === null) report.firstTime = video.currentTime; });
hls.loadSource(${JSON.stringify(master)});
hls.attachMedia(video);
video.play().catch(e => report.errors.push('play/' + e.name));
</script></body></html>`;

const profile = mkdtempSync(path.join(tmpdir(), 'tavren-hlsjs-'));
const result = { ok: false, steps: [] };
let browser;
const deadline = (ms, what) => new Promise((_, reject) => setTimeout(() => reject(new Error('timed out: ' + what)), ms));
try {
  browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    pipe: true,
    userDataDir: profile,
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--disable-default-apps', '--mute-audio',
           '--autoplay-policy=no-user-gesture-required', '--proxy-server=direct://', '--proxy-bypass-list=*'],
  });
  const tab = await browser.newPage();
  await tab.setRequestInterception(true);
  tab.on('request', request => {
    const url = request.url();
    if (url === pageURL) return request.respond({ status: 200, contentType: 'text/html; charset=utf-8', body: page });
    if (url === new URL('hls.min.js', master).href)
      return request.respond({ status: 200, contentType: 'text/javascript', body: hlsSource });
    return request.continue();
  });
  await tab.goto(pageURL);
  const video = async expression => tab.evaluate(expression);
  const waitFor = (expression, ms, what) =>
    Promise.race([tab.waitForFunction(expression, { polling: 100, timeout: 0 }), deadline(ms, what)]);

  await waitFor('document.getElementById("v").currentTime >= 2', 60000, 'playing from the start');
  result.firstTime = await video('report.firstTime');
  result.duration = await video('document.getElementById("v").duration');
  result.steps.push('played');
  await video('document.getElementById("v").currentTime = 40');
  await waitFor('!document.getElementById("v").seeking && document.getElementById("v").currentTime >= 40', 60000, 'the seek to 40 s');
  result.afterSeek = await video('document.getElementById("v").currentTime');
  await waitFor('document.getElementById("v").currentTime >= 42.5', 60000, 'playing on after the seek');
  result.steps.push('seeked');
  await video('document.getElementById("v").currentTime = document.getElementById("v").duration - 3');
  await waitFor('document.getElementById("v").ended', 60000, 'the end');
  result.endTime = await video('document.getElementById("v").currentTime');
  result.steps.push('ended');
  result.ok = true;
} catch (e) {
  result.failure = String(e && e.message || e);
} finally {
  try {
    if (browser) {
      const [tab] = (await browser.pages()).slice(-1);
      if (tab) {
        const report = await tab.evaluate('window.report').catch(() => null);
        if (report) Object.assign(result, { errors: report.errors, stalls: report.stalls, fragments: report.fragments, levels: report.levels });
      }
      await browser.close();
    }
  } catch (e) {
    result.closeFailure = String(e);
  }
  rmSync(profile, { recursive: true, force: true });
}
console.log(JSON.stringify(result));
process.exit(result.ok ? 0 : 1);
