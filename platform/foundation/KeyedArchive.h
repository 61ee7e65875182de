#pragma once
// Keyed archives: the object-graph property lists of the platform's keyed archiver, as far as stored settings use
// them (colours inside subtitle styles). An archive is a dictionary
//     "$archiver" = "NSKeyedArchiver", "$version" = 100000, "$top" = {"root": UID},
//     "$objects"  = ["$null", object..., class description...]
// where an object is a dictionary whose "$class" is the UID of a class description {"$classname", "$classes"},
// other values are property-list values or UIDs of further objects (texts are objects too).
//
// Reading is strict: anything that is not exactly this structure, a UID out of range, a reference cycle or a class
// outside the allowed ones is a KeyedArchiveError. Nothing here crashes or loops on bad input.
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/foundation/PropertyList.h"

namespace platform {

class KeyedArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeyedArchiver {
public:
    KeyedArchiver();
    // Adds an object of a class (classes: the class and its superclasses, most derived first) with its fields, and
    // returns its UID. Field values may be UIDs of objects added before.
    PlistUID addObject(const std::vector<std::string>& classes, PlistDictionary fields);
    // Adds a text object and returns its UID.
    PlistUID addString(const std::string& text);
    // The archive with the given root, as a binary property list.
    Data finish(PlistUID root) const;
    PlistValue archiveValue(PlistUID root) const;

private:
    PlistArray objects_;
    std::vector<std::pair<std::vector<std::string>, PlistUID>> classes_;
};

class KeyedUnarchiver {
public:
    // Parses and checks the outer structure; throws KeyedArchiveError.
    explicit KeyedUnarchiver(const Data& archive);
    explicit KeyedUnarchiver(const PlistValue& archive);

    PlistUID root() const { return root_; }

    struct Object {
        std::string className;
        const PlistDictionary* fields;  // owned by the unarchiver
    };
    // The object a UID names; throws unless it is an object of one of the allowed classes.
    Object object(PlistUID uid, const std::set<std::string>& allowedClasses) const;
    // The text a field value refers to (a UID of a text object), or nothing.
    std::optional<std::string> string(const PlistValue& value) const;
    // Guards against reference cycles when a caller follows object references recursively.
    static constexpr int kMaxDepth = 16;

private:
    void load(const PlistValue& archive);
    PlistValue archive_;
    const PlistArray* objects_ = nullptr;
    PlistUID root_;
};

// The colour object of a keyed archive, reduced to RGBA components (0...1).
struct ArchivedColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
    friend bool operator==(const ArchivedColor&, const ArchivedColor&) = default;
};

// An archive whose root is a colour object (class "NSColor"), in the device RGB colour space.
Data archivedColorData(const ArchivedColor& color);
// The colour of a colour archive: RGB and grey colour spaces, CMYK, and named (catalogue) colours through the colour
// they carry. Nothing for data that is not such an archive or whose components are missing or not finite.
std::optional<ArchivedColor> unarchivedColorData(const Data& data);

}  // namespace platform
