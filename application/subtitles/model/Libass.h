#pragma once
// ASS and SSA scripts drawn by libass, keeping their own styling, placement and animation.
//
// libass::Processor owns the libass library and track of one ASS/SSA subtitle track: made from the header of an
// embedded stream (events are then fed one packet at a time) or from a whole script file. It is the track's
// processor (SubtitleTrack::processor), shared by the track and every renderer drawn from it.
//
// libass::Renderer is the SubtitleRenderer of such tracks: it renders the frame at the playback time with libass,
// groups the images that lie close together (one picture per line of text rather than one per glyph run) and
// hands them to the overlay as shots.
//
// Threads: libass writes into a track while it renders (default play resolution, per-event layout data), so every
// processor, from a stream or from a script, has a lock. Feeding, flushing and rendering all hold it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/subtitles/model/SubtitleRenderer.h"
#include "application/subtitles/model/SubtitleTrack.h"

struct ass_library;
struct ass_track;
struct ass_renderer;

namespace tavren::libass {

// Font name → the font file's bytes.
using FontDictionary = std::map<std::string, std::string>;

// Sizes go to libass as 32-bit counts: header, font files and event texts (with their terminating zero) up to this.
inline constexpr size_t maximumByteCount = 2147483647;

class Processor final : public SubtitleTrackProcessor {
public:
    // From an embedded stream's codec private data (the script header). None when libass cannot make its library or
    // track, or when the header or a font is too large for it.
    static std::shared_ptr<Processor> makeForStream(std::string_view codecPrivate,
                                                    const std::optional<FontDictionary>& fonts = std::nullopt);
    // From a whole script. None when libass cannot make its library or read the script into a track.
    static std::shared_ptr<Processor> makeForScript(std::string_view script,
                                                    const std::optional<FontDictionary>& fonts = std::nullopt);
    ~Processor() override;

    // Adds one event (the packet's event line) with its start and duration in milliseconds. A text too large for
    // libass is dropped.
    void processChunk(std::string_view text, int64_t start, int64_t duration);
    // Hands SSA packet bytes to libass as script lines; dropped when too large.
    void processData(std::string_view data);
    // Drops every event; the header and the styles stay.
    void flushEvents();

    ass_library* library() const { return library_; }
    ass_track* track() const { return track_; }
    // Held around every use of the track (feeding, flushing, rendering). Not recursive.
    std::mutex& lock() const { return lock_; }

    // The events libass holds, as (start ms, duration ms, text) (tests and diagnostics).
    struct EventInfo {
        int64_t start = 0, duration = 0;
        std::string text;
    };
    std::vector<EventInfo> events() const;
    // PlayResX × PlayResY as libass took them.
    std::pair<int, int> playResolution() const;
    // How many fonts were handed to libass.
    size_t addedFontCount() const { return addedFonts_; }

    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

private:
    Processor() = default;
    bool addFonts(const std::optional<FontDictionary>& fonts);

    ass_library* library_ = nullptr;
    ass_track* track_ = nullptr;
    size_t addedFonts_ = 0;
    mutable std::mutex lock_;
};

class Renderer final : public SubtitleRenderer {
public:
    explicit Renderer(std::shared_ptr<Processor> processor);
    ~Renderer() override;

    std::shared_ptr<Track> track() const override;
    // Makes the libass renderer when the track's processor is this renderer's and none exists yet.
    void attachTrack(const std::shared_ptr<Track>& track) override;
    void detachTrack() override;
    Size frameSize() const override;
    // Stores the size and, while a libass renderer exists, gives libass its pixel size (points × the scale when
    // supportsHiDPI). A size that is not finite or whose pixels do not fit maximumFramePixels is only stored.
    void setFrameSize(Size size) override;
    Size screenSize() const override;
    void setScreenSize(Size size) override;
    Size screenMargin() const override;
    void setScreenMargin(Size size) override;
    double contentsScale() const override;
    void setContentsScale(double scale) override;
    SubtitleStyle subtitleStyle() const override;
    void setSubtitleStyle(const SubtitleStyle& style) override;
    bool rendersIndexedSubtitles() const override { return false; }
    // The indexes are not used: libass decides what is shown. None when the frame did not change since the previous
    // render (or the time is not finite); an empty list when nothing is shown or no libass renderer exists.
    std::optional<std::vector<SubtitleShot>> render(const IndexSet& indexes, Time time) override;

    bool supportsHiDPI() const;
    void setSupportsHiDPI(bool on);
    // The next render returns the frame's shots even when libass reports no change (the overlay lost its shots).
    void setNeedsRedraw();
    bool isReady() const;
    const std::shared_ptr<Processor>& processor() const { return processor_; }

    // The largest frame side handed to libass, in pixels.
    static constexpr int maximumFramePixels = 16384;

    // One libass image of a frame: its place and size in frame pixels (top-left origin), its 8-bit coverage rows
    // (`stride` bytes apart) and its colour (RGBA, the lowest byte the transparency: 0 opaque, 255 invisible).
    struct Piece {
        int x = 0, y = 0, w = 0, h = 0;
        int stride = 0;
        const uint8_t* bitmap = nullptr;
        uint32_t color = 0;
    };
    struct PixelRect {
        int x = 0, y = 0, w = 0, h = 0;
    };
    struct Merged {
        std::vector<size_t> indexes;  // ascending
        PixelRect rect;               // the union of its pieces, in pixels
    };
    struct RenderedImage {
        Image image;
        Rect rect;  // in frame points, origin at the top-left
    };
    // Groups pieces within 10 pixels of a group, then joins groups that overlap, until none do.
    static std::vector<Merged> groupPieces(const std::vector<PixelRect>& rects);
    // Paints each group into one premultiplied bitmap. `scale` > 1 makes the rectangles points (pixels / scale).
    static std::vector<RenderedImage> mergeImages(const std::vector<Piece>& pieces, double scale);

    // The player's "fontconfig" folder (its configuration and fonts), read in place from the resources, once per
    // process; none when the resources have none. Nothing is written into the user's folders: libass makes its
    // font configuration in memory from "fonts/fonts.conf", which takes the system's and then this folder's fonts.
    static std::optional<std::filesystem::path> fontconfigFolder();

private:
    void applyFrameSize();  // lock held

    std::shared_ptr<Processor> processor_;
    mutable std::mutex mutex_;
    ass_renderer* renderer_ = nullptr;
    std::shared_ptr<Track> track_;
    Size frameSize_;
    Size screenSize_;
    Size screenMargin_;
    double contentsScale_ = 1;
    SubtitleStyle subtitleStyle_;
    bool supportsHiDPI_ = true;
    bool needsRedraw_ = false;
};

}  // namespace tavren::libass
