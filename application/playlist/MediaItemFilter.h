#pragma once
// The playlist's filter: an item passes when the last path component of its URL contains the search text, letters
// compared without regard to case and diacritics. The text is only ever searched for as it is: it never becomes a
// pattern or a predicate format. Two filters are equal when their search texts are.
#include <optional>
#include <string>
#include <string_view>

namespace tavren {

class MediaItem;

class MediaItemFilter {
public:
    explicit MediaItemFilter(std::string searchText);
    // The filter of the playlist's search field: none for an empty text.
    static std::optional<MediaItemFilter> forSearchText(std::string_view text);

    const std::string& searchText() const { return text_; }
    bool evaluate(const MediaItem& item) const;

    friend bool operator==(const MediaItemFilter& a, const MediaItemFilter& b) { return a.text_ == b.text_; }
    friend bool operator!=(const MediaItemFilter& a, const MediaItemFilter& b) { return !(a == b); }

private:
    std::string text_;
    std::u16string text16_;
};

}  // namespace tavren
