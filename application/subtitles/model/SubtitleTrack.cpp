#include "application/subtitles/model/SubtitleTrack.h"

#include "application/media/Track.h"
#include "platform/language/LanguageDetection.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <cmath>

namespace tavren {

namespace {
const char* const subtitlesKey = "subtitles";

bool finiteTimes(const Subtitle& s) { return std::isfinite(s.start()) && std::isfinite(s.duration()); }
}  // namespace

Codec SubtitleTrack::codec() const {
    std::lock_guard lock(mutex_);
    return codec_;
}
std::optional<std::string> SubtitleTrack::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}
std::optional<std::string> SubtitleTrack::extraInfo() const {
    std::lock_guard lock(mutex_);
    return extraInfo_;
}
std::shared_ptr<SubtitleTrackProcessor> SubtitleTrack::processor() const {
    std::lock_guard lock(mutex_);
    return processor_;
}
std::optional<std::string> SubtitleTrack::languageCode() const {
    std::lock_guard lock(mutex_);
    if (!languageCode_) return std::nullopt;
    return languageCode_->rawValue();
}
std::optional<LanguageCode> SubtitleTrack::language() const {
    std::lock_guard lock(mutex_);
    return languageCode_;
}
bool SubtitleTrack::isEmbedded() const {
    std::lock_guard lock(mutex_);
    return isEmbedded_;
}
bool SubtitleTrack::isEnabled() const {
    std::lock_guard lock(mutex_);
    return isEnabled_;
}
Size SubtitleTrack::encodedSize() const {
    std::lock_guard lock(mutex_);
    return encodedSize_;
}
Size SubtitleTrack::naturalSize() const {
    std::lock_guard lock(mutex_);
    return naturalSize_;
}
std::optional<uint64_t> SubtitleTrack::stringEncoding() const {
    std::lock_guard lock(mutex_);
    if (!stringEncoding_) return std::nullopt;
    return rawValue(*stringEncoding_);
}
std::optional<StringEncoding> SubtitleTrack::textEncoding() const {
    std::lock_guard lock(mutex_);
    return stringEncoding_;
}
std::shared_ptr<Track> SubtitleTrack::owner() const {
    std::lock_guard lock(mutex_);
    return owner_.lock();
}

void SubtitleTrack::setEnabled(bool enabled) {
    std::lock_guard lock(mutex_);
    isEnabled_ = enabled;
}
void SubtitleTrack::setCodec(Codec codec) {
    std::lock_guard lock(mutex_);
    codec_ = std::move(codec);
}
void SubtitleTrack::setTitle(std::string title) {
    std::lock_guard lock(mutex_);
    title_ = std::move(title);
}
void SubtitleTrack::setExtraInfo(std::string extraInfo) {
    std::lock_guard lock(mutex_);
    extraInfo_ = std::move(extraInfo);
}
void SubtitleTrack::setProcessor(std::shared_ptr<SubtitleTrackProcessor> processor) {
    std::lock_guard lock(mutex_);
    processor_ = std::move(processor);
}
void SubtitleTrack::setLanguageCode(std::optional<LanguageCode> code) {
    std::lock_guard lock(mutex_);
    languageCode_ = std::move(code);
}
void SubtitleTrack::setEmbedded(bool embedded) {
    std::lock_guard lock(mutex_);
    isEmbedded_ = embedded;
}
void SubtitleTrack::setEncodedSize(Size size) {
    std::lock_guard lock(mutex_);
    encodedSize_ = size;
}
void SubtitleTrack::setNaturalSize(Size size) {
    std::lock_guard lock(mutex_);
    naturalSize_ = size;
}
void SubtitleTrack::setStringEncoding(std::optional<StringEncoding> encoding) {
    std::lock_guard lock(mutex_);
    stringEncoding_ = encoding;
}
void SubtitleTrack::trackDidWrap(const std::weak_ptr<Track>& track) {
    std::lock_guard lock(mutex_);
    owner_ = track;
}

std::shared_ptr<const std::vector<Subtitle>> SubtitleTrack::subtitles() const {
    std::lock_guard lock(mutex_);
    if (!snapshot_) snapshot_ = std::make_shared<const SubtitleList>(subtitles_);
    return snapshot_;
}

size_t SubtitleTrack::subtitleCount() const {
    std::lock_guard lock(mutex_);
    return subtitles_.size();
}

void SubtitleTrack::changed() { snapshot_.reset(); }

void SubtitleTrack::setSubtitles(SubtitleList subtitles) {
    std::weak_ptr<SubtitleTrack> self = weak_from_this();
    for (auto& s : subtitles) s.track = self;
    std::lock_guard lock(mutex_);
    subtitles_ = std::move(subtitles);
    changed();
}

