#pragma once
// The player view's picture as a layer tree. PlayerLayer owns one root layer and, under it, five parts: the audio and
// video parts (the shown video track's sample-buffer or artwork layer with its geometry: aspect ratio, rotation,
// layout type, zoom, video equaliser), the subtitle part (one overlay per subtitle track, in a fixed container inside
// the video layer and an unfixed one over the whole root), the user part (overlays the application makes), and the
// letter box that reserves room for subtitle lines above or below the video. A background layer supplied by the view
// sits at the bottom. It is the Player's outlet for the tracks it shows.
//
// The subtitle overlays themselves (drawing subtitles through a subtitle renderer, the letter box's line measuring)
// belong to the subtitle work, which plugs them in here: PlayerLayer::SubtitleOSD is what the tree asks of an
// overlay, Subtitle::setOverlayFactory makes one for a track, and LetterBox::setLineMeasurer measures lines.
//
// Main thread only, except that the renderers read a video part's display layer (and keep its format description)
// from their own threads, under the part's lock.
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/foundation/SubtitleOSDLocation.h"
#include "application/foundation/SubtitleStyle.h"
#include "application/media/PlayerOutlet.h"
#include "application/media/Track.h"
#include "application/media/VideoEQ.h"
#include "application/values/LayerTypes.h"
#include "platform/avfoundation/SampleBufferDisplay.h"
#include "platform/coremedia/CMFormatDescription.h"
#include "platform/foundation/Observable.h"
#include "platform/quartzcore/Layer.h"

