#include "application/playlist/Playlist.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <unordered_set>

#include "application/foundation/LocalizedTitles.h"
#include "application/playlist/SortOrders.h"
#include "application/playlist/StableSort.h"
#include "platform/foundation/PropertyList.h"

using namespace platform;

namespace tavren {

Playlist::Playlist(std::vector<MediaItemPtr> items) : items_(std::move(items)), arrangedItems_(items_) {
    sequencer_ = std::make_shared<SerialSequencer>(*this);
    sequencer_->setCurrentItem(nullptr);
}

Playlist::~Playlist() {
    if (sequencer_) sequencer_->detach();
}

void Playlist::announce(const char* key, const std::function<void()>& change) {
    willChangeValueForKey(key);
    change();
    didChangeValueForKey(key);
}

// MARK: - Properties

std::string Playlist::countText() const {
    return playlistCountText(static_cast<int64_t>(arrangedItems_.size()), static_cast<int64_t>(items_.size()),
                             filter_.has_value());
}

void Playlist::setName(std::string name) {
    announce("name", [&] { name_ = std::move(name); });
}

void Playlist::setArrangedItems(std::vector<MediaItemPtr> items) {
    announce("arrangedItems", [&] { arrangedItems_ = std::move(items); });
}

void Playlist::recomputeArrangedItems() {
    if (!filter_) {
        setArrangedItems(items_);
        return;
    }
    std::vector<MediaItemPtr> arranged;
    for (const auto& item : items_)
        if (filter_->evaluate(*item)) arranged.push_back(item);
    setArrangedItems(std::move(arranged));
}

void Playlist::setFilter(std::optional<MediaItemFilter> filter) {
    if (filter == filter_) return;
    willChangeValueForKey("filter");
    filter_ = std::move(filter);
    recomputeArrangedItems();
    didChangeValueForKey("filter");
    auto sequencer = sequencer_;
    sequencer->filterDidChange();
}

void Playlist::setRepeatMode(RepeatMode mode) {
    if (mode == repeatMode_) return;
    announce("repeatMode", [&] { repeatMode_ = mode; });
    auto sequencer = sequencer_;
    sequencer->repeatModeDidChange();
}

bool Playlist::isShuffled() const { return dynamic_cast<const RandomSequencer*>(sequencer_.get()) != nullptr; }

void Playlist::replaceSequencer(std::shared_ptr<Sequencer> sequencer) {
    if (sequencer_) sequencer_->detach();
    sequencer_ = std::move(sequencer);
}

void Playlist::setShuffled(bool shuffled) {
    willChangeValueForKey("isShuffled");
    if (shuffled) {
        replaceSequencer(std::make_shared<RandomSequencer>(*this, random_));
    } else {
        replaceSequencer(std::make_shared<SerialSequencer>(*this));
    }
    auto sequencer = sequencer_;
    MediaItemPtr current = currentItem_;
    sequencer->setCurrentItem(current);
    didChangeValueForKey("isShuffled");
}

void Playlist::setRandomSource(RandomSource random) { random_ = std::move(random); }

void Playlist::setPreviousItem(MediaItemPtr item) {
    if (item == previousItem_) return;
    announce("previousItem", [&] { previousItem_ = std::move(item); });
}

void Playlist::setCurrentItem(MediaItemPtr item) {
    if (item == currentItem_) return;
    announce("currentItem", [&] { currentItem_ = std::move(item); });
}

void Playlist::setNextItem(MediaItemPtr item) {
    if (item == nextItem_) return;
    announce("nextItem", [&] { nextItem_ = std::move(item); });
}

// MARK: - Editing

void Playlist::insert(const std::vector<MediaItemPtr>& items, size_t index) {
    index = std::min(index, items_.size());
    announce("items", [&] { items_.insert(items_.begin() + static_cast<ptrdiff_t>(index), items.begin(), items.end()); });
    recomputeArrangedItems();
    auto sequencer = sequencer_;
    sequencer->itemsDidInsert();
}

void Playlist::append(const std::vector<MediaItemPtr>& items, const MediaItemPtr& current) {
    announce("items", [&] { items_.insert(items_.end(), items.begin(), items.end()); });
    recomputeArrangedItems();
    auto sequencer = sequencer_;
    // The sequencer learns of the new items first: a shuffled one draws only from the items it was told of.
    sequencer->itemsDidInsert();
    MediaItemPtr chosen = current;
    if (chosen && std::find(arrangedItems_.begin(), arrangedItems_.end(), chosen) != arrangedItems_.end()) {
        sequencer->setCurrentItem(chosen);
        return;
    }
    // No item to start from: the sequencer loses its position and the former current item goes too (the serial
    // sequencer alone would keep an item the playlist still holds).
    sequencer->reset();
    setCurrentItem(nullptr);
}

void Playlist::replaceItems(std::vector<MediaItemPtr> items, const MediaItemPtr& current) {
    announce("items", [&] { items_ = std::move(items); });
    recomputeArrangedItems();
    auto sequencer = sequencer_;
    MediaItemPtr chosen = current;
    sequencer->itemsDidReplace(chosen);
}

void Playlist::sortItemsWith(const std::function<void(std::vector<MediaItemPtr>&)>& sort) {
    if (items_.empty()) return;
    willChangeValueForKey("items");
    sort(items_);
    recomputeArrangedItems();
    didChangeValueForKey("items");
    auto sequencer = sequencer_;
    sequencer->orderDidChange();
}

void Playlist::sortItems(const ItemOrdering& precedes) {
    sortItemsWith([&](std::vector<MediaItemPtr>& items) { stableSort(items, precedes); });
}

void Playlist::sortItems(URLCompareOptions options, bool descending) {
    sortItemsWith([&](std::vector<MediaItemPtr>& items) {
        sortByURL(items, [](const MediaItemPtr& item) -> const URL& { return item->url(); }, options, descending);
    });
}

void Playlist::moveItem(const IndexSet& indexes, size_t destination) {
    const size_t count = arrangedItems_.size();
    std::vector<MediaItemPtr> moved, kept;
    size_t movedAbove = 0;
    for (size_t i = 0; i < count; ++i) {
        if (indexes.contains(static_cast<long>(i))) {
            moved.push_back(arrangedItems_[i]);
            if (i < destination) ++movedAbove;
        } else {
            kept.push_back(arrangedItems_[i]);
        }
    }
    if (moved.empty()) return;
    size_t at = std::min(destination > movedAbove ? destination - movedAbove : 0, kept.size());
    kept.insert(kept.begin() + static_cast<ptrdiff_t>(at), moved.begin(), moved.end());

    willChangeValueForKey("items");
    // Without a filter the arranged items are the items: both take the new order.
    if (!filter_) items_ = kept;
    setArrangedItems(std::move(kept));
    didChangeValueForKey("items");
    auto sequencer = sequencer_;
    sequencer->orderDidChange();
}

void Playlist::removeItemsAtIndexes(const IndexSet& indexes) {
    const std::vector<long> positions = indexes.toVector();
    for (auto it = positions.rbegin(); it != positions.rend(); ++it) {
        const size_t index = static_cast<size_t>(*it);
        if (index >= arrangedItems_.size()) continue;
        MediaItemPtr item = arrangedItems_[index];
        announce("arrangedItems", [&] { arrangedItems_.erase(arrangedItems_.begin() + static_cast<ptrdiff_t>(index)); });
        auto last = std::find(items_.rbegin(), items_.rend(), item);
        if (last != items_.rend()) announce("items", [&] { items_.erase(std::next(last).base()); });
    }
    auto sequencer = sequencer_;
    sequencer->itemsDidRemove();
}

void Playlist::removeItems(const std::vector<MediaItemPtr>& items) {
    if (items.empty()) return;
    willChangeValueForKey("items");
    deleteItems(items);
    didChangeValueForKey("items");
}

void Playlist::deleteItems(const std::vector<MediaItemPtr>& items) {
    std::unordered_set<const MediaItem*> gone;
    for (const auto& item : items) gone.insert(item.get());
    auto isGone = [&](const MediaItemPtr& item) { return gone.count(item.get()) != 0; };
    announce("arrangedItems", [&] { std::erase_if(arrangedItems_, isGone); });
    announce("items", [&] { std::erase_if(items_, isGone); });
    auto sequencer = sequencer_;
    sequencer->itemsDidRemove();
}

void Playlist::removeAllItems() {
    if (items_.empty()) return;
    willChangeValueForKey("items");
    items_.clear();
    recomputeArrangedItems();
    didChangeValueForKey("items");
    auto sequencer = sequencer_;
    sequencer->itemsDidRemove();
}

// MARK: - Stepping

void Playlist::moveToPrevious() {
    lastPlayedItem_ = currentItem_;
    auto sequencer = sequencer_;
    sequencer->moveToPrevious();
}

void Playlist::moveToNext() {
    lastPlayedItem_ = currentItem_;
    auto sequencer = sequencer_;
    sequencer->moveToNext();
}

void Playlist::selectItem(int64_t position) {
    lastPlayedItem_ = currentItem_;
    if (position < 0 || static_cast<uint64_t>(position) >= arrangedItems_.size()) return;
    auto sequencer = sequencer_;
    sequencer->selectItem(static_cast<size_t>(position));
}

// MARK: - Observation

std::any Playlist::valueForKey(const std::string& key) const {
    auto object = [](const MediaItemPtr& item) -> std::any {
        if (!item) return {};
        return std::static_pointer_cast<Observable>(item);
    };
    if (key == "name") return name_;
    if (key == "items") return items_;
    if (key == "arrangedItems") return arrangedItems_;
    if (key == "filter") return filter_ ? std::any(*filter_) : std::any();
    if (key == "isShuffled") return isShuffled();
    if (key == "repeatMode") return repeatMode_;
    if (key == "previousItem") return object(previousItem_);
    if (key == "currentItem") return object(currentItem_);
    if (key == "nextItem") return object(nextItem_);
    return Observable::valueForKey(key);
}

// MARK: - Stored form

void Playlist::encode(KeyedEncodingContainer& c) const {
    c.encode("name", name_);
    PlistArray items;
    items.reserve(items_.size());
    for (const auto& item : items_) items.push_back(item->encodedValue());
    c.encode("items", PlistValue(std::move(items)));
    c.encode("isShuffled", isShuffled());
    c.encode("repeatMode", rawValue(repeatMode_));
    if (currentItem_) {
        auto it = std::find(items_.begin(), items_.end(), currentItem_);
        if (it != items_.end()) c.encode("current", static_cast<int64_t>(it - items_.begin()));
    }
}

PlistValue Playlist::encodedValue() const {
    CodingPath path;
    KeyedEncodingContainer container(path);
    encode(container);
    return PlistValue(container.take());
}

Data Playlist::encoded() const { return PropertyListSerialization::write(encodedValue()); }

Playlist::Contents Playlist::Contents::decode(const PlistValue& value) {
    CodingPath path;
    const PlistDictionary& dictionary = coding::dictionaryFrom(value, path);
    Contents contents;

    auto name = dictionary.find("name");
    const std::string* text = name == dictionary.end() ? nullptr : name->second.asString();
    contents.name = text && *text != coding::kNullMarker ? *text : "???";

    if (auto items = dictionary.find("items"); items != dictionary.end()) {
        path.push_back("items");
        const PlistArray& array = coding::arrayFrom(items->second, path);
        for (size_t i = 0; i < array.size(); ++i) {
            path.push_back("Index " + std::to_string(i));
            KeyedDecodingContainer container(coding::dictionaryFrom(array[i], path), path);
            contents.items.push_back(MediaItem::decode(container));
            path.pop_back();
        }
        path.pop_back();
    }

    if (auto shuffled = dictionary.find("isShuffled"); shuffled != dictionary.end())
        contents.isShuffled = shuffled->second.asBool().value_or(false);
    if (auto mode = dictionary.find("repeatMode"); mode != dictionary.end()) {
        if (auto raw = mode->second.exactInteger(); raw && mode->second.type() != PlistValue::Type::boolean)
            contents.repeatMode = makeEnum<RepeatMode>(*raw).value_or(RepeatMode::off);
    }
    if (auto current = dictionary.find("current"); current != dictionary.end()) {
        auto raw = current->second.exactInteger();
        if (raw && current->second.type() != PlistValue::Type::boolean && *raw >= 0 &&
            static_cast<uint64_t>(*raw) < contents.items.size())
            contents.current = static_cast<size_t>(*raw);
    }
    return contents;
}

std::shared_ptr<Playlist> Playlist::makeFrom(const Contents& contents) {
    auto playlist = make(contents.items);
    playlist->name_ = contents.name;
    playlist->repeatMode_ = contents.repeatMode;
    playlist->setShuffled(contents.isShuffled);
    if (contents.current && *contents.current < playlist->items_.size()) {
        auto sequencer = playlist->sequencer_;
        sequencer->setCurrentItem(playlist->items_[*contents.current]);
    }
    return playlist;
}

std::shared_ptr<Playlist> Playlist::decoded(const Data& data) {
    return makeFrom(Contents::decode(stored::readPropertyList(data)));
}

Playlist::Contents Playlist::readContents(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw PlaylistError("The playlist file \"" + path.string() + "\" cannot be read: " + std::strerror(errno));
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) throw PlaylistError("The playlist file \"" + path.string() + "\" cannot be read.");
    try {
        return Contents::decode(PropertyListSerialization::read(bytes.str()));
    } catch (const PropertyListError& error) {
        throw PlaylistError("The playlist file \"" + path.string() + "\" is not a property list: " + error.what());
    } catch (const DecodingError& error) {
        throw PlaylistError("The playlist file \"" + path.string() + "\" cannot be decoded: " + error.what());
    }
}