void SubtitleTrack::attachSubtitles() {
    std::weak_ptr<SubtitleTrack> self = weak_from_this();
    std::lock_guard lock(mutex_);
    for (auto& s : subtitles_) s.track = self;
    changed();
}

void SubtitleTrack::willChange() const {
    if (auto track = owner()) track->willChangeValueForKey(subtitlesKey);
}

void SubtitleTrack::didChange() const {
    if (auto track = owner()) track->didChangeValueForKey(subtitlesKey);
}

// One announced change: `check` (lock held) tells whether the list would change; when it would, the will-change
// goes out without the lock, the lock is taken again and `apply` runs, which checks again (another thread may have
// changed the list meanwhile) and reports whether it changed anything; the did-change follows without the lock.
template <class Check, class Apply>
bool SubtitleTrack::edit(Check&& check, Apply&& apply) {
    {
        std::lock_guard lock(mutex_);
        if (!check()) return false;
    }
    willChange();
    bool done;
    {
        std::lock_guard lock(mutex_);
        done = apply();
        if (done) changed();
    }
    didChange();
    return done;
}

SubtitleTrack::Decision SubtitleTrack::decideAdd(const Subtitle& subtitle) const {
    double s = subtitle.start(), d = subtitle.duration();
    if (!std::isfinite(s)) return {};
    if (subtitles_.empty() || s > subtitles_.back().start()) return {Edit::insert, subtitles_.size()};
    for (size_t i = 0; i < subtitles_.size(); ++i) {
        double si = subtitles_[i].start(), di = subtitles_[i].duration();
        if (si == s && di == d) return {};
        if (si < s) continue;
        if (si > s) return {Edit::insert, i};
        if (di == 0) return {Edit::replace, i};
    }
    // The same start as the last one, neither a duplicate nor a placeholder: it goes after the equal starts, as it
    // would in the middle of the list.
    return {Edit::insert, subtitles_.size()};
}

std::optional<size_t> SubtitleTrack::addSubtitle(Subtitle subtitle) {
    subtitle.track = weak_from_this();
    std::optional<size_t> result;
    edit([&] { return decideAdd(subtitle).edit != Edit::none; },
         [&] {
             Decision d = decideAdd(subtitle);
             switch (d.edit) {
             case Edit::none: return false;
             case Edit::insert: subtitles_.insert(subtitles_.begin() + long(d.index), subtitle); break;
             case Edit::replace: subtitles_[d.index] = subtitle; break;
             }
             result = d.index;
             return true;
         });
    return result;
}

void SubtitleTrack::addSubtitles(std::vector<Subtitle> batch) {
    auto self = weak_from_this();
    std::erase_if(batch, [](const Subtitle& s) { return !std::isfinite(s.start()); });
    if (batch.empty()) return;
    // Subtitles of different starts never meet in addSubtitle's decision, so the batch is taken in start order (its
    // own order kept among equal starts) and merged into the list; within one start, the decision is made as
    // addSubtitle makes it, from an index of the durations of that start.
    std::stable_sort(batch.begin(), batch.end(), [](const Subtitle& a, const Subtitle& b) { return a.start() < b.start(); });
    willChange();
    {
        std::lock_guard lock(mutex_);
        bool sorted = std::is_sorted(subtitles_.begin(), subtitles_.end(),
                                     [](const Subtitle& a, const Subtitle& b) { return a.start() < b.start(); });
        if (!sorted) {
            // A list not in start order (a bulk load not finished yet) takes them one by one.
            for (auto& subtitle : batch) {
                subtitle.track = self;
                Decision d = decideAdd(subtitle);
                if (d.edit == Edit::insert) subtitles_.insert(subtitles_.begin() + long(d.index), std::move(subtitle));
                else if (d.edit == Edit::replace) subtitles_[d.index] = std::move(subtitle);
            }
        } else {
            SubtitleList merged;
            merged.reserve(subtitles_.size() + batch.size());
            size_t next = 0;  // in subtitles_
            for (size_t b = 0; b < batch.size();) {
                double start = batch[b].start();
                while (next < subtitles_.size() && subtitles_[next].start() < start) merged.push_back(std::move(subtitles_[next++]));
                std::unordered_map<double, size_t> firstOfDuration;  // duration → its first index in the group
                std::set<size_t> zeros;                              // indexes of zero durations in the group
                auto note = [&](size_t at) {
                    double d = merged[at].duration();
                    firstOfDuration.emplace(d, at);
                    if (d == 0) zeros.insert(at);
                };
                while (next < subtitles_.size() && subtitles_[next].start() == start) {
                    merged.push_back(std::move(subtitles_[next++]));
                    note(merged.size() - 1);
                }
                for (; b < batch.size() && batch[b].start() == start; ++b) {
                    Subtitle& subtitle = batch[b];
                    subtitle.track = self;
                    double d = subtitle.duration();
                    auto dup = firstOfDuration.find(d);
                    size_t dupAt = dup == firstOfDuration.end() ? SIZE_MAX : dup->second;
                    size_t zeroAt = zeros.empty() ? SIZE_MAX : *zeros.begin();
                    if (dupAt != SIZE_MAX && dupAt <= zeroAt) continue;  // the same time range is there
                    if (zeroAt != SIZE_MAX) {                            // a placeholder gives way
                        merged[zeroAt] = std::move(subtitle);
                        zeros.erase(zeros.begin());
                        if (auto z = firstOfDuration.find(0.0); z != firstOfDuration.end() && z->second == zeroAt) {
                            if (zeros.empty())
                                firstOfDuration.erase(z);
                            else
                                z->second = *zeros.begin();
                        }
                        firstOfDuration.insert_or_assign(d, zeroAt);
                        continue;
                    }
                    merged.push_back(std::move(subtitle));
                    note(merged.size() - 1);
                }
            }
            while (next < subtitles_.size()) merged.push_back(std::move(subtitles_[next++]));
            subtitles_ = std::move(merged);
        }
        changed();
    }
    didChange();
}