namespace tavren {

using platform::AffineTransform;
using platform::Point;
using platform::Rect;
using platform::Size;

// The base of every object that drives one layer: the layer is made with the object and kept for its whole life.
class VirtualLayer : public platform::Observable {
public:
    VirtualLayer() : layer_(platform::Layer::make()) {}
    const platform::LayerPtr& layer() const { return layer_; }

protected:
    const platform::LayerPtr layer_;
};

class PlayerLayer : public VirtualLayer,
                    public PlayerOutlet,
                    public platform::LayerDelegate {
public:
    using OSDType = tavren::OSDType;

    // ---- overlays (filled by the subtitle work) ----------------------------------------------------------------

    // What the tree asks of a subtitle or user overlay.
    class SubtitleOSD {
    public:
        virtual ~SubtitleOSD() = default;
        virtual std::shared_ptr<Track> track() const = 0;
        virtual std::set<int> indexes() const = 0;
        virtual void setIndexes(const std::set<int>& indexes) = 0;
        // Renders the current subtitles for a time.
        virtual void render(double time) = 0;
        // Re-renders, with a new geometry when asked.
        virtual void setNeedsRender(bool updateGeometry) = 0;
        // Whether the renderer's picture depends only on which subtitles are current.
        virtual bool rendererIsStatic() const = 0;
        // Copied into both of its subtitle layers.
        virtual void setOSDType(OSDType type) = 0;
        virtual void setOSDDepth(double depth) = 0;
        virtual double contentsScale() const = 0;
        // A change rescales its subtitle layers and re-renders.
        virtual void setContentsScale(double scale) = 0;
        virtual std::optional<SubtitleStyle> subtitleStyle() const = 0;
        virtual SubtitleOSDLocation location() const = 0;
        // Places its subtitle layers in the containers (the edge carries the stacking between overlays).
        virtual void layout(double& edge) {}
        // Bitmap and script tracks ("vobsub", "pgs", "ass") place their own shots: they are filed in neither list
        // and serve no letter box.
        bool placesItsOwnShots() const;
        // A disabled overlay draws nothing (its layers are emptied at its next render).
        virtual bool isEnabled() const { return true; }
        virtual void setEnabled(bool) {}
        // Horizontal and vertical margin, in percent of the screen's width and height.
        virtual void setMargin(Size) {}
        // Whether a libass renderer of the overlay draws at the full backing scale (applied at its next render).
        virtual bool supportsLibassHiDPI() const { return true; }
        virtual void setSupportsLibassHiDPI(bool) {}
    };
    using SubtitleOSDPtr = std::shared_ptr<SubtitleOSD>;

    // ---- the parts ---------------------------------------------------------------------------------------------

    class LetterBox;

    class Video : public platform::Observable, public platform::LayerDelegate {
    public:
        using LayoutType = VideoLayoutType;

        std::shared_ptr<PlayerLayer> playerLayer() const { return playerLayer_.lock(); }
        std::shared_ptr<Track> track() const;
        std::shared_ptr<platform::AVSampleBufferDisplayLayer> sampleBufferDisplayLayer() const;
        platform::LayerPtr artworkLayer() const;
        // The display or the artwork layer, whichever exists.
        platform::LayerPtr videoLayer() const;
        // Kept by the display-link renderer for the pictures of this layer.
        platform::CMFormatDescriptionRef videoFormatDesc() const;
        void setVideoFormatDesc(platform::CMFormatDescriptionRef description);

        double aspectRatio() const { return aspectRatio_; }
        void setAspectRatio(double ratio);
        AffineTransform transform() const { return transform_; }
        void setTransform(const AffineTransform& transform);
        LayoutType layoutType() const { return layoutType_; }
        void setLayoutType(LayoutType type);
        double zoomRatio() const { return zoomRatio_; }
        void setZoomRatio(double ratio);
        Point zoomCenter() const { return zoomCenter_; }
        void setZoomCenter(Point center);
        const std::optional<VideoEQ>& videoEQ() const { return videoEQ_; }
        void setVideoEQ(std::optional<VideoEQ> eq);

        void addTrack(const std::shared_ptr<Track>& track);
        void removeTrack();
        Size displaySize() const;
        bool isZoomedBeyondBounds() const;
        Rect visibleRect() const;
        void layout();

        // LayerDelegate: only transform changes animate.
        std::optional<platform::LayerAction> actionForLayer(const platform::Layer& layer,
                                                            const std::string& key) override;
        std::any valueForKey(const std::string& key) const override;

    private:
        friend class PlayerLayer;
        void markRootForLayout() const;
        Rect visibleRectFor(Point center) const;
        Size rootSize() const;

        std::weak_ptr<PlayerLayer> playerLayer_;
        mutable std::mutex mutex_;  // track, layers and description: the renderers read them
        std::shared_ptr<Track> track_;
        std::shared_ptr<platform::AVSampleBufferDisplayLayer> sampleBufferDisplayLayer_;
        platform::LayerPtr artworkLayer_;
        platform::CMFormatDescriptionRef videoFormatDesc_;
        double aspectRatio_ = 0;
        AffineTransform transform_;
        LayoutType layoutType_ = LayoutType::aspectFit;
        double zoomRatio_ = 1;
        Point zoomCenter_;
        std::optional<VideoEQ> videoEQ_;
    };

    class Audio : public platform::Observable, public platform::LayerDelegate {
    public:
        std::shared_ptr<PlayerLayer> playerLayer() const { return playerLayer_.lock(); }
        const std::vector<std::shared_ptr<Track>>& tracks() const { return tracks_; }
        const platform::LayerPtr& layer() const { return layer_; }
        void addTrack(const std::shared_ptr<Track>& track);
        void removeTrack(const std::shared_ptr<Track>& track);
        std::optional<platform::LayerAction> actionForLayer(const platform::Layer& layer,
                                                            const std::string& key) override {
            return platform::LayerAction::nullAction;
        }

    private:
        friend class PlayerLayer;
        std::weak_ptr<PlayerLayer> playerLayer_;
        std::vector<std::shared_ptr<Track>> tracks_;
        platform::LayerPtr layer_;
    };

    // Observable under "isHidden" (announced when hiding or showing changes it).
    class Subtitle : public platform::Observable, public platform::LayerDelegate {
    public:
        std::any valueForKey(const std::string& key) const override;
        using OverlayFactory = std::function<SubtitleOSDPtr(PlayerLayer& playerLayer, const std::shared_ptr<Track>&)>;

        std::shared_ptr<PlayerLayer> playerLayer() const { return playerLayer_.lock(); }
        const platform::LayerPtr& fixedContainer() const { return fixedContainer_; }
        const platform::LayerPtr& unfixedContainer() const { return unfixedContainer_; }
        // Track overlays in the order they were added.
        const std::vector<std::pair<std::shared_ptr<Track>, SubtitleOSDPtr>>& trackOSDs() const { return trackOSDs_; }
        SubtitleOSDPtr trackOSD(const std::shared_ptr<Track>& track) const;
        const std::vector<SubtitleOSDPtr>& upperOSDs() const { return upperOSDs_; }
        const std::vector<SubtitleOSDPtr>& lowerOSDs() const { return lowerOSDs_; }
        // The latest subtitle time handed in by the player (not a number until the first, and again once the last
        // track overlay goes). Read by the overlays' render queues, hence atomic.
        double time() const { return time_.load(); }
        void setTime(double time) { time_.store(time); }

        // Who makes the overlay of a subtitle track; without one, subtitle tracks show nothing.
        void setOverlayFactory(OverlayFactory factory) { factory_ = std::move(factory); }
        // The margin (percent of the screen) each new track overlay starts with.
        Size margin() const { return margin_; }
        void setMargin(Size margin) { margin_ = margin; }
        bool hasOverlayFactory() const { return bool(factory_); }
        // Whether libass draws at the full backing scale: new track overlays take it, and a change reaches every
        // track overlay, each drawing again.
        bool supportsLibassHiDPI() const { return supportsLibassHiDPI_; }
        void setSupportsLibassHiDPI(bool on);
        void addTrack(const std::shared_ptr<Track>& track);
        void removeTrack(const std::shared_ptr<Track>& track);
        // Sorts the overlays into the upper and lower lists by their vertical location.
        void updateLists();
        void layout();
        // Hides or shows both containers; the overlays are disabled while hidden, and each one that becomes
        // enabled renders again.
        bool isHidden() const { return unfixedContainer_->isHidden(); }
        void setIsHidden(bool hidden);
        // Hiding and showing the containers fades while the player layer fades overlays and no live resize runs.
        std::optional<platform::LayerAction> actionForLayer(const platform::Layer& layer,
                                                            const std::string& key) override;

    private:
        friend class PlayerLayer;
        void setUpContainers(const std::shared_ptr<Subtitle>& self, const platform::LayerPtr& root);

        std::weak_ptr<PlayerLayer> playerLayer_;
        platform::LayerPtr fixedContainer_ = platform::Layer::make();
        platform::LayerPtr unfixedContainer_ = platform::Layer::make();
        std::vector<std::pair<std::shared_ptr<Track>, SubtitleOSDPtr>> trackOSDs_;
        std::vector<SubtitleOSDPtr> upperOSDs_, lowerOSDs_;
        std::atomic<double> time_{std::numeric_limits<double>::quiet_NaN()};
        OverlayFactory factory_;
        Size margin_{1.0, 5.0};
        bool supportsLibassHiDPI_ = true;
    };

    class User : public platform::LayerDelegate {
    public:
        std::shared_ptr<PlayerLayer> playerLayer() const { return playerLayer_.lock(); }
        const platform::LayerPtr& container() const { return container_; }
        const std::vector<SubtitleOSDPtr>& osds() const { return osds_; }
        // False when the overlay is already there.
        bool addOSD(const SubtitleOSDPtr& osd);
        void removeOSD(const SubtitleOSDPtr& osd);
        void layout();
        bool isHidden() const { return container_->isHidden(); }
        void setIsHidden(bool hidden);
        std::optional<platform::LayerAction> actionForLayer(const platform::Layer& layer,
                                                            const std::string& key) override;

    private:
        friend class PlayerLayer;
        std::weak_ptr<PlayerLayer> playerLayer_;
        platform::LayerPtr container_ = platform::Layer::make();
        std::vector<SubtitleOSDPtr> osds_;
    };

    class LetterBox : public std::enable_shared_from_this<LetterBox> {
    public:
        ~LetterBox();
        // Interpolation during an animated resize: for a root height H the height is H × (sr + (H − sh) / base ×
        // (er − sr)).
        struct LiveResize {
            double sr = 0, er = 0, base = 0, sh = 0;
            double heightFor(double rootHeight) const;
        };
        // Lays out |n| lines of the served track's tallest line in the style for a screen size; the rectangles of
        // the lines, top-down. None: nothing to measure (the natural band is used).
        using LineMeasurer = std::function<std::optional<std::vector<Rect>>(
            const std::shared_ptr<Track>& track, const SubtitleStyle& style, int lineCount, Size screenSize)>;

        std::shared_ptr<PlayerLayer> playerLayer() const { return playerLayer_.lock(); }
        std::shared_ptr<Track> track() const { return track_.lock(); }
        void setTrack(const std::shared_ptr<Track>& track);
        const std::optional<SubtitleStyle>& subtitleStyle() const { return subtitleStyle_; }
        void setSubtitleStyle(std::optional<SubtitleStyle> style);
        double height() const { return height_; }
        Size videoSize() const { return videoSize_; }
        Size screenSize() const { return screenSize_; }
        int lineCount() const { return lineCount_; }
        const std::optional<LiveResize>& liveResize() const { return liveResize_; }
        void setLiveResize(std::optional<LiveResize> resize) { liveResize_ = resize; }
        void setLineMeasurer(LineMeasurer measurer) { measurer_ = std::move(measurer); }

        void update(int lineCount, Size videoSize, Size screenSize);
        // The served track's subtitles changed (on the main thread): the next layout measures again.
        void trackSubtitlesDidChange();
        double leadingLinesHeight(const std::vector<Rect>& lineRects, double scale) const;
        double trailingLinesHeight(const std::vector<Rect>& lineRects, double scale) const;
        void prepareLiveResize(double width, double height);

    private:
        friend class PlayerLayer;
        enum Update : uint32_t { recompute = 1, retest = 2 };
        std::weak_ptr<PlayerLayer> playerLayer_;
        std::weak_ptr<Track> track_;
        std::optional<SubtitleStyle> subtitleStyle_;
        double height_ = 0;
        Size videoSize_;
        Size screenSize_;
        int lineCount_ = 0;
        std::optional<LiveResize> liveResize_;
        uint32_t updateMask_ = 0;
        LineMeasurer measurer_;
        std::weak_ptr<Track> observedTrack_;
    };

    // ---- the player layer --------------------------------------------------------------------------------------

    static std::shared_ptr<PlayerLayer> make();
    ~PlayerLayer() override;

    const std::shared_ptr<Audio>& audio() const { return audio_; }
    const std::shared_ptr<Video>& video() const { return video_; }
    const std::shared_ptr<Subtitle>& subtitle() const { return subtitle_; }
    const std::shared_ptr<User>& user() const { return user_; }
    const std::shared_ptr<LetterBox>& letterBox() const { return letterBox_; }

    OSDType osdType() const { return osdType_; }
    void setOsdType(OSDType type);
    double osdDepth() const { return osdDepth_; }
    void setOsdDepth(double depth);
    bool fadesInOutOSDs() const { return fadesInOutOSDs_; }
    void setFadesInOutOSDs(bool on) { fadesInOutOSDs_ = on; }
    bool drawsOSDsInLiveResize() const { return drawsOSDsInLiveResize_; }
    void setDrawsOSDsInLiveResize(bool on) { drawsOSDsInLiveResize_ = on; }
    int letterBoxLineCount() const { return letterBoxLineCount_; }
    // Lines of the letter box: 0 to 3 below the picture, -1 to -3 above it (the menu's range); a stored value
    // outside it is held at its nearest end.
    void setLetterBoxLineCount(int64_t count);
    static int clampedLetterBoxLineCount(int64_t count);
    const platform::LayerPtr& backgroundLayer() const { return backgroundLayer_; }
    void setBackgroundLayer(const platform::LayerPtr& layer);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on) { drawsBackground_ = on; }

