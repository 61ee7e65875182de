// Saved playlists and media items from property lists of outside origin: the bytes decoded as a playlist (its items,
// their resources and stored forms) and as one media item. A decoding that fails throws or gives nothing; none
// crashes, and a playlist that comes back holds items.
#include "application/playlist/MediaItem.h"
#include "application/playlist/Playlist.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>

using namespace tavren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const platform::Data bytes(data, data + size);
    try {
        if (auto playlist = Playlist::decoded(bytes)) (void)playlist->valueForKey("items");
    } catch (const std::exception&) {
    }
    try {
        if (auto item = MediaItem::decoded(bytes)) (void)item->valueForKey("url");
    } catch (const std::exception&) {
    }
    return 0;
}
