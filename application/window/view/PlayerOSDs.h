#pragma once
// Overlays the player view draws over the picture: a text overlay base (drawn by the subtitle renderer into the
// player layer's user part), the status-message overlay, the full-screen time overlay, and the idle background.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "application/document/PlayerWindow.h"
#include "application/engine/video/PlayerLayer.h"
#include "application/foundation/AppEnums.h"
#include "application/subtitles/model/Subtitle.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/AttributedString.h"
#include "platform/foundation/URL.h"
#include "platform/quartzcore/Layer.h"

namespace tavren {

class Document;

// One attributed text drawn over the picture at a screen location, within margins. Main thread only.
class UserOSD : public PlayerLayer::SubtitleOSD, public std::enable_shared_from_this<UserOSD> {
public:
    UserOSD();
    ~UserOSD() override;

    const std::optional<platform::AttributedString>& attributedString() const { return text_; }
    void setAttributedString(std::optional<platform::AttributedString> text);
    const SubtitleStyle& style() const { return style_; }
    void setStyle(const SubtitleStyle& style);
    void setLocation(SubtitleOSDLocation location);
    platform::Size margin;
    platform::Size marginMin;
    // A preview of a style: its outline and shadow are drawn no thinner than can be seen at the overlay's size.
    bool keepsLengthsVisible = false;
    // Renders how many times (tests).
    int renderCount() const { return renderCount_; }
    // The layer that carries the rendered text (a sublayer of the player layer's user container once added).
    const platform::LayerPtr& textLayer() const { return textLayer_; }
    // The player layer the overlay was added to (set by attach).
    void attach(const std::shared_ptr<PlayerLayer>& layer);
    void detach();

    // SubtitleOSD
    std::shared_ptr<Track> track() const override { return nullptr; }
    std::set<int> indexes() const override { return {}; }
    void setIndexes(const std::set<int>&) override {}
    void render(double time) override;
    void setNeedsRender(bool updateGeometry) override;
    bool rendererIsStatic() const override { return true; }
    void setOSDType(OSDType) override {}
    void setOSDDepth(double) override {}
    double contentsScale() const override { return contentsScale_; }
    void setContentsScale(double scale) override;
    std::optional<SubtitleStyle> subtitleStyle() const override { return style_; }
    SubtitleOSDLocation location() const override { return location_; }
    void layout(double& edge) override;
    // Where the text itself lies in the player layer's root (empty while nothing shows).
    platform::Rect textFrame() const;

private:
    std::weak_ptr<PlayerLayer> owner_;
    std::optional<SubtitleShot> shot_;
    platform::Size renderedFor_;
    std::optional<platform::AttributedString> text_;
    SubtitleStyle style_;
    SubtitleOSDLocation location_;
    double contentsScale_ = 1;
    int renderCount_ = 0;
    platform::LayerPtr textLayer_;
};

// The status-message overlay of one player view: the document's message model drawn by a user overlay.
class PlayerMessageOSD : public MessageOSD {
public:
    PlayerMessageOSD();
    const std::shared_ptr<UserOSD>& overlay() const { return overlay_; }

    // Shows a message (an empty one, or the setting off, clears the overlay).
    void setMessage(const std::string& message, const std::string& info = {}, bool isDigitInfo = false,
                    const std::vector<std::string>& submessages = {}, bool autoHides = true);
    void setSubmessage(const std::string& text);
    void addSubmessage(const std::string& text);
    // Sets, updates or removes (empty text) the line of one address.
    void setURLMessage(const std::string& text, const platform::URL& url);
    // The document's form: the address as its absolute string.
    void setURLMessage(const std::string& text, const std::string& key) override;
    // The per-address lines, in the order their addresses first appeared.
    const std::vector<std::pair<platform::URL, std::string>>& urlEntries() const { return urlEntries_; }
    // The shown text as plain text ("" when nothing shows).
    std::string shownText() const;

    static platform::AttributedString infoAttributedText(const std::string& text, bool isDigit,
                                                         const SubtitleStyle& style);
    static platform::AttributedString attributedText(const std::string& text, const SubtitleStyle& style);
    // Rebuilds the overlay's text from the fields.
    void rebuild();
    // The overlay takes the style (the user edited the status-message style) and a shown message is drawn again in
    // it, its info in the style's second colour.
    void setStyle(const SubtitleStyle& style);
    // The index of a "$n" line, or nothing for any other line.
    static std::optional<size_t> placeholderIndex(const std::string& line);

private:
    std::shared_ptr<UserOSD> overlay_;
    std::vector<std::pair<platform::URL, std::string>> urlEntries_;
};

// The play time and the clock in the upper right of a full-screen player, refreshed every second.
class FullScreenTimeOSD : public UserOSD {
public:
    static std::shared_ptr<FullScreenTimeOSD> make(const std::shared_ptr<Document>& document);
    ~FullScreenTimeOSD() override;
    void updateContents();
    // Stops the refresh timer (the view does this when it unbinds or removes the overlay).
    void stop();
    bool isRunning() const { return timer_ != nullptr; }
    std::shared_ptr<Document> document() const { return document_.lock(); }
    // The clock text of now (short time, the user's locale and time zone); tests replace the clock source.
    static std::string clockText();
    // The clock text of an instant, in seconds since 1 January 1970 UTC, as the overlay writes it.
    static std::string clockText(double secondsSince1970);

private:
    FullScreenTimeOSD() = default;
    std::weak_ptr<Document> document_;
    std::shared_ptr<platform::DispatchTimer> timer_;
};

// The picture of an idle player: a radial grey gradient (shared by every background layer) with the application's
// icon in the middle. Moving and resizing it is never animated.
class BackgroundLayer : public platform::Layer {
public:
    static std::shared_ptr<BackgroundLayer> make(Theme theme);
    void applyTheme(Theme theme);
    // The shared gradient's start and end grey levels (nothing before the first theme).
    static std::optional<std::pair<double, double>> gradientGreys();
    void drawInContext(platform::GraphicsContext& context) override;
    std::optional<platform::LayerAction> actionForKey(const std::string& key) const override;
};

}  // namespace tavren
