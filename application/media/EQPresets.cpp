#include "application/media/EQPresets.h"

#include <chrono>
#include <ctime>
#include <type_traits>

#include "application/foundation/SupportFolders.h"
#include "platform/foundation/SaveFailures.h"
#include "platform/foundation/KeyedCoding.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"

namespace tavren {

namespace {

template <typename Preset>
struct Traits;

template <>
struct Traits<VideoEQ> {
    static constexpr const char* fileName = "VideoEQPresets";
    static constexpr const char* notification = VideoEQPresetsDidChangeNotification;
    static constexpr int64_t initialNextId = 1;
    static constexpr int64_t lowestKeptId = 1;  // presets 1 and up; 0 and below are working values
};

template <>
struct Traits<AudioEQ> {
    static constexpr const char* fileName = "AudioEQPresets";
    static constexpr const char* notification = AudioEQPresetsDidChangeNotification;
    static constexpr int64_t initialNextId = AudioEQ::firstUserPresetId;
    static constexpr int64_t lowestKeptId = AudioEQ::firstUserPresetId;
};

std::filesystem::path asidePath(const std::filesystem::path& file) {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::filesystem::path candidate = file;
    candidate += std::string(".damaged-") + stamp;
    for (int n = 2; std::filesystem::exists(candidate) && n < 1000; ++n) {
        candidate = file;
        candidate += std::string(".damaged-") + stamp + "-" + std::to_string(n);
    }
    return candidate;
}

}  // namespace

template <typename Preset>
EQPresetStore<Preset>::EQPresetStore(std::filesystem::path file)
    : file_(std::move(file)), nextId_(Traits<Preset>::initialNextId) {}

template <typename Preset>
EQPresetStore<Preset>& EQPresetStore<Preset>::shared() {
    static EQPresetStore store(applicationSupportURL(Traits<Preset>::fileName).path());
    return store;
}

template <typename Preset>
void EQPresetStore<Preset>::loadLocked() {
    if (loaded_) return;
    loaded_ = true;
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) return;

    bool damaged = false;
    std::vector<Preset> decoded;
    try {
        const platform::PlistValue plist = platform::PropertyListSerialization::readFile(file_);
        const platform::PlistArray* elements = plist.asArray();
        if (!elements) {
            damaged = true;
        } else {
            for (const auto& element : *elements) {
                try {
                    decoded.push_back(platform::PropertyListDecoder::decodeFromValue<Preset>(element));
                } catch (const std::exception&) {
                    damaged = true;  // keep the others; the whole file is set aside below
                }
            }
        }
    } catch (const std::exception&) {
        damaged = true;
    }

    int64_t highest = Traits<Preset>::lowestKeptId - 1;
    for (const auto& preset : decoded) highest = std::max(highest, preset.id);
    if (!decoded.empty() || !damaged) nextId_ = highest + 1;
    for (auto& preset : decoded)
        if (preset.id >= Traits<Preset>::lowestKeptId) presets_.push_back(std::move(preset));

    if (damaged) {
        // Never write over presets we could not read: keep the file beside the new one.
        const auto aside = asidePath(file_);
        std::filesystem::rename(file_, aside, ec);
        if (!ec) {
            movedAside_ = aside;
            platform::reportDamagedStore(file_.filename().string().find("Audio") != std::string::npos
                                             ? "audio equaliser presets"
                                             : "video equaliser presets",
                                         file_, aside, !decoded.empty());
        }
    }
}

template <typename Preset>
void EQPresetStore<Preset>::saveLocked() {
    if (!movedAside_.empty() || !std::filesystem::exists(file_)) {
        std::error_code ec;
        std::filesystem::create_directories(file_.parent_path(), ec);
    }
    try {
        platform::PropertyListSerialization::writeFile(file_, platform::PropertyListEncoder::encodeToValue(presets_));
    } catch (const std::exception&) {
        // the list in memory keeps the change; the next save tries again
    }
}

template <typename Preset>
void EQPresetStore<Preset>::post() {
    platform::NotificationCenter::defaultCenter().post(Traits<Preset>::notification);
}

template <typename Preset>
std::vector<Preset> EQPresetStore<Preset>::presets() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return presets_;
}

template <typename Preset>
int64_t EQPresetStore<Preset>::nextPresetId() {
    std::lock_guard lock(mutex_);
    loadLocked();
    return nextId_;
}

template <typename Preset>
std::filesystem::path EQPresetStore<Preset>::movedAsidePath() {
    std::lock_guard lock(mutex_);
    return movedAside_;
}

template <typename Preset>
Preset EQPresetStore<Preset>::addPreset(const std::string& name, typename Preset::Content content) {
    Preset preset;
    {
        std::lock_guard lock(mutex_);
        loadLocked();
        preset = Preset{nextId_, name, std::move(content)};
        presets_.push_back(preset);
        saveLocked();
        ++nextId_;
    }
    post();
    return preset;
}

template <typename Preset>
void EQPresetStore<Preset>::updatePreset(const Preset& preset) {
    {
        std::lock_guard lock(mutex_);
        loadLocked();
        auto it = std::find_if(presets_.begin(), presets_.end(), [&](const Preset& p) { return p.id == preset.id; });
        if (it == presets_.end()) return;
        *it = preset;
        saveLocked();
    }
    post();
}

template <typename Preset>
void EQPresetStore<Preset>::removePresets(const std::vector<Preset>& removed) {
    if (removed.empty()) return;
    {
        std::lock_guard lock(mutex_);
        loadLocked();
        std::erase_if(presets_, [&](const Preset& p) {
            return std::any_of(removed.begin(), removed.end(), [&](const Preset& r) { return r.id == p.id; });
        });
        saveLocked();
    }
    post();
}

template <typename Preset>
void EQPresetStore<Preset>::savePresets() {
    std::lock_guard lock(mutex_);
    loadLocked();
    saveLocked();
}

template class EQPresetStore<VideoEQ>;
template class EQPresetStore<AudioEQ>;

}  // namespace tavren
