// The player window's screenshots: rendering the window, the folder and file name, saving and copying.
#include "application/window/PlayerWindowImpl.h"

#include <cmath>

#include "application/window/PlayerWindowImplInternal.h"
#include "application/document/Document.h"
#include "application/foundation/Localization.h"
#include "application/player/Media.h"
#include "application/player/Player.h"
#include "platform/appkit/Pasteboard.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URL.h"
#include "platform/graphics/ImageContext.h"

using namespace platform;

namespace tavren {
using namespace playerwindowimpl;

// ---- Screenshots ---------------------------------------------------------------------------------------------------

Image PlayerWindowImpl::renderWindow() const {
    // The frame is in points and the image in pixels, rounded up so that a partial pixel at the
    // edge is kept: 333 × 201 points at a scale of 1.5 give 499.5 × 301.5, drawn as 500 × 302.
    const double scale = window_->backingScaleFactor();
    const Size size = window_->frame().size;
    // At least one pixel each way, so an empty frame still yields a context that can be drawn
    // into.
    const int w = std::max(1, static_cast<int>(std::ceil(size.width * scale)));
    const int h = std::max(1, static_cast<int>(std::ceil(size.height * scale)));
    ImageContext context(w, h, false, scale);
    // Whatever the views leave unpainted comes out black.
    context.fillAll(Color::black());
    window_->drawViews(context);
    return context.makeImage();
}

std::optional<std::filesystem::path> PlayerWindowImpl::screenshotFolder() {
    std::error_code error;
    // The folder from the settings wins only while it is an existing directory; after that comes
    // Downloads, and nullopt tells the caller there is nowhere to write.
    if (auto url = defaults::bookmarkedURL(*windowStore(), Key::screenshotDirectoryURL); url && url->isFileURL()) {
        std::filesystem::path p = url->path();
        // With the error argument a folder that cannot be reached counts as absent instead of
        // throwing.
        if (std::filesystem::is_directory(p, error)) return p;
    }
    auto downloads = FileManager::defaultManager().directory(SearchPathDirectory::downloads);
    if (!downloads.empty() && std::filesystem::is_directory(downloads, error)) return downloads;
    return std::nullopt;
}

bool PlayerWindowImpl::captureScreenshot(ImageFormat format, std::function<void(std::vector<uint8_t>)> completion) {
    auto d = document();
    if (!d || !d->player() || !d->player()->media()) return false;
    // capturing_ refuses a second capture while one is waiting. A hold on the UI that is already
    // set is respected too, because the capture clears that flag when it ends and would lift
    // somebody else's hold.
    if (capturing_ || playerView_->preventsShowUI()) return false;
    capturing_ = true;
    auto layer = playerLayer();
    if (layer) layer->user()->container()->setHidden(true);
    // Set before the first step is queued, so the UI cannot come back between being hidden and
    // being drawn.
    playerView_->setPreventsShowUI(true);
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    // The step holds a pointer to itself so that it can queue itself again, every 0.1 seconds,
    // until the view reports its UI hidden; the pass that finds it hidden draws the picture.
    auto step = std::make_shared<std::function<void()>>();
    *step = [weak, format, completion, step] {
        auto self = weak.lock();
        if (!self) return;
        if (!self->playerView_->isUIHidden()) {
            self->playerView_->hideUI(nullptr);
            DispatchQueue::main()->asyncAfter(0.1, *step);
            return;
        }
        Image image = self->renderWindow();
        std::optional<std::vector<uint8_t>> data;
        if (image.isValid())
            data = format == ImageFormat::jpeg ? image.encoded("JPEG", 80) : image.encoded("PNG");
        // The hold, the user layer and capturing_ are put back before the completion runs, and
        // also when encoding failed, so the completion may itself start another capture.
        self->playerView_->setPreventsShowUI(false);
        if (auto l = self->playerLayer()) l->user()->container()->setHidden(false);
        self->capturing_ = false;
        // An invalid image or a failed encoding leaves data empty, and the completion is then not
        // called.
        if (data && completion) completion(std::move(*data));
        *step = nullptr;  // breaks the cycle
    };
    DispatchQueue::main()->asyncAfter(0.1, *step);
    // True means that a capture is under way, not that a picture exists: the drawing happens later
    // on the main queue.
    return true;
}

std::optional<std::filesystem::path> PlayerWindowImpl::writeScreenshot(const std::vector<uint8_t>& data,
                                                                       const std::filesystem::path& folder,
                                                                       const std::string& mediaURL,
                                                                       ImageFormat format) const {
    auto url = URL::make(mediaURL);
    std::string base;
    if (url && (url->isFileURL() || url->scheme() == "tavren-internal")) {
        // A file keeps its own name; for other addresses the helper builds one from the display
        // string, or from the raw text when it does not parse as a URL.
        base = url->lastPathComponent();
    } else {
        base = wg::screenshotBaseName(url ? url->displayString() : mediaURL, false);
    }
    auto d = document();
    // NaN marks an unknown position, so a missing player is not mistaken for the very start of the
    // film.
    double seconds = std::nan("");
    // The time shown: the AirPlay route's while a session plays there, else the local player's.
    if (d && d->player() && d->player()->impl()) seconds = d->routedCurrentTime();
    Time::StringOptions options = d ? d->playTimeStringOptions() : Time::StringOptions{};
    options.rawValue |= 16;
    std::string time = Time(seconds).string(options);
    // A time such as 01:02:03 becomes 01.02.03, because a colon is not allowed or is shown
    // differently in file names on common systems.
    for (char& c : time)
        if (c == ':') c = '.';
    auto path = wg::screenshotPath(folder, base, time, format == ImageFormat::jpeg ? "jpg" : "png");
    if (!path) return std::nullopt;
    try {
        // A picture the user keeps and shares: created as other programs create theirs (the user's umask).
        writeFileAtomically(*path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), true);
    } catch (const std::exception&) {
        return std::nullopt;  // a failed write is not reported
    }
    return path;
}

