#include "platform/appkit/Pasteboard.h"

#include <algorithm>

namespace platform {

std::shared_ptr<PasteboardItem> PasteboardItem::withURL(const std::string& url) {
    auto item = make();
    item->setString(url, url.rfind("file://", 0) == 0 ? PasteboardTypes::fileURL : PasteboardTypes::url);
    return item;
}

void PasteboardItem::setData(std::vector<uint8_t> data, const PasteboardType& type) {
    for (auto& entry : entries_)
        if (entry.first == type) {
            entry.second = std::move(data);
            return;
        }
    entries_.emplace_back(type, std::move(data));
}

void PasteboardItem::setString(const std::string& text, const PasteboardType& type) {
    setData(std::vector<uint8_t>(text.begin(), text.end()), type);
}

std::optional<std::vector<uint8_t>> PasteboardItem::data(const PasteboardType& type) const {
    for (auto& entry : entries_)
        if (entry.first == type) return entry.second;
    return std::nullopt;
}

std::optional<std::string> PasteboardItem::string(const PasteboardType& type) const {
    auto bytes = data(type);
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::vector<PasteboardType> PasteboardItem::types() const {
    std::vector<PasteboardType> list;
    for (auto& entry : entries_) list.push_back(entry.first);
    return list;
}

bool PasteboardItem::hasType(const PasteboardType& type) const {
    return std::any_of(entries_.begin(), entries_.end(), [&](const auto& e) { return e.first == type; });
}

std::optional<std::string> PasteboardItem::url() const {
    if (auto u = string(PasteboardTypes::fileURL)) return u;
    return string(PasteboardTypes::url);
}

std::shared_ptr<Pasteboard> Pasteboard::general() {
    static auto board = std::make_shared<Pasteboard>();
    return board;
}

std::shared_ptr<Pasteboard> Pasteboard::drag() {
    static auto board = std::make_shared<Pasteboard>();
    return board;
}

std::shared_ptr<Pasteboard> Pasteboard::withUniqueName() { return std::make_shared<Pasteboard>(); }

long Pasteboard::clearContents() {
    std::function<void()> handler;
    long count;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.clear();
        count = ++changeCount_;
        handler = changeHandler_;
    }
    if (handler) handler();
    return count;
}

bool Pasteboard::writeObjects(const std::vector<PasteboardItemPtr>& items) {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& item : items)
            if (item) items_.push_back(item);
        ++changeCount_;
        handler = changeHandler_;
    }
    if (handler) handler();
    return true;
}

std::vector<PasteboardItemPtr> Pasteboard::pasteboardItems() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

std::vector<PasteboardType> Pasteboard::types() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PasteboardType> list;
    for (auto& item : items_)
        for (auto& t : item->types())
            if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(t);
    return list;
}

std::optional<PasteboardType> Pasteboard::availableType(const std::vector<PasteboardType>& wanted) const {
    auto have = types();
    for (auto& t : wanted)
        if (std::find(have.begin(), have.end(), t) != have.end()) return t;
    return std::nullopt;
}

bool Pasteboard::setString(const std::string& text, const PasteboardType& type) {
    return setData(std::vector<uint8_t>(text.begin(), text.end()), type);
}

std::optional<std::string> Pasteboard::string(const PasteboardType& type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& item : items_)
        if (auto s = item->string(type)) return s;
    return std::nullopt;
}

bool Pasteboard::setData(std::vector<uint8_t> data, const PasteboardType& type) {
    std::function<void()> handler;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) items_.push_back(PasteboardItem::make());
        items_.front()->setData(std::move(data), type);
        ++changeCount_;
        handler = changeHandler_;
    }
    if (handler) handler();
    return true;
}

std::optional<std::vector<uint8_t>> Pasteboard::data(const PasteboardType& type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& item : items_)
        if (auto d = item->data(type)) return d;
    return std::nullopt;
}

std::vector<std::string> Pasteboard::urls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> list;
    for (auto& item : items_)
        if (auto u = item->url()) list.push_back(*u);
    return list;
}

long Pasteboard::changeCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return changeCount_;
}

void Pasteboard::setChangeHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    changeHandler_ = std::move(handler);
}

void DraggingInfo::enumerateItems(
    const std::function<void(const std::optional<std::string>& url, const PasteboardItemPtr& item)>& visit) const {
    if (!pasteboard) return;
    for (auto& item : pasteboard->pasteboardItems()) visit(item->url(), item);
}

}  // namespace platform