void SubtitleTrack::insertSubtitle(Subtitle subtitle, long index) {
    subtitle.track = weak_from_this();
    auto valid = [&] { return index >= 0 && size_t(index) <= subtitles_.size(); };
    edit(valid, [&] {
        if (!valid()) return false;
        subtitles_.insert(subtitles_.begin() + index, std::move(subtitle));
        return true;
    });
}

void SubtitleTrack::replaceSubtitle(long index, Subtitle subtitle) {
    subtitle.track = weak_from_this();
    auto valid = [&] { return index >= 0 && size_t(index) < subtitles_.size(); };
    edit(valid, [&] {
        if (!valid()) return false;
        subtitles_[size_t(index)] = std::move(subtitle);
        return true;
    });
}

void SubtitleTrack::removeSubtitle(long index) {
    auto valid = [&] { return index >= 0 && size_t(index) < subtitles_.size(); };
    edit(valid, [&] {
        if (!valid()) return false;
        subtitles_.erase(subtitles_.begin() + index);
        return true;
    });
}

void SubtitleTrack::finalizeSubtitles() {
    std::weak_ptr<SubtitleTrack> self = weak_from_this();
    std::lock_guard lock(mutex_);
    // A time that is not a number would break the ordering the sort relies on; such subtitles can never show.
    std::erase_if(subtitles_, [](const Subtitle& s) { return !finiteTimes(s); });
    std::stable_sort(subtitles_.begin(), subtitles_.end(),
                     [](const Subtitle& a, const Subtitle& b) { return a.start() < b.start(); });
    for (size_t i = 0; i < subtitles_.size(); ++i) {
        Subtitle& s = subtitles_[i];
        if (s.duration() != 0) continue;
        double next = i + 1 < subtitles_.size() ? subtitles_[i + 1].start() : s.start() + 5;
        s.timeRange.duration = Time(next - s.start());
    }
    std::erase_if(subtitles_, [](const Subtitle& s) { return s.contents.empty(); });
    for (auto& s : subtitles_) s.track = self;
    changed();
}

void SubtitleTrack::detectLanguage() {
    Snapshot list = subtitles();
    std::u16string text;
    for (const Subtitle& subtitle : *list)
        for (const auto& content : subtitle.contents)
            if (auto* string = dynamic_cast<const SubtitleString*>(content.get())) {
                text += u' ';
                text += string->attributedString.string();
            }
    std::optional<LanguageCode> code;
    if (auto name = platform::dominantLanguage(text)) code = LanguageCode::init(*name);
    if (!code)
        if (auto name = platform::detectLanguage(text)) code = LanguageCode::init(*name);
    if (code) setLanguageCode(code);
}

void SubtitleTrack::setLoading(bool loading) {
    {
        std::lock_guard lock(mutex_);
        loading_ = loading;
    }
    if (!loading) loaded_.notify_all();
}

bool SubtitleTrack::isLoading() const {
    std::lock_guard lock(mutex_);
    return loading_;
}

void SubtitleTrack::waitUntilLoaded() const {
    std::unique_lock lock(mutex_);
    loaded_.wait(lock, [this] { return !loading_; });
}

}  // namespace tavren
