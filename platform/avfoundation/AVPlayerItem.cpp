// The player's item: its tracks (which of them play) and its metadata, read from the stream tags.
#include <gst/gst.h>
#include <gst/pbutils/pbutils.h>

#include <cmath>
#include <string_view>

#include "platform/avfoundation/AVPlayer.h"
#include "platform/avfoundation/AVPlayerInternal.h"

namespace platform {

namespace avplayer_detail {

AffineTransform truncatedTransform(AffineTransform t) {
    t.a = std::trunc(t.a);
    t.b = std::trunc(t.b);
    t.c = std::trunc(t.c);
    t.d = std::trunc(t.d);
    return t;
}

// The transform that shows a w×h picture upright for an image-orientation tag ("rotate-90" and so on).
AffineTransform orientationTransform(const std::string& orientation, double w, double h) {
    if (orientation == "rotate-90") {
        auto t = AffineTransform::rotation(M_PI / 2);
        t.tx = h;
        return truncatedTransform(t);
    }
    if (orientation == "rotate-180") {
        auto t = AffineTransform::rotation(M_PI);
        t.tx = w;
        t.ty = h;
        return truncatedTransform(t);
    }
    if (orientation == "rotate-270") {
        auto t = AffineTransform::rotation(3 * M_PI / 2);
        t.ty = w;
        return truncatedTransform(t);
    }
    return AffineTransform::identity();
}

std::optional<std::string> tagString(const GstTagList* tags, const char* tag) {
    if (!tags) return std::nullopt;
    gchar* value = nullptr;
    if (!gst_tag_list_get_string(tags, tag, &value) || !value) return std::nullopt;
    std::string text(value);
    g_free(value);
    return text;
}

// The first of the tags with a UTF-8 text (a text in another encoding is dropped rather than shown garbled), or "".
std::string firstTagText(const GstTagList* tags, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto text = tagString(tags, name);
            text && !text->empty() && g_utf8_validate(text->data(), gssize(text->size()), nullptr))
            return *text;
    return {};
}

// The artist, else the album artist: a tag of its own, or (as some demuxers hand Matroska's ALBUM_ARTIST on) an
// extended comment "ALBUM_ARTIST=...".
std::string artistText(const GstTagList* tags) {
    auto artist = firstTagText(tags, {GST_TAG_ARTIST, GST_TAG_ALBUM_ARTIST});
    if (!artist.empty() || !tags) return artist;
    const guint count = gst_tag_list_get_tag_size(tags, GST_TAG_EXTENDED_COMMENT);
    for (guint i = 0; i < count; ++i) {
        const gchar* comment = nullptr;
        if (!gst_tag_list_peek_string_index(tags, GST_TAG_EXTENDED_COMMENT, i, &comment) || !comment) continue;
        const std::string_view text(comment);
        constexpr std::string_view key = "ALBUM_ARTIST=";
        if (text.size() <= key.size() || g_ascii_strncasecmp(comment, key.data(), key.size()) != 0) continue;
        const std::string value(text.substr(key.size()));
        if (g_utf8_validate(value.data(), gssize(value.size()), nullptr)) return value;
    }
    return {};
}

// The compressed format an audio-codec tag names ("ac3", "eac3", "dts"), or "": the tag holds the description the
// engine's own utilities give each format's caps, so the same utilities name them here.
std::string compressedCodecOfDescription(const std::string& description) {
    static const std::vector<std::pair<std::string, std::string>> known = [] {
        std::vector<std::pair<std::string, std::string>> table;
        for (const auto& [caps, name] : {std::pair<const char*, const char*>{"audio/x-ac3", "ac3"},
                                         {"audio/x-eac3", "eac3"},
                                         {"audio/x-dts", "dts"}}) {
            GstCaps* parsed = gst_caps_from_string(caps);
            if (!parsed) continue;
            if (gchar* text = gst_pb_utils_get_codec_description(parsed)) {
                table.emplace_back(text, name);
                g_free(text);
            }
            gst_caps_unref(parsed);
        }
        return table;
    }();
    for (const auto& [text, name] : known)
        if (text == description) return name;
    return {};
}

}  // namespace avplayer_detail

void AVPlayer::receiveTags(GstMessage* message) {
    GstTagList* tags = nullptr;
    gst_message_parse_tag(message, &tags);
    if (!tags) return;
    // Only the container's own tags name the item; a stream's tags (a track's title, say) do not. Some parsers hand a
    // container's tags on as the stream's, with the container's format named among them.
    if (gst_tag_list_get_scope(tags) == GST_TAG_SCOPE_GLOBAL ||
        gst_tag_list_get_tag_size(tags, GST_TAG_CONTAINER_FORMAT) > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!globalTags_) globalTags_ = gst_tag_list_new_empty();
        // Every sink posts the same global tags: what is known already stays, what is new is added.
        gst_tag_list_insert(globalTags_, tags, GST_TAG_MERGE_KEEP);
    }
    gst_tag_list_unref(tags);
}

AVItemMetadata AVPlayer::metadata() const {
    std::lock_guard<std::mutex> lock(mutex_);
    AVItemMetadata result;
    result.title = firstTagText(globalTags_, {GST_TAG_TITLE});
    result.artist = artistText(globalTags_);
    if (result.artist.empty()) result.artist = firstAudioArtist_;
    result.album = firstTagText(globalTags_, {GST_TAG_ALBUM});
    if (result.album.empty()) result.album = firstAudioAlbum_;
    return result;
}

std::vector<AVPlayerItemTrack> AVPlayer::tracks() const { return tracks_; }

bool AVPlayer::isTrackEnabled(const AVPlayerItemTrack& track) const {
    const bool audio = track.kind == AVPlayerItemTrack::Kind::audio;
    guint flags = 0;
    gint current = -1;
    g_object_get(pipeline_, "flags", &flags, audio ? "current-audio" : "current-video", &current, nullptr);
    if (!(flags & (audio ? 0x2u : 0x1u))) return false;
    return current == track.index || (current < 0 && track.index == 0);
}

void AVPlayer::setTrackEnabled(const AVPlayerItemTrack& track, bool enabled) {
    const bool audio = track.kind == AVPlayerItemTrack::Kind::audio;
    const guint bit = audio ? 0x2u : 0x1u;
    guint flags = 0;
    g_object_get(pipeline_, "flags", &flags, nullptr);
    if (enabled) {
        g_object_set(pipeline_, audio ? "current-audio" : "current-video", gint(track.index), nullptr);
        if (!(flags & bit)) g_object_set(pipeline_, "flags", flags | bit, nullptr);
    } else if (isTrackEnabled(track)) {
        g_object_set(pipeline_, "flags", flags & ~bit, nullptr);
    }
}

}  // namespace platform
