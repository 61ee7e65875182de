// What the hls.js drivers share: their command line, the page that plays a presentation through hls.js into a video
// element, and Debian's headless Chromium (through puppeteer-core) showing that page. The page is answered by the
// browser itself at the presentation's origin (the server sends no CORS headers and serves media only), and so is
// hls.js; every other request goes to the server.
import { createRequire } from 'node:module';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

// MODULES_DIR and MASTER_URL from the command line; without them, the usage and exit status 2.
export function driverArguments(script) {
  const [modules, master] = process.argv.slice(2);
  if (!modules || !master) {
    console.error(`usage: node ${script} MODULES_DIR MASTER_URL`);
    process.exit(2);
  }
  return { modules, master };
}

// The page: a muted 320×180 video element "v" that hls.js (`config` added to its own settings) plays the presentation
// into, and `window.report`: `report`'s fields, every error hls.js or the video element reports, and apart from them
// the stalls hls.js recovers from. `script` is the driver's own part (hls, video and report are in scope there); the
// presentation is loaded and played after it.
export function hlsPage({ title, master, report, config = {}, script = '' }) {
  return `<!doctype html><html><head><meta charset="utf-8"><title>${title}</title></head><body>
<video id="v" muted playsinline width="320" height="180"></video>
<script src="hls.min.js"></script>
<script>
window.report = Object.assign({ errors: [], stalls: [] }, ${JSON.stringify(report)});
const video = document.getElementById('v');
video.muted = true;
const hls = new Hls(Object.assign({ enableWorker: true, lowLatencyMode: false }, ${JSON.stringify(config)}));
// A stall that hls.js reports without giving up is the player waiting for data or for a decoder a busy machine
// makes late; it plays on by itself, and what the test checks (the steps, the end, the cues) still has to happen.
// Such stalls are listed apart from the errors.
const stallDetails = [Hls.ErrorDetails.BUFFER_STALLED_ERROR, Hls.ErrorDetails.BUFFER_NUDGE_ON_STALL];
hls.on(Hls.Events.ERROR, (_, d) => {
  const text = d.type + '/' + d.details + (d.fatal ? '/fatal' : '');
  (!d.fatal && stallDetails.includes(d.details) ? report.stalls : report.errors).push(text);
});
video.addEventListener('error', () => report.errors.push('video/' + (video.error && video.error.code)));
${script}
hls.loadSource(${JSON.stringify(master)});
hls.attachMedia(video);
video.play().catch(e => report.errors.push('play/' + e.name));
</script></body></html>`;
}

// Shows `page` at `pageName` beside the presentation in a fresh headless Chromium and runs `drive({ tab, waitFor })`
// (waitFor(expression, ms, what) waits for a page expression to hold, failing with "timed out: what" after ms); the
// result is ok when drive ends without failing. Then, also after a failure, `collect(tab, report)` adds what the
// page's report holds to the result (report is null when the page has none). Prints `result` as one JSON line and
// exits 0 when it is ok, 1 otherwise.
export async function runPage({ modules, master, pageName, page, result, drive, collect }) {
  const require = createRequire(path.join(modules, 'node_modules', 'index.js'));
  const puppeteer = require('puppeteer-core');
  const hlsSource = readFileSync(path.join(modules, 'node_modules', 'hls.js', 'dist', 'hls.min.js'), 'utf8');
  const pageURL = new URL(pageName, master).href;
  const profile = mkdtempSync(path.join(tmpdir(), 'tavren-hlsjs-'));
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
    await drive({ tab, waitFor });
    result.ok = true;
  } catch (e) {
    result.failure = String(e && e.message || e);
  } finally {
    try {
      if (browser) {
        const [tab] = (await browser.pages()).slice(-1);
        if (tab) await collect(tab, await tab.evaluate('window.report').catch(() => null));
        await browser.close();
      }
    } catch (e) {
      result.closeFailure = String(e);
    }
    rmSync(profile, { recursive: true, force: true });
  }
  console.log(JSON.stringify(result));
  process.exit(result.ok ? 0 : 1);
}
