#include "application/subtitles/model/Libass.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "platform/foundation/Bundle.h"

extern "C" {
#include <ass/ass.h>
}

namespace fs = std::filesystem;

namespace tavren::libass {

namespace {

// libass talks a lot at its verbose levels; only its errors are worth a line.
void quietMessages(int level, const char* format, va_list args, void*) {
    if (level > 1) return;
    std::fputs("libass: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

ASS_Library* newLibrary() {
    ASS_Library* library = ass_library_init();
    if (library) ass_set_message_cb(library, quietMessages, nullptr);
    return library;
}

}  // namespace

bool Processor::addFonts(const std::optional<FontDictionary>& fonts) {
    if (!fonts) return true;
    for (const auto& [name, bytes] : *fonts) {
        if (bytes.size() > maximumByteCount) return false;
        ass_add_font(library_, name.c_str(), bytes.data(), int(bytes.size()));
        ++addedFonts_;
    }
    return true;
}

std::shared_ptr<Processor> Processor::makeForStream(std::string_view codecPrivate, const std::optional<FontDictionary>& fonts) {
    if (codecPrivate.size() > maximumByteCount) return nullptr;
    std::shared_ptr<Processor> p(new Processor());
    p->library_ = newLibrary();
    if (!p->library_) return nullptr;
    p->track_ = ass_new_track(p->library_);
    if (!p->track_) return nullptr;  // the destructor releases the library
    if (!codecPrivate.empty())
        ass_process_codec_private(p->track_, const_cast<char*>(codecPrivate.data()), int(codecPrivate.size()));
    if (!p->addFonts(fonts)) return nullptr;
    ass_set_extract_fonts(p->library_, 1);
    ass_set_style_overrides(p->library_, nullptr);
    return p;
}

std::shared_ptr<Processor> Processor::makeForScript(std::string_view script, const std::optional<FontDictionary>& fonts) {
    if (script.size() > maximumByteCount) return nullptr;
    std::shared_ptr<Processor> p(new Processor());
    p->library_ = newLibrary();
    if (!p->library_) return nullptr;
    if (!p->addFonts(fonts)) return nullptr;
    // libass reads the buffer as it is; it must not see bytes past the script's end.
    std::string copy(script);
    p->track_ = ass_read_memory(p->library_, copy.data(), copy.size(), const_cast<char*>("utf8"));
    if (!p->track_) return nullptr;
    ass_set_extract_fonts(p->library_, 1);
    ass_set_style_overrides(p->library_, nullptr);
    return p;
}

Processor::~Processor() {
    if (track_) ass_free_track(track_);
    if (library_) ass_library_done(library_);
}

void Processor::processChunk(std::string_view text, int64_t start, int64_t duration) {
    if (!track_ || text.size() >= maximumByteCount) return;  // the terminating zero must fit too
    std::string bytes(text);
    std::lock_guard guard(lock_);
    ass_process_chunk(track_, bytes.data(), int(bytes.size() + 1), start, duration);
}

void Processor::processData(std::string_view data) {
    if (!track_ || data.size() > maximumByteCount) return;
    std::string bytes(data);
    std::lock_guard guard(lock_);
    ass_process_data(track_, bytes.data(), int(bytes.size()));
}

void Processor::flushEvents() {
    if (!track_) return;
    std::lock_guard guard(lock_);
    ass_flush_events(track_);
}

std::vector<Processor::EventInfo> Processor::events() const {
    std::vector<EventInfo> list;
    if (!track_) return list;
    std::lock_guard guard(lock_);
    for (int i = 0; i < track_->n_events; ++i) {
        const ASS_Event& e = track_->events[i];
        list.push_back({e.Start, e.Duration, e.Text ? std::string(e.Text) : std::string()});
    }
    return list;
}

std::pair<int, int> Processor::playResolution() const {
    if (!track_) return {0, 0};
    std::lock_guard guard(lock_);
    return {track_->PlayResX, track_->PlayResY};
}

// --- Renderer -------------------------------------------------------------------------------------------------------

std::optional<fs::path> Renderer::fontconfigFolder() {
    static std::once_flag once;
    static std::optional<fs::path> folder;
    std::call_once(once, [] {
        const fs::path source = platform::Bundle::main().resourcesDirectory() / "fontconfig";
        std::error_code error;
        if (fs::is_directory(source, error)) {
            folder = source;
            return;
        }
        std::printf("No font configuration at %s\n", source.c_str());
        std::fflush(stdout);
    });
    return folder;
}

Renderer::Renderer(std::shared_ptr<Processor> processor) : processor_(std::move(processor)) {}

Renderer::~Renderer() { detachTrack(); }

std::shared_ptr<Track> Renderer::track() const {
    std::lock_guard guard(mutex_);
    return track_;
}

void Renderer::attachTrack(const std::shared_ptr<Track>& track) {
    if (!track || !processor_ || !processor_->library()) return;
    auto impl = track->impl();
    if (!impl || impl->processor().get() != processor_.get()) return;
    {
        std::lock_guard guard(mutex_);
        if (renderer_) return;
    }
    if (!fontconfigFolder()) return;
    const fs::path config = platform::Bundle::main().resourcesDirectory() / "fonts" / "fonts.conf";
    ASS_Renderer* made = ass_renderer_init(processor_->library());
    if (!made) return;
    ass_set_fonts(made, nullptr, "Arial", ASS_FONTPROVIDER_AUTODETECT, config.c_str(), 1);
    ass_set_font_scale(made, 1.0);
    ass_set_line_spacing(made, 0);
    ass_set_hinting(made, ASS_HINTING_NONE);
    ass_set_use_margins(made, 0);
    std::lock_guard guard(mutex_);
    if (renderer_) {  // another thread attached meanwhile
        ass_renderer_done(made);
        return;
    }
    renderer_ = made;
    track_ = track;
}

void Renderer::detachTrack() {
    std::lock_guard guard(mutex_);
    if (!renderer_) return;
    ass_renderer_done(renderer_);
    renderer_ = nullptr;
    track_.reset();
}

bool Renderer::isReady() const {
    std::lock_guard guard(mutex_);
    return renderer_ != nullptr;
}

Size Renderer::frameSize() const {
    std::lock_guard guard(mutex_);
    return frameSize_;
}

void Renderer::setFrameSize(Size size) {
    std::lock_guard guard(mutex_);
    frameSize_ = size;
    applyFrameSize();
}

void Renderer::applyFrameSize() {
    if (!renderer_) return;
    const double s = supportsHiDPI_ ? contentsScale_ : 1;
    const double w = frameSize_.width * s, h = frameSize_.height * s;
    // Sizes that are not numbers, or too large to render, are not handed on: libass keeps its previous size.
    if (!std::isfinite(w) || !std::isfinite(h) || w < 0 || h < 0 || w > maximumFramePixels || h > maximumFramePixels)
        return;
    ass_set_frame_size(renderer_, int(w), int(h));
}

Size Renderer::screenSize() const {
    std::lock_guard guard(mutex_);
    return screenSize_;
}
void Renderer::setScreenSize(Size size) {
    std::lock_guard guard(mutex_);
    screenSize_ = size;
}
Size Renderer::screenMargin() const {
    std::lock_guard guard(mutex_);
    return screenMargin_;
}
void Renderer::setScreenMargin(Size size) {
    std::lock_guard guard(mutex_);
    screenMargin_ = size;
}
double Renderer::contentsScale() const {
    std::lock_guard guard(mutex_);
    return contentsScale_;
}
void Renderer::setContentsScale(double scale) {
    std::lock_guard guard(mutex_);
    contentsScale_ = scale;
}
SubtitleStyle Renderer::subtitleStyle() const {
    std::lock_guard guard(mutex_);
    return subtitleStyle_;
}
void Renderer::setSubtitleStyle(const SubtitleStyle& style) {
    std::lock_guard guard(mutex_);
    subtitleStyle_ = style;
}
bool Renderer::supportsHiDPI() const {
    std::lock_guard guard(mutex_);
    return supportsHiDPI_;
}
void Renderer::setSupportsHiDPI(bool on) {
    std::lock_guard guard(mutex_);
    supportsHiDPI_ = on;
}

void Renderer::setNeedsRedraw() {
    std::lock_guard guard(mutex_);
    needsRedraw_ = true;
}

std::optional<std::vector<SubtitleShot>> Renderer::render(const IndexSet&, Time time) {
    const double t = time.seconds;
    std::lock_guard guard(mutex_);
    if (!renderer_) return std::vector<SubtitleShot>{};
    const double ms = t * 1000;
    if (!std::isfinite(ms) || std::fabs(ms) >= 9.2e18) return std::nullopt;  // no such time: keep what is shown
    std::vector<Piece> pieces;
    int change = 0;
    {
        std::lock_guard trackGuard(processor_->lock());
        ASS_Image* images = ass_render_frame(renderer_, processor_->track(), static_cast<long long>(ms), &change);
        if (needsRedraw_) change = 2;
        needsRedraw_ = false;
        // The images stay valid until this renderer's next ass_render_frame, which waits for our own lock.
        for (ASS_Image* image = images; change != 0 && image; image = image->next)
            pieces.push_back({image->dst_x, image->dst_y, image->w, image->h, image->stride, image->bitmap, image->color});
    }
    if (change == 0) return std::nullopt;
    std::vector<SubtitleShot> shots;
    if (pieces.empty()) return shots;
    const double scale = supportsHiDPI_ && contentsScale_ > 1 ? contentsScale_ : 1;
    for (auto& rendered : mergeImages(pieces, scale)) {
        SubtitleShot shot;
        shot.baseSize = frameSize_;
        shot.alignmentRect = Rect(0, 0, rendered.rect.size.width, rendered.rect.size.height);
        shot.position = Point{rendered.rect.origin.x, frameSize_.height - (rendered.rect.origin.y + rendered.rect.size.height)};
        shot.image = std::move(rendered.image);
        shots.push_back(std::move(shot));
    }
    return shots;
}

namespace {

bool intersects(const Renderer::PixelRect& a, const Renderer::PixelRect& b) {
    if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0) return false;
    return int64_t(a.x) < int64_t(b.x) + b.w && int64_t(b.x) < int64_t(a.x) + a.w && int64_t(a.y) < int64_t(b.y) + b.h &&
           int64_t(b.y) < int64_t(a.y) + a.h;
}

Renderer::PixelRect unite(const Renderer::PixelRect& a, const Renderer::PixelRect& b) {
    const int x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

}  // namespace

std::vector<Renderer::Merged> Renderer::groupPieces(const std::vector<PixelRect>& rects) {
    constexpr int reach = 10;
    std::vector<Merged> groups;
    for (size_t k = 0; k < rects.size(); ++k) {
        const PixelRect& r = rects[k];
        if (r.w <= 0 || r.h <= 0) continue;  // draws nothing
        const PixelRect grown{r.x - reach, r.y - reach, r.w + 2 * reach, r.h + 2 * reach};
        auto it = std::find_if(groups.begin(), groups.end(), [&](const Merged& g) { return intersects(g.rect, grown); });
        if (it == groups.end()) {
            groups.push_back({{k}, r});
        } else {
            it->indexes.push_back(k);
            it->rect = unite(it->rect, r);
        }
    }
    // Joining: a group that grew may now overlap another; merge until no two overlap.
    size_t g = 0;
    while (groups.size() >= 2 && g + 1 < groups.size()) {
        bool removed = false;
        for (size_t n = groups.size() - 1; n > g; --n) {
            if (!intersects(groups[g].rect, groups[n].rect)) continue;
            auto& into = groups[g].indexes;
            into.insert(into.end(), groups[n].indexes.begin(), groups[n].indexes.end());
            groups[g].rect = unite(groups[g].rect, groups[n].rect);
            groups.erase(groups.begin() + long(n));
            removed = true;
        }
        if (removed) {
            std::sort(groups[g].indexes.begin(), groups[g].indexes.end());
            g = 0;
        } else {
            ++g;
        }
    }
    for (auto& group : groups) std::sort(group.indexes.begin(), group.indexes.end());
    return groups;
}

std::vector<Renderer::RenderedImage> Renderer::mergeImages(const std::vector<Piece>& pieces, double scale) {
    std::vector<PixelRect> rects;
    rects.reserve(pieces.size());
    for (const auto& p : pieces) rects.push_back({p.x, p.y, p.w, p.h});
    std::vector<RenderedImage> result;
    for (const auto& group : groupPieces(rects)) {
        const PixelRect& gr = group.rect;
        // A group larger than any frame libass is given cannot come from it; skip it rather than allocate.
        if (gr.w > maximumFramePixels || gr.h > maximumFramePixels) continue;
        // Premultiplied RGBA, painted in libass's order.
        std::vector<uint8_t> rgba(size_t(gr.w) * size_t(gr.h) * 4, 0);
        for (size_t k : group.indexes) {
            const Piece& p = pieces[k];
            const uint32_t c = p.color;
            const unsigned cr = c >> 24, cg = (c >> 16) & 0xFF, cb = (c >> 8) & 0xFF, transparency = c & 0xFF;
            if (transparency == 255 || !p.bitmap) continue;
            for (int i = 0; i < p.h; ++i) {
                const uint8_t* row = p.bitmap + size_t(i) * size_t(p.stride);
                uint8_t* out = rgba.data() + (size_t(p.y - gr.y + i) * size_t(gr.w) + size_t(p.x - gr.x)) * 4;
                for (int j = 0; j < p.w; ++j, out += 4) {
                    const unsigned v = row[j];
                    if (v == 0) continue;
                    const unsigned q = v * (255 - transparency) / 255;
                    const unsigned alpha = 255 - ((255 - out[3]) * (255 - q)) / 255;
                    out[3] = uint8_t(alpha);
                    if (alpha == 0) continue;
                    out[0] = uint8_t((q * cr + (255 - q) * out[0]) / 255);
                    out[1] = uint8_t((q * cg + (255 - q) * out[1]) / 255);
                    out[2] = uint8_t((q * cb + (255 - q) * out[2]) / 255);
                }
            }
        }
        // The picture layer takes premultiplied ARGB words.
        std::vector<uint32_t> argb(size_t(gr.w) * size_t(gr.h));
        for (size_t i = 0; i < argb.size(); ++i) {
            const uint8_t* px = rgba.data() + i * 4;
            argb[i] = uint32_t(px[3]) << 24 | uint32_t(px[0]) << 16 | uint32_t(px[1]) << 8 | px[2];
        }
        const double s = scale > 1 ? scale : 1;
        RenderedImage rendered;
        rendered.image = Image::fromPixels(gr.w, gr.h, argb.data(), size_t(gr.w) * 4, s);
        rendered.rect = Rect(gr.x / s, gr.y / s, gr.w / s, gr.h / s);
        result.push_back(std::move(rendered));
    }
    return result;
}

}  // namespace tavren::libass
