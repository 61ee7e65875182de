#include "platform/appkit/TrackingArea.h"

#include "platform/appkit/Responder.h"

namespace platform {

TrackingArea::TrackingArea(Rect rect, unsigned options, const std::shared_ptr<Responder>& owner,
                           std::shared_ptr<Object> userInfo)
    : rect_(rect), options_(options), owner_(owner), userInfo_(std::move(userInfo)) {}

}  // namespace platform
