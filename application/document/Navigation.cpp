// Chapter and bookmark navigation of a document, and its bookmarks' announcement.
#include "application/foundation/AppKitExtensions.h"
#include "application/document/Document.h"
#include "application/document/MediaStates.h"
#include "application/foundation/Localization.h"
#include "application/media/MediaImpl.h"
#include "platform/appkit/Menu.h"

namespace tavren {

using namespace platform;

// Gives the index of the last mark in list order whose time is not after the current one. Marks at
// 0, 60 and 120 seconds with the time at 70 give 1; a time exactly on a mark selects that mark.
// The result is empty before the first mark, for an empty list and when the time isn't finite. The
// loop runs through the whole list, so it relies on the marks standing in time order.
std::optional<size_t> Document::indexAtCurrentTime(const std::vector<Chapter>& marks) const {
    double now = routedCurrentTime();
    if (marks.empty() || !std::isfinite(now)) return std::nullopt;
    std::optional<size_t> index;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (marks[i].time.seconds <= now) index = i;
    }
    return index;
}

std::vector<Chapter> Document::chapters() const {
    // No implementation means no chapters, so callers get an empty list and need no null test.
    auto impl = player_->mediaImpl();
    return impl ? impl->chapters() : std::vector<Chapter>{};
}

// Moves by one place in the list, counted from the mark the time stands in. Backward goes to the
// mark before that one, not to its start: at 70 seconds with marks at 0, 60 and 120 it seeks to 0.
// At either end it does nothing and shows no message.
void Document::seekToMark(const std::vector<Chapter>& marks, bool forward, const char* messageKey) {
    auto i = indexAtCurrentTime(marks);
    if (!i) return;
    size_t target;
    if (forward) {
        if (*i + 1 >= marks.size()) return;
        target = *i + 1;
    } else {
        // Tested before the subtraction, because the index is unsigned and 0 - 1 would wrap to a
        // huge number.
        if (*i < 1) return;
        target = *i - 1;
    }
    showStatusMessage(localized(messageKey, "MainMenu"), marks[target].name, false);
    seekClamped(marks[target].time.seconds, SeekPrecision::msec);
}

void Document::reloadBookmarks() {
    auto media = player_->media();
    std::vector<Chapter> marks;
    // The store is keyed by the address of the media's first resource, the same one the bookmarks
    // sheet is given. A media without resources, or one with no record, empties the document's
    // list.
    if (media && media->resources() && !media->resources()->empty()) {
        marks = MediaBookmarks::mediaBookmarks(media->resources()->front().url).value_or(std::vector<Chapter>{});
    }
    setBookmarks(std::move(marks));
}

void Document::seekToBookmarkTime(double seconds) {
    if (!hasMedia() || !std::isfinite(seconds)) return;
    showStatusMessage(localized("State > Seek to Bookmark"));
    seekClamped(seconds, SeekPrecision::msec);
}

// The handlers hold a plain `this`, so they must not run once the document is gone.
void Document::installNavigationActions() {
    addAction("seekToChapter:", [this](Object* sender) {
        auto item = dynamic_cast<MenuItem*>(sender);
        auto marks = chapters();
        // The tag is the chapter's index, checked against the chapters as they are now: a menu
        // item left with tag 7 does nothing when the media has 5.
        if (!hasMedia() || !item || item->tag() < 0 || static_cast<size_t>(item->tag()) >= marks.size()) return;
        const auto& c = marks[static_cast<size_t>(item->tag())];
        showStatusMessage(localized("State > Seek to Chapter"), c.name, false);
        seekClamped(c.time.seconds, SeekPrecision::msec);
    });
    addAction("seekToBackwardChapter:", [this](Object*) {
        if (hasMedia()) seekToMark(chapters(), false, "nc4-rK-BsG.title");
    });
    addAction("seekToForwardChapter:", [this](Object*) {
        if (hasMedia()) seekToMark(chapters(), true, "DtV-Wo-l7K.title");
    });
    addAction("seekToBookmark:", [this](Object* sender) {
        const auto tag = senderTag(sender);
        if (!hasMedia() || !tag || *tag < 0 || static_cast<size_t>(*tag) >= bookmarks_.size()) return;
        seekToBookmarkTime(bookmarks_[static_cast<size_t>(*tag)].time.seconds);
    });
    // The bookmarks sheet on the current window; the document's list follows the store when the sheet ends (after
    // Save only when adding, always when editing, since edits are stored at once).
    auto showBookmarks = [this](bool listOnly) {
        auto hooks = documentHooks();
        auto media = player_->media();
        auto window = currentWindow();
        if (!hooks.showBookmarksSheet || !hasMedia() || !window || !media || !media->resources() ||
            media->resources()->empty())
            return;
        const double time = listOnly ? 0 : routedCurrentTime();
        // The sheet may end after the document is gone, so its callback holds the document weakly.
        std::weak_ptr<Document> weak = weakSelf();
        hooks.showBookmarksSheet(*this, window, media->resources()->front().url, std::isfinite(time) ? time : 0, listOnly,
                                 [weak, listOnly](long code) {
                                     if (auto self = weak.lock(); self && (listOnly || code == 1)) self->reloadBookmarks();
                                 });
    };
    // Both actions keep their own copy of the lambda, as the local one ends with this method.
    addAction("addBookmark:", [showBookmarks](Object*) { showBookmarks(false); });
    addAction("editBookmarks:", [showBookmarks](Object*) { showBookmarks(true); });
    // No test for a media is needed: closeMediaResetting empties bookmarks_, and seekToMark does
    // nothing with an empty list.
    addAction("seekToBackwardBookmark:", [this](Object*) { seekToMark(bookmarks_, false, "NPJ-dn-hah.title"); });
    addAction("seekToForwardBookmark:", [this](Object*) { seekToMark(bookmarks_, true, "JNX-3l-M5m.title"); });
}

// --- Bookmarks ----------------------------------------------------------------------------------------------------

void Document::setBookmarks(std::vector<Chapter> bookmarks) {
    bookmarks_ = std::move(bookmarks);
    bookmarksDidChange();
}

// Code that writes bookmarks_ directly, as closeMediaResetting and the end of an open do, must
// call this afterwards, or the controls and the menu go on showing the old list.
void Document::bookmarksDidChange() {
    onMain([](Document& d) {
        d.updateUI(UISource::bookmarks);
        if (auto menu = documentHooks().menuNeedsUpdate) menu("playback", 0x80);
    });
}

}  // namespace tavren