std::string Playlist::readName(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw PlaylistError("The playlist file \"" + path.string() + "\" cannot be read: " + std::strerror(errno));
    }
    std::ostringstream bytes;
    bytes << file.rdbuf();
    if (file.bad()) throw PlaylistError("The playlist file \"" + path.string() + "\" cannot be read.");
    try {
        const PlistValue value = PropertyListSerialization::read(bytes.str());
        CodingPath codingPath;
        const PlistDictionary& dictionary = coding::dictionaryFrom(value, codingPath);
        if (auto items = dictionary.find("items"); items != dictionary.end()) {
            codingPath.push_back("items");
            const PlistArray& array = coding::arrayFrom(items->second, codingPath);
            for (size_t i = 0; i < array.size(); ++i)
                if (!array[i].asDictionary()) {
                    codingPath.push_back("Index " + std::to_string(i));
                    coding::dictionaryFrom(array[i], codingPath);  // throws the decoding error
                }
        }
        auto name = dictionary.find("name");
        const std::string* text = name == dictionary.end() ? nullptr : name->second.asString();
        return text && *text != coding::kNullMarker ? *text : "???";
    } catch (const PropertyListError& error) {
        throw PlaylistError("The playlist file \"" + path.string() + "\" is not a property list: " + error.what());
    } catch (const DecodingError& error) {
        throw PlaylistError("The playlist file \"" + path.string() + "\" cannot be decoded: " + error.what());
    }
}

