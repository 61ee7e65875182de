#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/NumberText.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace platform {

namespace {

constexpr int64_t kArchiveVersion = 100000;
constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr const char* kColorClass = "NSColor";

[[noreturn]] void failArchive(const std::string& what) { throw KeyedArchiveError("keyed archive: " + what); }

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Writing

KeyedArchiver::KeyedArchiver() { objects_.push_back(PlistValue("$null")); }

PlistUID KeyedArchiver::addObject(const std::vector<std::string>& classes, PlistDictionary fields) {
    PlistUID classUID{};
    bool found = false;
    for (const auto& [names, uid] : classes_)
        if (names == classes) {
            classUID = uid;
            found = true;
        }
    // The object goes first, its class description after it (as the platform's archiver orders them).
    const PlistUID objectUID{objects_.size()};
    objects_.push_back(PlistValue());
    if (!found) {
        classUID = PlistUID{objects_.size()};
        PlistArray hierarchy;
        for (const auto& name : classes) hierarchy.push_back(PlistValue(name));
        objects_.push_back(PlistValue(PlistDictionary{{"$classname", PlistValue(classes.empty() ? "" : classes.front())},
                                                      {"$classes", PlistValue(std::move(hierarchy))}}));
        classes_.emplace_back(classes, classUID);
    }
    fields["$class"] = PlistValue(classUID);
    objects_[objectUID.value] = PlistValue(std::move(fields));
    return objectUID;
}

PlistUID KeyedArchiver::addString(const std::string& text) {
    objects_.push_back(PlistValue(text));
    return PlistUID{objects_.size() - 1};
}

PlistValue KeyedArchiver::archiveValue(PlistUID root) const {
    return PlistValue(PlistDictionary{
        {"$archiver", PlistValue(kArchiverName)},
        {"$version", PlistValue(kArchiveVersion)},
        {"$top", PlistValue(PlistDictionary{{"root", PlistValue(root)}})},
        {"$objects", PlistValue(objects_)},
    });
}

Data KeyedArchiver::finish(PlistUID root) const {
    return PropertyListSerialization::write(archiveValue(root), PlistFormat::binary);
}

// ---------------------------------------------------------------------------------------------------------------
// Reading

KeyedUnarchiver::KeyedUnarchiver(const Data& archive) {
    PlistValue value;
    try {
        value = PropertyListSerialization::read(archive);
    } catch (const PropertyListError& e) {
        failArchive(std::string("not a property list (") + e.what() + ")");
    }
    load(value);
}

KeyedUnarchiver::KeyedUnarchiver(const PlistValue& archive) { load(archive); }

void KeyedUnarchiver::load(const PlistValue& archive) {
    archive_ = archive;
    const PlistDictionary* top = archive_.asDictionary();
    if (!top) failArchive("the top level is not a dictionary");
    const PlistValue* archiver = archive_.find("$archiver");
    if (!archiver || !archiver->asString() || *archiver->asString() != kArchiverName) failArchive("unknown archiver");
    const PlistValue* version = archive_.find("$version");
    if (!version || version->asInteger() != kArchiveVersion) failArchive("unknown version");
    const PlistValue* objects = archive_.find("$objects");
    if (!objects || !objects->asArray() || objects->asArray()->empty()) failArchive("no object table");
    objects_ = objects->asArray();
    const PlistValue* topObjects = archive_.find("$top");
    const PlistValue* rootValue = topObjects ? topObjects->find("root") : nullptr;
    if (!rootValue || !rootValue->asUID()) failArchive("no root object");
    root_ = *rootValue->asUID();
    if (root_.value == 0 || root_.value >= objects_->size()) failArchive("root UID out of range");
}

KeyedUnarchiver::Object KeyedUnarchiver::object(PlistUID uid, const std::set<std::string>& allowedClasses) const {
    if (uid.value == 0 || uid.value >= objects_->size()) failArchive("object UID out of range");
    const PlistValue& entry = (*objects_)[uid.value];
    const PlistDictionary* fields = entry.asDictionary();
    if (!fields) failArchive("object is not a dictionary");
    auto classRef = fields->find("$class");
    if (classRef == fields->end() || !classRef->second.asUID()) failArchive("object without a class");
    const PlistUID classUID = *classRef->second.asUID();
    if (classUID.value == 0 || classUID.value >= objects_->size() || classUID == uid) failArchive("class UID out of range");
    const PlistValue& classEntry = (*objects_)[classUID.value];
    const PlistValue* className = classEntry.find("$classname");
    const PlistValue* classes = classEntry.find("$classes");
    if (!className || !className->asString() || !classes || !classes->asArray()) failArchive("malformed class description");
    if (!allowedClasses.count(*className->asString()))
        failArchive("class " + *className->asString() + " is not allowed here");
    return {*className->asString(), fields};
}

std::optional<std::string> KeyedUnarchiver::string(const PlistValue& value) const {
    const auto uid = value.asUID();
    if (!uid || uid->value == 0 || uid->value >= objects_->size()) return std::nullopt;
    const std::string* text = (*objects_)[uid->value].asString();
    if (!text) return std::nullopt;
    return *text;
}

// ---------------------------------------------------------------------------------------------------------------
// Colours

namespace {

// Colour-space numbers of the colour object.
enum ColorSpace : int64_t {
    calibratedRGB = 1,
    deviceRGB = 2,
    calibratedWhite = 3,
    deviceWhite = 4,
    deviceCMYK = 5,
    named = 6,
};

std::string componentText(double value) {
    char buffer[40];
    platform::cSnprintf(buffer, sizeof buffer, "%.17g", value);
    // Shortest form that reads back exactly.
    for (int precision = 1; precision < 17; ++precision) {
        char shorter[40];
        platform::cSnprintf(shorter, sizeof shorter, "%.*g", precision, value);
        double back = 0;
        std::from_chars(shorter, shorter + std::char_traits<char>::length(shorter), back);
        if (back == value) return shorter;
    }
    return buffer;
}

// "r g b" or "r g b a", with the terminating NUL the platform writes.
std::optional<std::vector<double>> components(const PlistValue* value) {
    if (!value) return std::nullopt;
    const Data* data = value->asData();
    if (!data || data->size() > 256) return std::nullopt;
    std::string text(data->begin(), data->end());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::vector<double> result;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
        if (p == end) break;
        double v = 0;
        auto [next, ec] = std::from_chars(p, end, v);
        if (ec != std::errc() || !std::isfinite(v)) return std::nullopt;
        result.push_back(v);
        p = next;
    }
    return result;
}

std::optional<ArchivedColor> colorObject(const KeyedUnarchiver& archive, PlistUID uid, int depth) {
    if (depth > KeyedUnarchiver::kMaxDepth) return std::nullopt;
    const auto object = archive.object(uid, {kColorClass});
    auto field = [&](const char* key) -> const PlistValue* {
        auto it = object.fields->find(key);
        return it == object.fields->end() ? nullptr : &it->second;
    };
    const PlistValue* spaceValue = field("NSColorSpace");
    if (!spaceValue || !spaceValue->asInteger()) return std::nullopt;
    switch (*spaceValue->asInteger()) {
    case calibratedRGB:
    case deviceRGB: {
        auto c = components(field("NSRGB"));
        if (!c || (c->size() != 3 && c->size() != 4)) return std::nullopt;
        return ArchivedColor{(*c)[0], (*c)[1], (*c)[2], c->size() == 4 ? (*c)[3] : 1.0};
    }
    case calibratedWhite:
    case deviceWhite: {
        auto c = components(field("NSWhite"));
        if (!c || (c->size() != 1 && c->size() != 2)) return std::nullopt;
        return ArchivedColor{(*c)[0], (*c)[0], (*c)[0], c->size() == 2 ? (*c)[1] : 1.0};
    }
    case deviceCMYK: {
        auto c = components(field("NSCMYK"));
        if (!c || (c->size() != 4 && c->size() != 5)) return std::nullopt;
        const double k = (*c)[3];
        return ArchivedColor{(1 - (*c)[0]) * (1 - k), (1 - (*c)[1]) * (1 - k), (1 - (*c)[2]) * (1 - k),
                             c->size() == 5 ? (*c)[4] : 1.0};
    }
    case named: {
        // A catalogue colour carries the colour it stands for.
        const PlistValue* fallback = field("NSColor");
        if (!fallback || !fallback->asUID()) return std::nullopt;
        return colorObject(archive, *fallback->asUID(), depth + 1);
    }
    default:
        return std::nullopt;
    }
}

}  // namespace

Data archivedColorData(const ArchivedColor& color) {
    KeyedArchiver archiver;
    std::string text = componentText(color.red) + " " + componentText(color.green) + " " + componentText(color.blue);
    if (color.alpha != 1) text += " " + componentText(color.alpha);
    Data rgb(text.begin(), text.end());
    rgb.push_back(0);
    const PlistUID root = archiver.addObject({kColorClass, "NSObject"}, PlistDictionary{
                                                                              {"NSColorSpace", PlistValue(int64_t(deviceRGB))},
                                                                              {"NSRGB", PlistValue(std::move(rgb))},
                                                                          });
    return archiver.finish(root);
}

std::optional<ArchivedColor> unarchivedColorData(const Data& data) {
    try {
        KeyedUnarchiver archive(data);
        return colorObject(archive, archive.root(), 0);
    } catch (const KeyedArchiveError&) {
        return std::nullopt;
    }
}

}  // namespace platform
