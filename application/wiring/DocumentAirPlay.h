#pragma once
// Each player document's AirPlay controller: made on first use over the document's player, with the document as its
// host (time, playing state, the end of the media, and the refresh of its player views for the session's phase).
// The composition root installs the document hooks that reach it: whether AirPlay is offered and live, the session's
// phase for the placard, and the route picker the player view shows.
#include <memory>

namespace tavren {

class AirPlayController;
class Document;
struct DocumentHooks;

// The document's controller; made when `create` is true and there is none. Main queue.
std::shared_ptr<AirPlayController> documentAirPlayController(Document& document, bool create);
// Whether any document's session is live (a session that is not stopping).
bool isAnyDocumentAirPlayLive();
// Sets canUseAirPlay, isAirPlayActive, airPlayCurrentTime, airPlayPhase, airPlayRoutePicker, airPlaySetPlaying, airPlaySeek and
// airPlayMediaWillClose.
void installDocumentAirPlayHooks(DocumentHooks& hooks);

}  // namespace tavren
