#pragma once
// Each player document's AirPlay controller: made on first use over the document's player, with the document as its
// host (time, playing state, the end of the media, and the refresh of its player views for the session's phase).
// The composition root installs the document hooks that reach it: whether AirPlay is offered and live, the session's
// phase for the placard, and the route picker the player view shows.
#include <memory>

namespace tavren {

class AirPlayController;
class Document;
class PlaybackRouter;
struct DocumentHooks;

// The document's controller; made when `create` is true and there is none. Main queue.
std::shared_ptr<AirPlayController> documentAirPlayController(Document& document, bool create);
// The document's playback router, made on first use and kept while the document lives: whether a transport command
// goes to the live session or the local player; it carries pause and the seeks to the ends. Main queue.
std::shared_ptr<PlaybackRouter> documentPlaybackRouter(Document& document);
// Whether any document's session is live (a session that is not stopping).
bool isAnyDocumentAirPlayLive();
// Sets canUseAirPlay, isAirPlayActive, airPlayCurrentTime, airPlayPhase, airPlayRoutePicker, airPlaySetPlaying, airPlaySeek,
// airPlaySeekToEdge (the last three through the document's playback router), airPlayUpdateRoutePickerAppearance and
// airPlayMediaWillClose.
void installDocumentAirPlayHooks(DocumentHooks& hooks);

}  // namespace tavren
