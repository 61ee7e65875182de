// Plays an HLS presentation with a subtitle rendition through hls.js in Debian's headless Chromium, to its end, and
// prints as one JSON line the subtitle tracks hls.js lists and every cue it gave the video element (start, end and
// the text as displayed, character references decoded).
// usage: node subtitles.mjs MODULES_DIR MASTER_URL
import { driverArguments, hlsPage, runPage } from './harness.mjs';

const { modules, master } = driverArguments('subtitles.mjs');
const page = hlsPage({
  title: 'hls.js subtitles',
  master,
  report: { subtitleTracks: [], subtitleFragments: [] },
  config: { subtitleDisplay: true, renderTextTracksNatively: true },
  script: `
hls.on(Hls.Events.SUBTITLE_TRACKS_UPDATED, (_, d) => {
  report.subtitleTracks = d.subtitleTracks.map(t => ({ name: t.name, lang: t.lang || null }));
  if (d.subtitleTracks.length) hls.subtitleTrack = 0;
});
hls.on(Hls.Events.SUBTITLE_FRAG_PROCESSED, (_, d) => report.subtitleFragments.push(d.frag.sn + (d.success ? '' : '!')));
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
};`,
});

const result = { ok: false };
await runPage({
  modules, master, pageName: 'subtitles.html', page, result,
  drive: async ({ tab, waitFor }) => {
    await waitFor('document.getElementById("v").ended', 90000, 'the end');
    // The last subtitle fragments may land just after the end.
    await new Promise(resolve => setTimeout(resolve, 1000));
    result.cues = await tab.evaluate('window.cues()');
  },
  collect: async (tab, report) => {
    if (report) Object.assign(result, report);
    if (!result.cues) result.cues = await tab.evaluate('window.cues && window.cues()').catch(() => null);
  },
});