    void addTrack(const std::shared_ptr<Track>& track);
    void updateOSDs();
    void updateContentsScale();
    void updateBackgroundVisibility();
    void setBackgroundHidden(bool hidden);
    void prepareForResize(Size size);
    void updateLetterBox();
    // Lays the tree out now (what the root's layout pass does).
    void layout();
    // An overlay replaced what it shows (its shots): whoever draws the tree is asked to draw it again, since a still
    // picture brings no new frame that would. The view showing the layer installs the handler; main thread.
    void setOverlaysDidChangeHandler(std::function<void()> handler) { overlaysDidChange_ = std::move(handler); }
    void overlaysDidChange() const {
        if (overlaysDidChange_) overlaysDidChange_();
    }

    // PlayerOutlet
    void playerDidRemoveTrack(Player& player, const std::shared_ptr<Track>& track) override;
    void playerSubtitlesDidChange(Player& player, const std::set<int>& indexes, bool changed,
                                  const std::shared_ptr<Track>& track, double time) override;
    // The same, for callers without a player. A call from another thread (a renderer's, through the player's play
    // time) is handed to the main queue, where the overlays live: the calls that come in before it runs are merged
    // per track (the latest indexes and time; changed when any of them was).
    void removeTrack(const std::shared_ptr<Track>& track);
    void subtitlesDidChange(const std::set<int>& indexes, bool changed, const std::shared_ptr<Track>& track,
                            double time);

