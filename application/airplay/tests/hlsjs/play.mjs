// Plays an HLS presentation with hls.js in Debian's headless Chromium and prints what happened as one JSON line.
// usage: node play.mjs MODULES_DIR MASTER_URL
// The page plays from the start, seeks to 40 s, plays on, then seeks near the end and plays to it. Any hls.js error
// event is recorded.
import { driverArguments, hlsPage, runPage } from './harness.mjs';

const { modules, master } = driverArguments('play.mjs');
const page = hlsPage({
  title: 'hls.js',
  master,
  report: { fragments: [], levels: 0, firstTime: null },
  script: `
hls.on(Hls.Events.MANIFEST_PARSED, (_, d) => { report.levels = d.levels.length; });
hls.on(Hls.Events.FRAG_LOADED, (_, d) => report.fragments.push(d.frag.type + ':' + d.frag.sn));
video.addEventListener('playing', () => { if (report.firstTime === null) report.firstTime = video.currentTime; });`,
});

const result = { ok: false, steps: [] };
await runPage({
  modules, master, pageName: 'player.html', page, result,
  drive: async ({ tab, waitFor }) => {
    const video = async expression => tab.evaluate(expression);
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
  },
  collect: async (tab, report) => {
    if (report) Object.assign(result, { errors: report.errors, stalls: report.stalls, fragments: report.fragments, levels: report.levels });
  },
});
