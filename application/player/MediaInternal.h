#pragma once
// Shared by the source files of Media: the one way the resource list changes, and small helpers.
#include <algorithm>
#include <cctype>
#include <string>

#include "application/foundation/FileNameSimilarity.h"
#include "application/player/Media.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"

namespace tavren {

// Builds the next resource list from a copy of the current one and publishes it; readers keep whatever list they
// took before. Writers are serialised by resourcesLock_ (recursive: a change may nest another).
template <typename F>
auto Media::modifyResources(F&& change) {
    std::lock_guard<std::recursive_mutex> writer(resourcesLock_);
    auto next = std::make_shared<ResourceList>(*resources());
    if constexpr (std::is_void_v<decltype(change(*next))>) {
        change(*next);
        std::lock_guard<std::mutex> lock(stateMutex_);
        resources_ = std::move(next);
    } else {
        auto result = change(*next);
        std::lock_guard<std::mutex> lock(stateMutex_);
        resources_ = std::move(next);
        return result;
    }
}

namespace media_detail {

// Lower-cased as text, in any script (a VobSub pair "Ärger.idx", "ärger.sub" is named alike).
inline std::string lowered(const std::string& text) {
    return platform::toUtf8(platform::lowercased(platform::toUtf16(text)));
}

inline std::string lowerExtension(const platform::URL& url) { return lowered(url.pathExtension()); }

// The last path component without its extension, lower-cased.
inline std::string lowerBaseName(const platform::URL& url) {
    return lowered(url.deletingPathExtension().lastPathComponent());
}

inline void send(const Media::StatusHandler& handler, const Media::Status& status) {
    if (handler) handler(status);
}

inline bool isAudioFile(const platform::URL& url) {
    return mediaType(url) == MediaType::audio;
}

}  // namespace media_detail

}  // namespace tavren
