// Plays an HLS presentation with a subtitle rendition through hls.js in Debian's headless Chromium, to its end, and
// prints as one JSON line the subtitle tracks hls.js lists and every cue it gave the video element (start, end and
// the text as displayed, character references decoded).
// usage: node subtitles.mjs MODULES_DIR MASTER_URL
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const [modules, master] = process.argv.slice(2);
if (!modules || !master) {
  console.error('usage: node subtitles.mjs MODULES_DIR MASTER_URL');
  process.exit(2);
}
const require = createRequire(path.join(modules, 'node_modules', 'index.js'));
const puppeteer = require('puppeteer-core');
const hlsSource = readFileSync(path.join(modules, 'node_modules', 'hls.js', 'dist', 'hls.min.js'), 'utf8');
const pageURL = new URL('subtitles.html', master).href;
const page = `<!doctype html><html><head><meta charset="utf-8"><title>hls.js subtitles</title></head><body>
<video id="v" muted playsinline width="320" height="180"></video>
<script src="hls.min.js"></script>
<script>
window.report = { errors: [], stalls: [], subtitleTracks: [], subtitleFragments: [] };
const video = document.getElementById('v');
video.muted = true;
const hls = new Hls({ enableWorker: true, lowLatencyMode: false, subtitleDisplay: true, renderTextTracksNatively: true });
// A stall that hls.js reports without giving up is the player waiting for data or for a decoder a busy machine
// makes late; it plays on by itself, and what the test checks (the steps, the end, the cues) still has to happen.
// Such stalls are listed apart from the errors.
const stallDetails = [Hls.ErrorDetails.BUFFER_STALLED_ERROR, Hls.ErrorDetails.BUFFER_NUDGE_ON_STALL];
hls.on(Hls.Events.ERROR, (_, d) => {
  const text = d.type + '/' + d.details + (d.fatal ? '/fatal' : '');
  (!d.fatal && stallDetails.includes(d.details) ? report.stalls : report.errors).push(text);
});
hls.on(Hls.Events.SUBTITLE_TRACKS_UPDATED, (_, d) => {
  report.subtitleTracks = d.subtitleTracks.map(t => ({ name: t.name, lang: t.lang || null }));
  if (d.subtitleTracks.length) hls.subtitleTrack = 0;
});
hls.on(Hls.Events.SUBTITLE_FRAG_PROCESSED, (_, d) => report.subtitleFragments.push(d.frag.sn + (d.success ? '' : '!')));
video.addEventListener('error', () => report.errors.push('video/' + (video.error && video.error.code)));
window.cues = () => {
  const out = [];
  for (const track of video.textTracks) {
    if (!track.cues) continue;
    for (const cue of track.cues) {
      const box = document.createElement('div');
      box.appendChild(cue.getCueAsHTML());
      out.push({ start: cue.startTime, end: cue.endTime, text: box.textContent });
    }
  }
  return out.sort((a, b) => a.start - b.start);
};
hls.loadSource(${JSON.stringify(master)});
hls.attachMedia(video);
video.play().catch(e => report.errors.push('play/' + e.name));
</script></body></html>`;

const profile = mkdtempSync(path.join(tmpdir(), 'tavren-hlsjs-'));
const result = { ok: false };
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
  const waitFor = (expression, ms, what) =>
    Promise.race([tab.waitForFunction(expression, { polling: 100, timeout: 0 }), deadline(ms, what)]);
  await waitFor('document.getElementById("v").ended', 90000, 'the end');
  // The last subtitle fragments may land just after the end.
  await new Promise(resolve => setTimeout(resolve, 1000));
  result.cues = await tab.evaluate('window.cues()');
  result.ok = true;
} catch (e) {
  result.failure = String(e && e.message || e);
} finally {
  try {
    if (browser) {
      const [tab] = (await browser.pages()).slice(-1);
      if (tab) {
        const report = await tab.evaluate('window.report').catch(() => null);
        if (report) Object.assign(result, report);
        if (!result.cues) result.cues = await tab.evaluate('window.cues && window.cues()').catch(() => null);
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
