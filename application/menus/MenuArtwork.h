#pragma once
// The menus' own artwork, drawn in code: the kind icons of tracks and files ("audio_Template", "video_Template",
// "subtitle_Template"), the subtitle display and speech markers, the engines' marks ("ffmpeg", "quickTime") and the
// blank "empty" image that keeps file lines aligned.
namespace tavren {

// Registers the images under their names (once per process).
void registerMenuArtwork();

}  // namespace tavren