void PlayerWindowImpl::saveScreenshot() {
    auto d = document();
    if (!d || !d->player() || !d->player()->media()) return;
    auto resources = d->player()->media()->resources();
    if (!resources || resources->empty()) return;
    // Taken now and carried along, so the file is named after the film on screen at the request
    // even if another is opened before the picture is ready.
    std::string mediaURL = resources->front().url.absoluteString();
    // Settled before the capture begins, so with nowhere to write the user gets the alert and the
    // UI is not hidden for nothing.
    auto folder = screenshotFolder();
    if (!folder) {
        auto hooks = documentHooks();
        if (hooks.showAlert) hooks.showAlert(localized("Alert > Screenshot folder is not specified."), "", nullptr);
        return;
    }
    ImageFormat format = windowInteger(Key::screenshotImageFormat) == 1 ? ImageFormat::jpeg : ImageFormat::png;
    std::weak_ptr<PlayerWindowImpl> weak = std::static_pointer_cast<PlayerWindowImpl>(weak_from_this().lock());
    captureScreenshot(format, [weak, folder = *folder, mediaURL, format](std::vector<uint8_t> data) {
        if (auto self = weak.lock()) self->writeScreenshot(data, folder, mediaURL, format);
    });
}

void PlayerWindowImpl::copyScreenshot() {
    // PNG whatever the screenshot format setting says, to match the pasteboard type below.
    captureScreenshot(ImageFormat::png, [](std::vector<uint8_t> data) {
        auto board = Pasteboard::general();
        // Cleared only once the picture is there, so a refused or failed capture leaves the
        // pasteboard's contents alone.
        board->clearContents();
        board->setData(std::move(data), PasteboardTypes::png);
    });
}

}  // namespace tavren
