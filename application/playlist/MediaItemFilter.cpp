#include "application/playlist/MediaItemFilter.h"

#include "application/playlist/MediaItem.h"
#include "platform/foundation/StringCompare.h"
#include "platform/foundation/StringEncoding.h"

using namespace platform;

namespace tavren {

MediaItemFilter::MediaItemFilter(std::string searchText) : text_(std::move(searchText)), text16_(toUtf16(text_)) {}

std::optional<MediaItemFilter> MediaItemFilter::forSearchText(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return MediaItemFilter(std::string(text));
}

bool MediaItemFilter::evaluate(const MediaItem& item) const {
    std::u16string name = toUtf16(item.url().lastPathComponent());
    return containsString(name, text16_, caseInsensitiveCompare | diacriticInsensitiveCompare);
}

}  // namespace tavren
