#pragma once
// The subtitles of one subtitle track, from a file or from a stream inside the media, presented to the player as a
// track back end (a Track wraps it like any audio or video track).
//
// Threads: loaders add subtitles on their own threads (the opening queue, a background pass, the engine's demux
// queue) while trackers and renderers read the list on theirs. Every field is guarded by the track's lock, and the
// list is read as an immutable snapshot: subtitles() hands out a shared, never-changing vector, made anew (once)
// after each change. Change notices (will-change and did-change of "subtitles" on the owning Track) are sent
// outside the lock, so an observer may read the track, or take other locks, without a deadlock.
#include <memory>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "application/media/TrackImpl.h"
#include "application/values/LanguageCode.h"
#include "application/subtitles/model/Subtitle.h"
#include "platform/foundation/StringEncoding.h"

namespace tavren {

class Track;

// The marker of a track's own renderer-side processor (the libass processor of ASS tracks).
class SubtitleTrackProcessor {
public:
    virtual ~SubtitleTrackProcessor() = default;
};

class SubtitleTrack final : public TrackImpl, public std::enable_shared_from_this<SubtitleTrack> {
public:
    using SubtitleList = std::vector<Subtitle>;
    using Snapshot = std::shared_ptr<const SubtitleList>;

    static std::shared_ptr<SubtitleTrack> make() { return std::shared_ptr<SubtitleTrack>(new SubtitleTrack()); }

    // TrackImpl
    MediaType mediaType() const override { return MediaType::subtitle; }
    Codec codec() const override;
    std::optional<std::string> title() const override;
    std::optional<std::string> extraInfo() const override;
    std::shared_ptr<SubtitleTrackProcessor> processor() const override;
    std::optional<std::string> languageCode() const override;
    bool isEmbedded() const override;
    bool isEnabled() const override;
    void setEnabled(bool enabled) override;
    int audioChannels() const override { return 0; }
    float audioSampleRate() const override { return 0; }
    float preferredVolume() const override { return 0; }
    bool isAttachedPicture() const override { return false; }
    std::shared_ptr<const Image> attachedPicture() const override { return nullptr; }
    Size encodedSize() const override;
    Size naturalSize() const override;
    AffineTransform preferredTransform() const override { return AffineTransform::identity(); }
    bool isInterlaced() const override { return false; }
    float fps() const override { return 0; }
    // Never null: an empty list when the track holds no subtitles.
    std::shared_ptr<const std::vector<Subtitle>> subtitles() const override;
    std::optional<uint64_t> stringEncoding() const override;
    void trackDidWrap(const std::weak_ptr<Track>& track) override;

    void setCodec(Codec codec);
    void setTitle(std::string title);
    void setExtraInfo(std::string extraInfo);
    void setProcessor(std::shared_ptr<SubtitleTrackProcessor> processor);
    std::optional<LanguageCode> language() const;
    void setLanguageCode(std::optional<LanguageCode> code);
    void setEmbedded(bool embedded);
    void setEncodedSize(Size size);
    void setNaturalSize(Size size);
    std::optional<StringEncoding> textEncoding() const;
    void setStringEncoding(std::optional<StringEncoding> encoding);
    // The Track that wraps this object (weak).
    std::shared_ptr<Track> owner() const;

    size_t subtitleCount() const;
    // Replaces the whole list (a bulk load); sends no notice. The subtitles are pointed at this track.
    void setSubtitles(SubtitleList subtitles);

    // Puts one subtitle in start order; its index, or none when it was not added (the same time range is there
    // already, or its start is not a finite number). A zero-duration placeholder with the same start gives way.
    std::optional<size_t> addSubtitle(Subtitle subtitle);
    // Adds many subtitles as addSubtitle would add them one after another (the same ones kept, in the same places),
    // with one change notice and in time proportional to the list and the batch, whatever their order.
    void addSubtitles(std::vector<Subtitle> batch);
    // 0 ≤ index ≤ count; any other index leaves the list alone and sends nothing.
    void insertSubtitle(Subtitle subtitle, long index);
    // 0 ≤ index < count.
    void replaceSubtitle(long index, Subtitle subtitle);
    void removeSubtitle(long index);
    // Ends a bulk load: drops subtitles whose start or duration is not a finite number, sorts by start (stable),
    // gives zero durations the time up to the next start (5 s for the last), drops subtitles without contents.
    void finalizeSubtitles();
    // Points every stored subtitle's track at this object.
    void attachSubtitles();
    // Sets the language from the text of the subtitles when a detector names one; leaves it otherwise.
    void detectLanguage();

    // A loader still adding subtitles in the background (the ASS event pass) marks the track while it runs; a reader
    // that needs every subtitle of the file waits for the end of that pass.
    void setLoading(bool loading);
    bool isLoading() const;
    void waitUntilLoaded() const;

    SubtitleTrack(const SubtitleTrack&) = delete;
    SubtitleTrack& operator=(const SubtitleTrack&) = delete;

private:
    SubtitleTrack() = default;

    enum class Edit { none, insert, replace };
    struct Decision {
        Edit edit = Edit::none;
        size_t index = 0;
    };
    Decision decideAdd(const Subtitle& subtitle) const;  // lock held
    void changed();                                      // lock held: the snapshot is stale
    void willChange() const;
    void didChange() const;
    template <class Check, class Apply>
    bool edit(Check&& check, Apply&& apply);

    mutable std::mutex mutex_;
    Codec codec_;
    std::string title_;
    std::string extraInfo_;
    std::shared_ptr<SubtitleTrackProcessor> processor_;
    std::optional<LanguageCode> languageCode_;
    bool isEmbedded_ = false;
    bool isEnabled_ = false;
    Size encodedSize_;
    Size naturalSize_;
    SubtitleList subtitles_;
    mutable Snapshot snapshot_;
    std::optional<StringEncoding> stringEncoding_;
    std::weak_ptr<Track> owner_;
    bool loading_ = false;
    mutable std::condition_variable loaded_;
};

}  // namespace tavren