    // LayerDelegate of the root.
    void layoutSublayersOfLayer(platform::Layer& layer) override;
    std::optional<platform::LayerAction> actionForLayer(const platform::Layer& layer, const std::string& key) override {
        return platform::LayerAction::nullAction;
    }

    // Observation of the containers' bounds.
    void selfBoundsDidChange();
    void videoLayerBoundsDidChange();

    std::any valueForKey(const std::string& key) const override;

private:
    PlayerLayer();
    void setUp();

    std::shared_ptr<Audio> audio_ = std::make_shared<Audio>();
    std::shared_ptr<Video> video_ = std::make_shared<Video>();
    std::shared_ptr<Subtitle> subtitle_ = std::make_shared<Subtitle>();
    std::shared_ptr<User> user_ = std::make_shared<User>();
    OSDType osdType_ = OSDType::_2D;
    double osdDepth_ = 4.0;
    bool fadesInOutOSDs_ = true;
    bool drawsOSDsInLiveResize_ = true;
    int letterBoxLineCount_ = 2;
    std::shared_ptr<LetterBox> letterBox_ = std::make_shared<LetterBox>();
    platform::LayerPtr backgroundLayer_;
    bool drawsBackground_ = true;
    std::unique_ptr<platform::KeyValueObservation> unfixedBoundsObservation_, fixedBoundsObservation_;
    std::function<void()> overlaysDidChange_;

    struct PendingSubtitles {
        std::shared_ptr<Track> track;
        std::set<int> indexes;
        bool changed = false;
        double time = 0;
    };
    void applyPendingSubtitles();
    std::mutex pendingMutex_;  // subtitle calls waiting for the main queue
    std::vector<PendingSubtitles> pendingSubtitles_;
    bool pendingPosted_ = false;
};

}  // namespace tavren
