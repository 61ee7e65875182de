#include "application/subtitles/loaders/PGSLoader.h"

#include <algorithm>

namespace tavren {

namespace {

unsigned pgsU8(std::string_view d, size_t at) { return static_cast<unsigned char>(d[at]); }
unsigned pgsBE16(std::string_view d, size_t at) { return pgsU8(d, at) << 8 | pgsU8(d, at + 1); }
unsigned pgsBE24(std::string_view d, size_t at) { return pgsU8(d, at) << 16 | pgsU8(d, at + 1) << 8 | pgsU8(d, at + 2); }
uint32_t pgsBE32(std::string_view d, size_t at) { return uint32_t(pgsBE16(d, at)) << 16 | pgsBE16(d, at + 2); }

int clamp8(int v) { return std::clamp(v >> 10, 0, 255); }

}  // namespace

DispatchGroup& SubtitleLoader_PGS::backgroundLoads() {
    static DispatchGroup* group = new DispatchGroup();
    return *group;
}

bool SubtitleLoader_PGS::canLoad(std::string_view data) { return data.size() > 16 && data[0] == 'P' && data[1] == 'G'; }

std::optional<Subtitle> SubtitleLoader_PGS::decodeSegments(std::string_view bytes, double time) {
    if (bytes.size() < 3) return std::nullopt;
    std::optional<Subtitle> finished;
    if (loadingSubtitle && !loadingSubtitle->contents.empty()) {
        finished = std::move(*loadingSubtitle);
        finished->timeRange.duration = Time(time - finished->start());
        presentation.objects.clear();
        loadingSubtitle.reset();
    }
    if (!loadingSubtitle) loadingSubtitle = Subtitle(TimeRange(Time(time), Time(0)), {});
    size_t at = 0;
    while (at + 3 <= bytes.size()) {
        const unsigned type = pgsU8(bytes, at);
        const size_t n = pgsBE16(bytes, at + 1);
        const size_t dataAt = at + 3;
        if (type == 0x80) {
            auto images = makeImages();
            if (!images.empty()) {
                if (loadingSubtitle) loadingSubtitle->contents = std::move(images);
            } else {
                resetObjects();
            }
            at = dataAt + n;
            continue;
        }
        if (n == 0 || dataAt + n > bytes.size()) break;
        const std::string_view data = bytes.substr(dataAt, n);
        switch (type) {
        case 0x16:
            objects.clear();
            if (!parsePresentation(data)) return std::nullopt;
            break;
        case 0x15: parseObject(data); break;
        case 0x14: parsePalette(data); break;
        default: break;
        }
        at = dataAt + n;
    }
    return finished;
}

bool SubtitleLoader_PGS::parsePresentation(std::string_view data) {
    if (data.size() < 11) return false;
    const size_t count = pgsU8(data, 10);
    // At most two objects, and their entries must lie inside the segment.
    if (count > 2 || 11 + 8 * count > data.size()) return false;
    const int width = int(pgsBE16(data, 0)), height = int(pgsBE16(data, 2));
    encodedSize = {double(width), double(height)};
    presentation.paletteId = int(pgsU8(data, 9));
    for (size_t i = 0; i < count; ++i) {
        const size_t e = 11 + 8 * i;
        const int id = int(pgsBE16(data, e));
        int x = int(pgsBE16(data, e + 4)), y = int(pgsBE16(data, e + 6));
        if (x > width || y > height) x = y = 0;
        presentation.objects[id] = Point{double(x), double(y)};
    }
    return true;
}

void SubtitleLoader_PGS::parsePalette(std::string_view data) {
    if (data.empty()) return;
    const int id = int(pgsU8(data, 0));
    auto it = palettes.find(id);
    if (it == palettes.end()) {
        if (palettes.size() >= maximumPalettes) return;
        it = palettes.emplace(id, Palette{}).first;
    }
    const int h = int(encodedSize.height);
    const bool bt601 = h >= 1 && h <= 576;
    if (data.size() < 3) return;
    for (size_t at = 2; at + 5 <= data.size(); at += 5) {
        const unsigned index = pgsU8(data, at);
        const int y = 1192 * (int(pgsU8(data, at + 1)) - 16);
        const int r = int(pgsU8(data, at + 2)) - 128, b = int(pgsU8(data, at + 3)) - 128;
        const unsigned a = pgsU8(data, at + 4);
        int R, G, B;
        if (bt601) {
            R = y + 1634 * r + 512;
            G = y + 512 - 401 * b - 832 * r;
            B = y + 2066 * b + 512;
        } else {
            R = y + 1836 * r + 512;
            G = y + 512 - 218 * b - 546 * r;
            B = y + 2163 * b + 512;
        }
        it->second.clut[index] = uint32_t(clamp8(R)) | uint32_t(clamp8(G)) << 8 | uint32_t(clamp8(B)) << 16 | a << 24;
    }
}

void SubtitleLoader_PGS::parseObject(std::string_view data) {
    const size_t n = data.size();
    if (n < 5) return;
    const int id = int(pgsBE16(data, 0));
    auto it = objects.find(id);
    if (it == objects.end()) {
        if (objects.size() >= maximumObjects) return;
        it = objects.emplace(id, Object{}).first;
    }
    Object& object = it->second;
    size_t from = 4, f = n - 4;
    if (pgsU8(data, 3) & 0x80) {
        if (n < 12) return;
        f = n - 11;
        const size_t declared = pgsBE24(data, 4);
        if (declared < 4 || declared - 4 < f) return;
        const size_t d = declared - 4;
        const int w = int(pgsBE16(data, 7)), h = int(pgsBE16(data, 9));
        if (w > encodedSize.width || h > encodedSize.height) return;
        if (int64_t(w) * h > maximumObjectArea) return;
        object.width = w;
        object.height = h;
        object.data.assign(d, 0);
        object.dataSize = 0;
        object.dataSizeRemaining = d;
        from = 11;
    }
    if (object.dataSizeRemaining < f) return;
    std::copy(data.begin() + long(from), data.begin() + long(from + f), object.data.begin() + long(object.dataSize));
    object.dataSize += f;
    object.dataSizeRemaining -= f;
}

std::vector<std::shared_ptr<const SubtitleContent>> SubtitleLoader_PGS::makeImages() {
    std::vector<std::shared_ptr<const SubtitleContent>> images;
    for (const auto& [id, place] : presentation.objects)
        if (auto image = makeImage(id)) images.push_back(std::make_shared<SubtitleImage>(*image, Point{place.x, -place.y}));
    presentation.objects.clear();
    objects.clear();
    return images;
}

std::optional<Image> SubtitleLoader_PGS::makeImage(int objectId) {
    auto paletteIt = palettes.find(presentation.paletteId);
    auto objectIt = objects.find(objectId);
    if (paletteIt == palettes.end() || objectIt == objects.end()) return std::nullopt;
    const Object& object = objectIt->second;
    const int w = object.width, h = object.height;
    const int64_t area = int64_t(w) * h;
    if (area <= 0 || area > maximumObjectArea) return std::nullopt;
    const size_t N = size_t(area);
    decodingData_.resize(N);
    const uint8_t* in = object.data.data();
    const size_t size = object.dataSize;
    size_t i = 0, p = 0;
    int lines = 0;
    while (i < size && lines < h) {
        const unsigned c = in[i];
        size_t length = 0;
        unsigned index = 0;
        if (c != 0) {
            length = 1;
            index = c;
            i += 1;
        } else {
            if (i + 1 >= size) break;
            const unsigned flags = in[i + 1];
            size_t used = 2;
            length = flags & 0x3F;
            if (flags & 0x40) {
                if (i + used >= size) break;
                length = length << 8 | in[i + used];
                ++used;
            }
            if (flags & 0x80) {
                if (i + used >= size) break;
                index = in[i + used];
                ++used;
            }
            i += used;
            if (length == 0) {
                ++lines;
                continue;
            }
        }
        if (p + length <= N) {
            std::fill_n(decodingData_.begin() + long(p), length, uint8_t(index));
            p += length;
        }
    }
    if (p < N) return std::nullopt;
    // Premultiplied ARGB words, as the layers composite them; transparent entries stay zero.
    std::array<uint32_t, 256> premultiplied{};
    for (size_t k = 0; k < 256; ++k) {
        const uint32_t c = paletteIt->second.clut[k];
        const uint32_t a = c >> 24;
        if (a == 0) continue;
        const uint32_t r = ((c & 0xFF) * a + 127) / 255, g = (((c >> 8) & 0xFF) * a + 127) / 255,
                       b = (((c >> 16) & 0xFF) * a + 127) / 255;
        premultiplied[k] = a << 24 | r << 16 | g << 8 | b;
    }
    std::vector<uint32_t> pixels(N);
    for (size_t k = 0; k < N; ++k) pixels[k] = premultiplied[decodingData_[k]];
    return Image::fromPixels(w, h, pixels.data(), size_t(w) * 4);
}

void SubtitleLoader_PGS::resetObjects() {
    for (auto& [id, object] : objects) object.dataSize = object.dataSizeRemaining = 0;
    objects.clear();
    loadingSubtitle.reset();
}

std::vector<Subtitle> SubtitleLoader_PGS::decodePacket(std::string_view data, double start, double) {
    auto finished = decodeSegments(data, start);
    if (!finished || !embeddedTrack) return {};
    embeddedTrack->setEncodedSize(encodedSize);
    embeddedTrack->addSubtitle(*finished);
    return {*finished};
}

std::optional<Subtitle> SubtitleLoader_PGS::nextSubtitle(FileCursor& cursor) {
    const std::string_view data = *cursor.data;
    while (cursor.position + 13 <= data.size()) {
        const size_t at = cursor.position;
        const size_t n = pgsBE16(data, at + 11);
        if (at + 13 + n > data.size()) return std::nullopt;
        if (data[at] != 'P' || data[at + 1] != 'G') return std::nullopt;
        const double time = double(pgsBE32(data, at + 2)) / 90000;
        cursor.position = at + 13 + n;
        if (auto finished = decodeSegments(data.substr(at + 10, n + 3), time)) return finished;
    }
    return std::nullopt;
}

std::vector<std::shared_ptr<SubtitleTrack>> SubtitleLoader_PGS::load(std::string_view data, const Options* options) {
    if (options) apply(*options);
    FileCursor cursor{std::make_shared<const std::string>(data), 0};
    auto first = nextSubtitle(cursor);
    if (!first) return {};
    auto track = makeTrack();
    track->addSubtitle(std::move(*first));
    // The loader goes on in the background; it keeps itself, the cursor and the track until the end.
    struct Pass {
        std::shared_ptr<SubtitleLoader_PGS> loader;
        FileCursor cursor;
        std::shared_ptr<SubtitleTrack> track;
    };
    auto self = std::make_shared<SubtitleLoader_PGS>();
    self->palettes = std::move(palettes);
    self->objects = std::move(objects);
    self->presentation = std::move(presentation);
    self->loadingSubtitle = std::move(loadingSubtitle);
    self->encodedSize = encodedSize;
    auto pass = std::make_shared<Pass>(Pass{std::move(self), std::move(cursor), track});
    DispatchQueue::global()->async(backgroundLoads(), [pass] {
        while (auto next = pass->loader->nextSubtitle(pass->cursor)) pass->track->addSubtitle(std::move(*next));
    });
    return {track};
}

}  // namespace tavren
