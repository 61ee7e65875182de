#include "application/player/MediaBackEnds.h"

#include <map>
#include <mutex>

#include "application/engine/input/FFFormatContext.h"
#include "application/engine/input/FFMedia.h"
#include "application/engine/qtplayer/QTMedia.h"
#include "application/values/OmbrelError.h"

namespace tavren {

namespace {

// The table and its lock live as long as the process: an open still running on a worker when the process exits may
// read them while static objects are being destroyed.
std::mutex& openersMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}

std::map<ImplType, MediaBackEnds::Opener> builtInOpeners() {
    return {{ImplType::ff, [](const platform::URL& url, const MediaOptions* options) -> std::shared_ptr<MediaImpl> {
                 return FFMedia::make(url, options ? *options : MediaOptions{});
             }},
            {ImplType::qt, [](const platform::URL& url, const MediaOptions* options) -> std::shared_ptr<MediaImpl> {
                 // The same wait on a silent server (or pipe) as the FFmpeg back end's: to connect, then to read.
                 return QTMedia::make(url, options, nullptr,
                                      FFNetworkTimeouts::connect() + FFNetworkTimeouts::io());
             }}};
}

std::map<ImplType, MediaBackEnds::Opener>& openers() {
    static auto* table = new std::map<ImplType, MediaBackEnds::Opener>(builtInOpeners());
    return *table;
}

MediaBackEnds::Opener opener(ImplType type) {
    std::lock_guard<std::mutex> lock(openersMutex());
    auto it = openers().find(type);
    return it == openers().end() ? nullptr : it->second;
}

}  // namespace

bool MediaBackEnds::isAvailable(ImplType type) { return opener(type) != nullptr; }

std::shared_ptr<MediaImpl> MediaBackEnds::open(ImplType type, const platform::URL& url, const MediaOptions* options) {
    auto open = opener(type);
    if (!open) throw OmbrelError(OmbrelError::mediaInitFailed);
    auto media = open(url, options);
    if (!media) throw OmbrelError(OmbrelError::mediaInitFailed);
    return media;
}

void MediaBackEnds::setOpener(ImplType type, Opener open) {
    std::lock_guard<std::mutex> lock(openersMutex());
    if (open) openers()[type] = std::move(open);
    else openers().erase(type);
}

void MediaBackEnds::reset() {
    std::lock_guard<std::mutex> lock(openersMutex());
    openers() = builtInOpeners();
}

}  // namespace tavren
