#pragma once
// The equaliser preset stores: the user's video presets and audio presets, each a list kept in its own binary
// property-list file in the application-support folder ("VideoEQPresets", "AudioEQPresets"), loaded on first use.
// Identifiers are never reused within a run: video presets count from 1, audio user presets from 100 (1 to 23 are
// the built-ins, which are never written). Every change is saved at once and announced with
// "VideoEQ.presetsDidChangeNotification" / "AudioEQ.presetsDidChangeNotification" (no object).
//
// Files are written atomically. A file that cannot be read as a list of presets is moved aside (renamed with a
// ".damaged-" suffix and a time stamp) before anything is written over it, and the presets that did decode are
// kept; a missing file is an empty list.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "application/media/AudioEQ.h"
#include "application/media/VideoEQ.h"

namespace tavren {

inline constexpr const char* VideoEQPresetsDidChangeNotification = "VideoEQ.presetsDidChangeNotification";
inline constexpr const char* AudioEQPresetsDidChangeNotification = "AudioEQ.presetsDidChangeNotification";

template <typename Preset>
class EQPresetStore {
public:
    // A store over a file (tests); shared() is the process-wide one over the support folder's file.
    explicit EQPresetStore(std::filesystem::path file);
    static EQPresetStore& shared();

    std::vector<Preset> presets();
    int64_t nextPresetId();
    // Appends a new preset with the next identifier, saves, announces; names are taken as they are.
    Preset addPreset(const std::string& name, typename Preset::Content content);
    // Replaces the stored preset with the same identifier; without one, nothing happens.
    void updatePreset(const Preset& preset);
    // Removes every stored preset with one of the given identifiers; an empty argument does nothing at all.
    void removePresets(const std::vector<Preset>& presets);
    void savePresets();

    const std::filesystem::path& file() const { return file_; }
    // Where a damaged file was moved to (empty when none was).
    std::filesystem::path movedAsidePath();

private:
    void loadLocked();
    void saveLocked();
    void post();

    std::filesystem::path file_;
    std::mutex mutex_;
    bool loaded_ = false;
    std::vector<Preset> presets_;
    int64_t nextId_;
    std::filesystem::path movedAside_;
};

using VideoEQPresetStore = EQPresetStore<VideoEQ>;
using AudioEQPresetStore = EQPresetStore<AudioEQ>;

}  // namespace tavren
