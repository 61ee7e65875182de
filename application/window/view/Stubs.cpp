// Temporary bodies while the view's parts land one by one.
#include "application/window/view/PlayerView.h"
#include "application/window/view/PlayerViewInternal.h"

namespace tavren {
using namespace platform;



void registerPlayerViewArtwork() {}
}  // namespace tavren