void Playlist::replaceContents(const URL& url) {
    if (!url.isFileURL()) throw PlaylistError("A playlist file must be a local file: " + url.absoluteString());
    replaceContents(url.filePath());
}

void Playlist::replaceContents(const std::filesystem::path& path) {
    Contents contents = readContents(path);  // throws before anything changes
    setName(contents.name);
    removeAllItems();
    willChangeValueForKey("items");
    insert(contents.items, 0);
    didChangeValueForKey("items");
    setShuffled(contents.isShuffled);
    setRepeatMode(contents.repeatMode);
    if (contents.current && *contents.current < items_.size()) {
        auto sequencer = sequencer_;
        sequencer->setCurrentItem(items_[*contents.current]);
    }
}

void Playlist::writeToFile(const std::filesystem::path& path) const {
    std::error_code error;
    if (items_.empty() && std::filesystem::exists(path, error)) {
        try {
            readContents(path);
        } catch (const PlaylistError& damaged) {
            throw PlaylistError("The playlist file \"" + path.string() +
                                "\" cannot be read and is kept as it is instead of being replaced by an empty "
                                "playlist (" + damaged.what() + ")");
        }
    }
    try {
        PropertyListSerialization::writeFile(path, encodedValue());
    } catch (const std::exception& failure) {
        throw PlaylistError("The playlist file \"" + path.string() + "\" cannot be written: " + failure.what());
    }
}

}  // namespace tavren
