#!/bin/bash
# Makes one 1920x1080 BGRA picture with ffmpeg, runs the filter benchmark on it, then times ffmpeg's nearest filters
# on the same picture (looped, the cost of an unfiltered run taken away) and prints both, in ms per frame.
#   run.sh BENCH_PROGRAM WORK_FOLDER [FRAMES]
set -euo pipefail
bench=$1
work=$2
frames=${3:-30}
mkdir -p "$work"
picture=$work/picture_1080p.bgra
if [ ! -s "$picture" ]; then
  ffmpeg -nostdin -loglevel error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25,format=bgra" \
    -frames:v 1 -f rawvideo -pix_fmt bgra "$picture.part"
  mv "$picture.part" "$picture"
fi

# Real time of an ffmpeg run over the looped picture through a filter graph, in seconds.
ffmpeg_seconds() {
  ffmpeg -nostdin -hide_banner -benchmark -f rawvideo -pix_fmt bgra -s 1920x1080 -stream_loop $((frames - 1)) \
    -i "$picture" -vf "$1" -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p' | tail -1
}
base=$(ffmpeg_seconds "null")
ffmpeg_ms() {
  local t
  t=$(ffmpeg_seconds "$1")
  awk -v t="$t" -v b="$base" -v n="$frames" 'BEGIN { v = (t - b) * 1000 / n; if (v < 0) v = 0; printf "%.2f", v }'
}

declare -A reference=(
  [invert]="lutrgb=r=negval:g=negval:b=negval"
  [color-controls]="eq=contrast=1.2:brightness=0.05:saturation=1.3"
  [gamma]="lutrgb=r=pow(val/255\,0.75)*255:g=pow(val/255\,0.75)*255:b=pow(val/255\,0.75)*255"
  [blur-r10]="gblur=sigma=10"
)
printf '%-16s %12s   %-12s %s\n' "filter" "tavren ms" "ffmpeg ms" "ffmpeg filter"
# Our figures first, then ffmpeg's one by one: the two never run at the same time.
ours=$("$bench" "$picture" 1920 1080 "$frames")
while read -r name ms; do
  printf '%-16s %12s   %-12s %s\n' "$name" "$ms" "$(ffmpeg_ms "${reference[$name]}")" "${reference[$name]}"
done <<< "$ours"
