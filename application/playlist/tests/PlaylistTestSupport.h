#pragma once
// Shared helpers of the playlist tests: the golden property lists (made by scripts/fixtures/playlist.sh with Python's
// plistlib) and small builders.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "application/playlist/MediaItem.h"
#include "platform/foundation/PropertyList.h"
#include "platform/testsupport/TestSupport.h"

namespace playlisttest {

// The folder with the golden files (scripts/fixtures/playlist.sh makes them with Python's plistlib).
inline std::filesystem::path goldenDir() { return std::filesystem::path(TAVREN_FIXTURES_DIR) / "playlist"; }

inline std::string goldenScript() { return std::string(TAVREN_SOURCE_DIR) + "/scripts/fixtures/playlist_golden.py"; }

inline platform::PlistValue golden(const std::string& name) {
    return platform::PropertyListSerialization::readFile(goldenDir() / name);
}

inline platform::Data goldenBytes(const std::string& name) {
    return platform::dataFromString(testsupport::readFile(goldenDir() / name));
}

// Compares two dictionaries key by key (each key's value, and the key sets), recursing into nested dictionaries.
inline void expectSameKeys(const platform::PlistValue& ours, const platform::PlistValue& expected,
                           const std::string& where = "") {
    const auto* a = ours.asDictionary();
    const auto* b = expected.asDictionary();
    if (!a || !b) {
        EXPECT_EQ(ours, expected) << where << ": " << ours.description() << " vs " << expected.description();
        return;
    }
    for (const auto& [key, value] : *b) {
        auto it = a->find(key);
        if (it == a->end()) {
            ADD_FAILURE() << where << "." << key << " is missing";
            continue;
        }
        if (value.asDictionary()) {
            expectSameKeys(it->second, value, where + "." + key);
        } else if (const auto* list = value.asArray(); list && it->second.asArray() &&
                                                       list->size() == it->second.asArray()->size()) {
            for (size_t i = 0; i < list->size(); ++i)
                expectSameKeys(*it->second.at(i), *value.at(i), where + "." + key + "[" + std::to_string(i) + "]");
        } else {
            EXPECT_EQ(it->second, value) << where << "." << key << ": " << it->second.description() << " vs "
                                         << value.description();
        }
    }
    for (const auto& [key, value] : *a)
        if (!b->count(key)) ADD_FAILURE() << where << "." << key << " is written but not expected";
}

// Python reads what we wrote and finds the same values as in the golden files (pairs of our bytes and the name of
// a golden file; one Python run for all).
inline void expectPythonReadsSame(const std::vector<std::pair<platform::Data, std::string>>& written) {
    auto dir = testsupport::makeTempDir("ours");
    std::string arguments;
    for (size_t i = 0; i < written.size(); ++i) {
        auto file = dir / ("ours" + std::to_string(i) + ".plist");
        testsupport::writeFile(file, platform::stringFromData(written[i].first));
        arguments += " '" + file.string() + "' '" + (goldenDir() / written[i].second).string() + "'";
    }
    std::string out;
    int rc = testsupport::runCommand(
        "python3 '" + goldenScript() + "' --same" + arguments + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << out;
}

// The item of the golden file "item-full.plist", built in code.
tavren::MediaItemPtr fullItem();

inline platform::URL fileURL(const std::string& path) { return platform::URL::fileURL(path, false); }

inline std::vector<tavren::MediaItemPtr> makeItems(const std::vector<std::string>& names) {
    std::vector<tavren::MediaItemPtr> items;
    for (const auto& name : names) items.push_back(tavren::MediaItem::make(fileURL("/m/" + name)));
    return items;
}

}  // namespace playlisttest

#include "application/playlist/Playlist.h"

namespace playlisttest {

// Records the keys announced by a playlist, in the order of their did-change notices.
class NoticeRecorder {
public:
    explicit NoticeRecorder(const std::shared_ptr<tavren::Playlist>& playlist,
                            std::vector<std::string> keys = {"name", "items", "arrangedItems", "filter", "isShuffled",
                                                             "repeatMode", "previousItem", "currentItem", "nextItem"}) {
        for (const auto& key : keys)
            observations_.push_back(playlist->observe(
                key, platform::KVOptions::none,
                [this](platform::Observable&, const std::string& keyPath, const platform::KVChange&) {
                    notices.push_back(keyPath);
                }));
    }
    size_t count(const std::string& key) const { return std::count(notices.begin(), notices.end(), key); }
    void clear() { notices.clear(); }
    std::vector<std::string> notices;

private:
    std::vector<std::unique_ptr<platform::KeyValueObservation>> observations_;
};

// Names of the items' files, in order.
inline std::vector<std::string> names(const std::vector<tavren::MediaItemPtr>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item ? item->url().lastPathComponent() : "-");
    return out;
}
inline std::string name(const tavren::MediaItemPtr& item) { return item ? item->url().lastPathComponent() : "-"; }

// A random source that answers the given numbers in turn (then starts again).
inline tavren::RandomSource scripted(std::vector<uint32_t> numbers) {
    auto state = std::make_shared<std::pair<std::vector<uint32_t>, size_t>>(std::move(numbers), 0);
    return [state] {
        uint32_t value = state->first[state->second % state->first.size()];
        ++state->second;
        return value;
    };
}

}  // namespace playlisttest
