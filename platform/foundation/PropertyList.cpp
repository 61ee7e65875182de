#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <variant>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Unicode.h"
#include "platform/foundation/NumberText.h"

namespace platform {

Data dataFromString(std::string_view bytes) { return Data(bytes.begin(), bytes.end()); }
std::string stringFromData(const Data& data) { return std::string(data.begin(), data.end()); }

// ---------------------------------------------------------------------------------------------------------------
// PlistValue

struct PlistValue::Storage {
    std::variant<std::monostate, bool, int64_t, double, std::string, Data, Date, PlistUID, PlistArray, PlistDictionary>
        value;
};

namespace {
template <typename T>
std::shared_ptr<const PlistValue::Storage> makeStorage(T&& value) {
    auto storage = std::make_shared<PlistValue::Storage>();
    storage->value = std::forward<T>(value);
    return storage;
}
}  // namespace

PlistValue::PlistValue() = default;
PlistValue::PlistValue(bool value) : storage_(makeStorage(value)) {}
PlistValue::PlistValue(IntegerTag, int64_t value) : storage_(makeStorage(value)) {}
PlistValue::PlistValue(double value) : storage_(makeStorage(value)) {}
PlistValue::PlistValue(const char* value) : storage_(makeStorage(std::string(value ? value : ""))) {}
PlistValue::PlistValue(std::string value) : storage_(makeStorage(std::move(value))) {}
PlistValue::PlistValue(Data value) : storage_(makeStorage(std::move(value))) {}
PlistValue::PlistValue(Date value) : storage_(makeStorage(value)) {}
PlistValue::PlistValue(PlistUID value) : storage_(makeStorage(value)) {}
PlistValue::PlistValue(PlistArray value) : storage_(makeStorage(std::move(value))) {}
PlistValue::PlistValue(PlistDictionary value) : storage_(makeStorage(std::move(value))) {}

PlistValue::Type PlistValue::type() const {
    if (!storage_) return Type::null;
    switch (storage_->value.index()) {
        case 1: return Type::boolean;
        case 2: return Type::integer;
        case 3: return Type::real;
        case 4: return Type::string;
        case 5: return Type::data;
        case 6: return Type::date;
        case 7: return Type::uid;
        case 8: return Type::array;
        case 9: return Type::dictionary;
        default: return Type::null;
    }
}

bool PlistValue::isNumber() const {
    auto t = type();
    return t == Type::boolean || t == Type::integer || t == Type::real;
}

#define PLIST_GET(T) (storage_ ? std::get_if<T>(&storage_->value) : nullptr)

std::optional<bool> PlistValue::asBool() const {
    if (auto* p = PLIST_GET(bool)) return *p;
    return std::nullopt;
}
std::optional<int64_t> PlistValue::asInteger() const {
    if (auto* p = PLIST_GET(int64_t)) return *p;
    return std::nullopt;
}
std::optional<double> PlistValue::asReal() const {
    if (auto* p = PLIST_GET(double)) return *p;
    return std::nullopt;
}
const std::string* PlistValue::asString() const { return PLIST_GET(std::string); }
const Data* PlistValue::asData() const { return PLIST_GET(Data); }
std::optional<Date> PlistValue::asDate() const {
    if (auto* p = PLIST_GET(Date)) return *p;
    return std::nullopt;
}
std::optional<PlistUID> PlistValue::asUID() const {
    if (auto* p = PLIST_GET(PlistUID)) return *p;
    return std::nullopt;
}
const PlistArray* PlistValue::asArray() const { return PLIST_GET(PlistArray); }
const PlistDictionary* PlistValue::asDictionary() const { return PLIST_GET(PlistDictionary); }

namespace {
int64_t truncateToInt64(double d) {
    if (std::isnan(d)) return 0;
    if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}
}  // namespace

std::optional<int64_t> PlistValue::numberAsInteger() const {
    if (auto* b = PLIST_GET(bool)) return *b ? 1 : 0;
    if (auto* i = PLIST_GET(int64_t)) return *i;
    if (auto* d = PLIST_GET(double)) return truncateToInt64(*d);
    return std::nullopt;
}

std::optional<double> PlistValue::numberAsDouble() const {
    if (auto* b = PLIST_GET(bool)) return *b ? 1.0 : 0.0;
    if (auto* i = PLIST_GET(int64_t)) return static_cast<double>(*i);
    if (auto* d = PLIST_GET(double)) return *d;
    return std::nullopt;
}

std::optional<int64_t> PlistValue::exactInteger() const {
    if (auto* b = PLIST_GET(bool)) return *b ? 1 : 0;
    if (auto* i = PLIST_GET(int64_t)) return *i;
    if (auto* d = PLIST_GET(double)) {
        // 2^63 itself is not representable as int64.
        if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9223372036854775808.0 && *d < 9223372036854775808.0)
            return static_cast<int64_t>(*d);
    }
    return std::nullopt;
}

const PlistValue* PlistValue::find(std::string_view key) const {
    const auto* dict = asDictionary();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

const PlistValue* PlistValue::at(size_t index) const {
    const auto* array = asArray();
    if (!array || index >= array->size()) return nullptr;
    return &(*array)[index];
}

#undef PLIST_GET

namespace {
void describe(const PlistValue& v, std::string& out) {
    char buffer[64];
    switch (v.type()) {
        case PlistValue::Type::null: out += "null"; break;
        case PlistValue::Type::boolean: out += *v.asBool() ? "true" : "false"; break;
        case PlistValue::Type::integer: out += std::to_string(*v.asInteger()); break;
        case PlistValue::Type::real:
            platform::cSnprintf(buffer, sizeof buffer, "%.17g", *v.asReal());
            out += buffer;
            break;
        case PlistValue::Type::string:
            out += '"';
            out += *v.asString();
            out += '"';
            break;
        case PlistValue::Type::data: out += "<" + std::to_string(v.asData()->size()) + " bytes>"; break;
        case PlistValue::Type::date:
            platform::cSnprintf(buffer, sizeof buffer, "date(%.3f)", v.asDate()->timeIntervalSinceReferenceDate());
            out += buffer;
            break;
        case PlistValue::Type::uid: out += "uid(" + std::to_string(v.asUID()->value) + ")"; break;
        case PlistValue::Type::array: {
            out += '[';
            bool first = true;
            for (const auto& e : *v.asArray()) {
                if (!first) out += ", ";
                first = false;
                describe(e, out);
            }
            out += ']';
            break;
        }
        case PlistValue::Type::dictionary: {
            out += '{';
            bool first = true;
            for (const auto& [k, e] : *v.asDictionary()) {
                if (!first) out += ", ";
                first = false;
                out += k + ": ";
                describe(e, out);
            }
            out += '}';
            break;
        }
    }
}
}  // namespace

std::string PlistValue::description() const {
    std::string out;
    describe(*this, out);
    return out;
}

bool operator==(const PlistValue& a, const PlistValue& b) {
    if (a.storage_ == b.storage_) return true;
    if (!a.storage_ || !b.storage_) return false;
    return a.storage_->value == b.storage_->value;
}

// ---------------------------------------------------------------------------------------------------------------
// Structure checks before the bytes reach libplist, whose parsers recurse once per nesting level and would overflow
// the stack on a hostile file.

namespace {

[[noreturn]] void failPlist(const std::string& message) { throw PropertyListError(message); }

uint64_t readBigEndian(const unsigned char* p, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) v = (v << 8) | p[i];
    return v;
}

// Validates a binary property list: trailer, offset table, every object's extent, references in range, and the
// nesting depth along every path (which also rejects reference cycles).
void checkBinary(std::string_view bytes) {
    const auto* base = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    if (size < 8 + 32 + 1) failPlist("binary property list too short");
    const unsigned char* trailer = base + size - 32;
    const size_t offsetSize = trailer[6];
    const size_t refSize = trailer[7];
    const uint64_t objectCount = readBigEndian(trailer + 8, 8);
    const uint64_t topObject = readBigEndian(trailer + 16, 8);
    const uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8) failPlist("binary property list: bad trailer");
    if (objectCount == 0 || topObject >= objectCount) failPlist("binary property list: bad object count");
    if (tableOffset < 8 || tableOffset >= size - 32) failPlist("binary property list: bad offset table");
    if (objectCount > (size - 32 - tableOffset) / offsetSize) failPlist("binary property list: offset table out of range");

    auto objectOffset = [&](uint64_t index) -> size_t {
        uint64_t off = readBigEndian(base + tableOffset + index * offsetSize, offsetSize);
        if (off < 8 || off >= tableOffset) failPlist("binary property list: object offset out of range");
        return static_cast<size_t>(off);
    };
    // Length of an object's payload after its marker: (count, where the payload starts).
    auto lengthAt = [&](size_t offset, size_t& payload) -> uint64_t {
        unsigned char marker = base[offset];
        uint64_t length = marker & 0x0F;
        payload = offset + 1;
        if (length == 0x0F) {
            if (payload >= tableOffset) failPlist("binary property list: truncated length");
            unsigned char intMarker = base[payload];
            if ((intMarker & 0xF0) != 0x10) failPlist("binary property list: bad length marker");
            size_t n = size_t{1} << (intMarker & 0x0F);
            if (n > 8 || payload + 1 + n > tableOffset) failPlist("binary property list: bad length");
            length = readBigEndian(base + payload + 1, n);
            payload += 1 + n;
        }
        return length;
    };
    auto needBytes = [&](size_t start, uint64_t count, uint64_t unit) {
        if (unit != 0 && count > (tableOffset - start) / unit) failPlist("binary property list: object out of range");
    };

    // Children of an object (references of arrays and dictionaries), after checking its extent.
    auto children = [&](uint64_t index, std::vector<uint64_t>& out) {
        out.clear();
        size_t offset = objectOffset(index);
        unsigned char marker = base[offset];
        size_t payload = offset + 1;
        switch (marker >> 4) {
            case 0x0:
                if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F)
                    failPlist("binary property list: unknown object");
                break;
            case 0x1: needBytes(payload, uint64_t{1} << (marker & 0x0F), 1); break;
            case 0x2: needBytes(payload, uint64_t{1} << (marker & 0x07), 1); break;
            case 0x3: needBytes(payload, 8, 1); break;
            case 0x8: needBytes(payload, (marker & 0x0F) + 1u, 1); break;
            case 0x4: needBytes(payload, lengthAt(offset, payload), 1); break;
            // (A NUL inside a text is refused with the other text checks, after reading: see checkStrings.)
            case 0x5: needBytes(payload, lengthAt(offset, payload), 1); break;
            case 0x6: needBytes(payload, lengthAt(offset, payload), 2); break;
            case 0xA:
            case 0xD: {
                const bool dictionary = (marker >> 4) == 0xD;
                uint64_t n = lengthAt(offset, payload);
                if (dictionary && n > UINT64_MAX / 2) failPlist("binary property list: bad dictionary");
                uint64_t refs = dictionary ? n * 2 : n;
                needBytes(payload, refs, refSize);
                for (uint64_t i = 0; i < refs; ++i) {
                    uint64_t ref = readBigEndian(base + payload + i * refSize, refSize);
                    if (ref >= objectCount) failPlist("binary property list: reference out of range");
                    if (dictionary && i < n) {
                        unsigned char keyMarker = base[objectOffset(ref)] >> 4;
                        if (keyMarker != 0x5 && keyMarker != 0x6) failPlist("binary property list: dictionary key is not a text");
                    }
                    out.push_back(ref);
                }
                break;
            }
            default: failPlist("binary property list: unknown object type");
        }
    };

    // Height of every object reachable from the top (longest path downwards), by one iterative depth-first walk:
    // each object is expanded once, so the cost is linear in the file; a reference back into the current path is a
    // cycle.
    enum : uint8_t { unvisited, open, done };
    std::vector<uint8_t> state(static_cast<size_t>(objectCount), unvisited);
    std::vector<uint16_t> height(static_cast<size_t>(objectCount), 0);
    struct Frame {
        uint64_t index;
        std::vector<uint64_t> refs;
        size_t next = 0;
    };
    std::vector<Frame> path;
    auto enter = [&](uint64_t index) {
        if (path.size() >= static_cast<size_t>(PropertyListSerialization::kMaxDepth))
            failPlist("property list nested too deeply");
        state[index] = open;
        Frame frame{index, {}, 0};
        children(index, frame.refs);
        height[index] = 1;
        path.push_back(std::move(frame));
    };
    enter(topObject);
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.refs.size()) {
            uint64_t child = frame.refs[frame.next++];
            if (state[child] == open) failPlist("binary property list: reference cycle");
            if (state[child] == unvisited) {
                enter(child);
                continue;
            }
            height[frame.index] = std::max<uint16_t>(height[frame.index], static_cast<uint16_t>(height[child] + 1));
        } else {
            uint64_t index = frame.index;
            state[index] = done;
            if (height[index] > PropertyListSerialization::kMaxDepth) failPlist("property list nested too deeply");
            path.pop_back();
            if (!path.empty()) {
                Frame& parent = path.back();
                height[parent.index] = std::max<uint16_t>(height[parent.index], static_cast<uint16_t>(height[index] + 1));
            }
        }
    }
}

// Refuses character references that stand for NUL ("&#0;", "&#x00;"): libplist aborts on a NUL inside a text.
void checkXmlNul(std::string_view text) {
    for (size_t amp = text.find("&#"); amp != std::string_view::npos; amp = text.find("&#", amp + 2)) {
        size_t i = amp + 2;
        bool hex = i < text.size() && (text[i] == 'x' || text[i] == 'X');
        if (hex) ++i;
        uint64_t value = 0;
        size_t digits = 0;
        for (; i < text.size() && digits < 20; ++i, ++digits) {
            char c = text[i];
            int d = (c >= '0' && c <= '9') ? c - '0' : hex && (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                     : hex && (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (d < 0) break;
            value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d);
        }
        if (digits > 0 && value == 0) failPlist("XML property list: NUL character reference");
    }
    if (text.find('\0') != std::string_view::npos) failPlist("XML property list: NUL byte");
}

// Counts the nesting of <array> and <dict> elements of an XML property list, skipping comments, CDATA and
// processing instructions.
void checkXmlDepth(std::string_view text) {
    int depth = 0;
    size_t i = 0;
    while ((i = text.find('<', i)) != std::string_view::npos) {
        std::string_view rest = text.substr(i);
        if (rest.starts_with("<!--")) {
            size_t end = text.find("-->", i + 4);
            if (end == std::string_view::npos) failPlist("XML property list: unterminated comment");
            i = end + 3;
            continue;
        }
        if (rest.starts_with("<![CDATA[")) {
            size_t end = text.find("]]>", i + 9);
            if (end == std::string_view::npos) failPlist("XML property list: unterminated CDATA");
            i = end + 3;
            continue;
        }
        size_t close = text.find('>', i);
        if (close == std::string_view::npos) failPlist("XML property list: unterminated tag");
        std::string_view tag = text.substr(i + 1, close - i - 1);
        bool selfClosing = !tag.empty() && tag.back() == '/';
        if (tag.starts_with("array") || tag.starts_with("dict")) {
            if (!selfClosing && ++depth > PropertyListSerialization::kMaxDepth)
                failPlist("property list nested too deeply");
        } else if (tag.starts_with("/array") || tag.starts_with("/dict")) {
            --depth;
        }
        i = close + 1;
    }
}

// One owner for a libplist tree.
struct PlistNode {
    plist_t node = nullptr;
    PlistNode() = default;
    explicit PlistNode(plist_t n) : node(n) {}
    ~PlistNode() {
        if (node) plist_free(node);
    }
    PlistNode(const PlistNode&) = delete;
    PlistNode& operator=(const PlistNode&) = delete;
    plist_t release() {
        plist_t n = node;
        node = nullptr;
        return n;
    }
};

struct FreeString {
    char* s = nullptr;
    ~FreeString() { std::free(s); }
};

PlistValue uidFromDictionary(PlistValue value);

PlistValue fromNode(plist_t node, int depth) {
    if (depth > PropertyListSerialization::kMaxDepth) failPlist("property list nested too deeply");
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue(b != 0);
        }
        case PLIST_UINT: {
            // libplist keeps every integer as 64 unsigned bits; property-list integers are signed 64-bit values.
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            return PlistValue(static_cast<int64_t>(v));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlistValue(d);
        }
        case PLIST_STRING:
        case PLIST_KEY: {
            FreeString s;
            if (plist_get_node_type(node) == PLIST_KEY)
                plist_get_key_val(node, &s.s);
            else
                plist_get_string_val(node, &s.s);
            return PlistValue(std::string(s.s ? s.s : ""));
        }
        case PLIST_DATA: {
            char* bytes = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &bytes, &length);
            Data data(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + (bytes ? length : 0));
            std::free(bytes);
            return PlistValue(std::move(data));
        }
        case PLIST_DATE: {
            int32_t sec = 0, usec = 0;
            plist_get_date_val(node, &sec, &usec);
            // libplist splits a date into whole seconds truncated toward zero and the size of the fraction, so the
            // fraction of a date before the reference date counts backwards. (Between -1 and 0 s the sign is lost
            // in libplist itself: such a date reads as its positive twin.)
            const double fraction = static_cast<double>(usec < 0 ? -int64_t(usec) : int64_t(usec)) / 1e6;
            return PlistValue(Date(sec < 0 ? static_cast<double>(sec) - fraction : static_cast<double>(sec) + fraction));
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            return PlistValue(PlistUID{v});
        }
        case PLIST_ARRAY: {
            // Walked with an iterator: libplist finds an item by its index from the array's start.
            PlistArray array;
            array.reserve(plist_array_get_size(node));
            plist_array_iter iter = nullptr;
            plist_array_new_iter(node, &iter);
            if (!iter) return PlistValue(std::move(array));
            for (;;) {
                plist_t item = nullptr;
                plist_array_next_item(node, iter, &item);
                if (!item) break;
                array.push_back(fromNode(item, depth + 1));
            }
            std::free(iter);
            return PlistValue(std::move(array));
        }
        case PLIST_DICT: {
            PlistDictionary dict;
            plist_dict_iter iter = nullptr;
            plist_dict_new_iter(node, &iter);
            if (!iter) return PlistValue(std::move(dict));
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, iter, &key, &value);
                if (!value) {
                    std::free(key);
                    break;
                }
                std::string k(key ? key : "");
                std::free(key);
                dict.insert_or_assign(std::move(k), fromNode(value, depth + 1));
            }
            std::free(iter);
            return uidFromDictionary(PlistValue(std::move(dict)));
        }
        default: failPlist("property list: unsupported value");
    }
}

plist_t toNode(const PlistValue& value) {
    switch (value.type()) {
        case PlistValue::Type::null: failPlist("a null value has no property-list form");
        case PlistValue::Type::boolean: return plist_new_bool(*value.asBool() ? 1 : 0);
        case PlistValue::Type::integer: return plist_new_uint(static_cast<uint64_t>(*value.asInteger()));
        case PlistValue::Type::real: return plist_new_real(*value.asReal());
        case PlistValue::Type::string: return plist_new_string(value.asString()->c_str());
        case PlistValue::Type::data: {
            const Data& d = *value.asData();
            return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
        }
        case PlistValue::Type::date: {
            double t = value.asDate()->timeIntervalSinceReferenceDate();
            if (!std::isfinite(t) || t < -2147483648.0 || t >= 2147483648.0) failPlist("date out of the writable range");
            int64_t micro = std::llround(t * 1e6);
            int64_t sec = micro >= 0 ? micro / 1000000 : -((-micro + 999999) / 1000000);
            return plist_new_date(static_cast<int32_t>(sec), static_cast<int32_t>(micro - sec * 1000000));
        }
        case PlistValue::Type::uid: return plist_new_uid(value.asUID()->value);
        case PlistValue::Type::array: {
            PlistNode array(plist_new_array());
            for (const auto& e : *value.asArray()) plist_array_append_item(array.node, toNode(e));
            return array.release();
        }
        case PlistValue::Type::dictionary: {
            PlistNode dict(plist_new_dict());
            for (const auto& [k, e] : *value.asDictionary()) {
                if (k.find('\0') != std::string::npos) failPlist("dictionary key holds a NUL character");
                plist_dict_set_item(dict.node, k.c_str(), toNode(e));
            }
            return dict.release();
        }
    }
    failPlist("unknown property-list value");
}

// ---------------------------------------------------------------------------------------------------------------
// The binary format ("bplist00"), read and written here in time linear in the file's size (libplist looks up every
// dictionary key when it builds a tree and indexes arrays one item at a time, which cost quadratic time on large
// settings files and playlists). libplist still reads and writes XML.

void putBigEndian(std::string& out, uint64_t value, size_t size) {
    for (size_t i = size; i-- > 0;) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

size_t bytesFor(uint64_t value) {
    if (value <= 0xFF) return 1;
    if (value <= 0xFFFF) return 2;
    if (value <= 0xFFFFFFFFull) return 4;
    return 8;
}

// The marker of an object of `type` (the high nibble) and its count, with the count's own integer after a 0xF nibble.
void putMarker(std::string& out, unsigned type, uint64_t count) {
    if (count < 15) {
        out.push_back(static_cast<char>((type << 4) | count));
        return;
    }
    out.push_back(static_cast<char>((type << 4) | 0x0F));
    size_t n = bytesFor(count);
    out.push_back(static_cast<char>(0x10 | (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3)));
    putBigEndian(out, count, n);
}

void putDouble(std::string& out, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    putBigEndian(out, bits, 8);
}

// UTF-8 (already checked well formed) to UTF-16 code units.
std::u16string utf16FromUtf8(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp = 0;
        size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += n;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

class BinaryWriter {
public:
    std::string write(const PlistValue& root) {
        if (const auto* dict = root.asDictionary()) texts_.reserve(2 * dict->size());
        if (const auto* array = root.asArray()) texts_.reserve(2 * array->size());
        add(root);
        const size_t count = objects_.size();
        refSize_ = bytesFor(count - 1);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets(count);
        for (size_t i = 0; i < count; ++i) {
            offsets[i] = out.size();
            writeObject(out, objects_[i]);
        }
        const uint64_t tableOffset = out.size();
        const size_t offsetSize = bytesFor(tableOffset);
        for (uint64_t offset : offsets) putBigEndian(out, offset, offsetSize);
        out.append(6, '\0');
        out.push_back(static_cast<char>(offsetSize));
        out.push_back(static_cast<char>(refSize_));
        putBigEndian(out, count, 8);
        putBigEndian(out, 0, 8);
        putBigEndian(out, tableOffset, 8);
        return out;
    }

private:
    // An object: a value, or a dictionary key (text); a container's references are refs_[first, first + size).
    struct Object {
        const PlistValue* value = nullptr;
        const std::string* key = nullptr;
        size_t first = 0;
        size_t size = 0;
    };

    // Texts are written once however often they occur (the keys of a playlist's items, above all).
    uint64_t addText(const std::string& text, const PlistValue* value) {
        auto [it, inserted] = texts_.try_emplace(std::string_view(text), objects_.size());
        if (inserted) objects_.push_back(Object{value, value ? nullptr : &text});
        return it->second;
    }

    uint64_t add(const PlistValue& value) {
        if (const auto* text = value.asString()) return addText(*text, &value);
        const uint64_t index = objects_.size();
        objects_.push_back(Object{&value});
        if (const auto* array = value.asArray()) {
            const size_t first = refs_.size();
            refs_.resize(first + array->size());
            for (size_t i = 0; i < array->size(); ++i) refs_[first + i] = add((*array)[i]);
            objects_[index].first = first;
            objects_[index].size = array->size();
        } else if (const auto* dict = value.asDictionary()) {
            const size_t first = refs_.size();
            const size_t n = dict->size();
            refs_.resize(first + 2 * n);
            size_t i = 0;
            for (const auto& [key, member] : *dict) {
                if (key.find('\0') != std::string::npos) failPlist("dictionary key holds a NUL character");
                refs_[first + i] = addText(key, nullptr);
                refs_[first + n + i] = add(member);
                ++i;
            }
            objects_[index].first = first;
            objects_[index].size = n;
        }
        return index;
    }

    void writeText(std::string& out, const std::string& text) {
        bool ascii = true;
        for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        if (ascii) {
            putMarker(out, 0x5, text.size());
            out += text;
            return;
        }
        std::u16string units = utf16FromUtf8(text);
        putMarker(out, 0x6, units.size());
        for (char16_t u : units) putBigEndian(out, u, 2);
    }

    void writeObject(std::string& out, const Object& object) {
        if (object.key) return writeText(out, *object.key);
        const PlistValue& value = *object.value;
        switch (value.type()) {
            case PlistValue::Type::null: failPlist("a null value has no property-list form");
            case PlistValue::Type::boolean: out.push_back(*value.asBool() ? '\x09' : '\x08'); return;
            case PlistValue::Type::integer: {
                const int64_t v = *value.asInteger();
                const size_t n = v < 0 ? 8 : bytesFor(static_cast<uint64_t>(v));
                out.push_back(static_cast<char>(0x10 | (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3)));
                putBigEndian(out, static_cast<uint64_t>(v), n);
                return;
            }
            case PlistValue::Type::real:
                out.push_back('\x23');
                putDouble(out, *value.asReal());
                return;
            case PlistValue::Type::date: {
                // The binary form holds any date the reader gives (a double), however far.
                const double t = value.asDate()->timeIntervalSinceReferenceDate();
                out.push_back('\x33');
                putDouble(out, t);
                return;
            }
            case PlistValue::Type::string: return writeText(out, *value.asString());
            case PlistValue::Type::data: {
                const Data& d = *value.asData();
                putMarker(out, 0x4, d.size());
                out.append(reinterpret_cast<const char*>(d.data()), d.size());
                return;
            }
            case PlistValue::Type::uid: {
                const uint64_t v = value.asUID()->value;
                const size_t n = bytesFor(v);
                out.push_back(static_cast<char>(0x80 | (n - 1)));
                putBigEndian(out, v, n);
                return;
            }
            case PlistValue::Type::array:
            case PlistValue::Type::dictionary: {
                const bool dict = value.type() == PlistValue::Type::dictionary;
                putMarker(out, dict ? 0xD : 0xA, object.size);
                const size_t refs = dict ? 2 * object.size : object.size;
                for (size_t i = 0; i < refs; ++i) putBigEndian(out, refs_[object.first + i], refSize_);
                return;
            }
        }
    }

    std::vector<Object> objects_;
    std::vector<uint64_t> refs_;
    std::unordered_map<std::string_view, uint64_t> texts_;
    size_t refSize_ = 1;
};

// XML writes a UID as a dictionary holding only "CF$UID" and an integer; so may a binary file.
PlistValue uidFromDictionary(PlistValue value) {
    const auto* dict = value.asDictionary();
    if (dict && dict->size() == 1) {
        auto it = dict->find("CF$UID");
        if (it != dict->end() && it->second.asInteger() && *it->second.asInteger() >= 0)
            return PlistValue(PlistUID{static_cast<uint64_t>(*it->second.asInteger())});
    }
    return value;
}

// Reads a binary property list that checkBinary has passed (every extent in range, no cycle, bounded depth). Each
// object is decoded once, however many containers refer to it.
class BinaryReader {
public:
    explicit BinaryReader(std::string_view bytes) : base_(reinterpret_cast<const unsigned char*>(bytes.data())) {
        const unsigned char* trailer = base_ + bytes.size() - 32;
        offsetSize_ = trailer[6];
        refSize_ = trailer[7];
        const uint64_t count = readBigEndian(trailer + 8, 8);
        top_ = readBigEndian(trailer + 16, 8);
        table_ = readBigEndian(trailer + 24, 8);
        cache_.resize(static_cast<size_t>(count));
        decoded_.resize(static_cast<size_t>(count), false);
    }

    PlistValue read() { return object(top_); }

private:
    size_t offsetOf(uint64_t index) const {
        return static_cast<size_t>(readBigEndian(base_ + table_ + index * offsetSize_, offsetSize_));
    }

    // The count after a marker, and where the payload starts.
    uint64_t count(size_t offset, size_t& payload) const {
        uint64_t n = base_[offset] & 0x0F;
        payload = offset + 1;
        if (n == 0x0F) {
            const size_t size = size_t{1} << (base_[payload] & 0x0F);
            n = readBigEndian(base_ + payload + 1, size);
            payload += 1 + size;
        }
        return n;
    }

    std::string text(uint64_t index) {
        const size_t offset = offsetOf(index);
        size_t payload = 0;
        const uint64_t n = count(offset, payload);
        if ((base_[offset] >> 4) == 0x5) return std::string(reinterpret_cast<const char*>(base_ + payload), n);
        std::u16string units(n, u'\0');
        for (uint64_t i = 0; i < n; ++i) units[i] = static_cast<char16_t>(readBigEndian(base_ + payload + 2 * i, 2));
        std::string out;
        out.reserve(n);
        for (size_t i = 0; i < units.size();) {
            const char32_t cp = nextUtf16(units, i);
            if (isSurrogate(cp)) failPlist("binary property list: text is not valid UTF-16");
            appendUtf8(out, cp);
        }
        return out;
    }

    static double readDouble(const unsigned char* p, size_t size) {
        const uint64_t bits = readBigEndian(p, size);
        if (size == 4) {
            uint32_t b32 = static_cast<uint32_t>(bits);
            float f = 0;
            std::memcpy(&f, &b32, sizeof f);
            return f;
        }
        double d = 0;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }

    PlistValue object(uint64_t index) {
        if (decoded_[index]) return cache_[index];
        PlistValue value = decode(index);
        cache_[index] = value;
        decoded_[index] = true;
        return value;
    }

    PlistValue decode(uint64_t index) {
        const size_t offset = offsetOf(index);
        const unsigned char marker = base_[offset];
        const unsigned low = marker & 0x0F;
        const unsigned char* payload = base_ + offset + 1;
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x08 || marker == 0x09) return PlistValue(marker == 0x09);
                failPlist("property list: unsupported value");
            case 0x1:
                // 1, 2 and 4 bytes are unsigned, 8 bytes a signed 64-bit value; of 16 the low 64 bits are kept.
                if (low > 4) failPlist("binary property list: bad integer");
                if (low == 4) return PlistValue(static_cast<int64_t>(readBigEndian(payload + 8, 8)));
                return PlistValue(static_cast<int64_t>(readBigEndian(payload, size_t{1} << low)));
            case 0x2:
                if (low != 2 && low != 3) failPlist("binary property list: bad real");
                return PlistValue(readDouble(payload, size_t{1} << low));
            case 0x3:
                if (marker != 0x33) failPlist("binary property list: bad date");
                return PlistValue(Date(readDouble(payload, 8)));
            case 0x4: {
                size_t start = 0;
                const uint64_t n = count(offset, start);
                return PlistValue(Data(base_ + start, base_ + start + n));
            }
            case 0x5:
            case 0x6: return PlistValue(text(index));
            case 0x8:
                if (low > 7) failPlist("binary property list: bad UID");
                return PlistValue(PlistUID{readBigEndian(payload, low + 1u)});
            case 0xA: {
                size_t start = 0;
                const uint64_t n = count(offset, start);
                PlistArray array;
                array.reserve(static_cast<size_t>(n));
                for (uint64_t i = 0; i < n; ++i) array.push_back(object(readBigEndian(base_ + start + i * refSize_, refSize_)));
                return PlistValue(std::move(array));
            }
            case 0xD: {
                size_t start = 0;
                const uint64_t n = count(offset, start);
                // Keys in the order written are usually sorted already: each is placed with a hint at the end.
                PlistDictionary dict;
                for (uint64_t i = 0; i < n; ++i) {
                    std::string key = text(readBigEndian(base_ + start + i * refSize_, refSize_));
                    PlistValue member = object(readBigEndian(base_ + start + (n + i) * refSize_, refSize_));
                    auto it = dict.lower_bound(key);
                    if (it != dict.end() && it->first == key)
                        it->second = std::move(member);
                    else
                        dict.emplace_hint(it, std::move(key), std::move(member));
                }
                return uidFromDictionary(PlistValue(std::move(dict)));
            }
            default: failPlist("binary property list: unknown object type");
        }
    }

    const unsigned char* base_;
    size_t offsetSize_ = 1;
    size_t refSize_ = 1;
    uint64_t top_ = 0;
    uint64_t table_ = 0;
    std::vector<PlistValue> cache_;
    std::vector<bool> decoded_;
};

// Well-formed UTF-8 only: no overlong forms, surrogates or code points past U+10FFFF, which the writer's UTF-16
// conversion would silently turn into other text.
bool isValidPlistUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
        if (c < 0x80) n = 1;
        else if (c >= 0xC2 && c <= 0xDF) n = 2;
        else if (c >= 0xE0 && c <= 0xEF) {
            n = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        }
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char b = static_cast<unsigned char>(s[i + k]);
            if (k == 1 ? (b < low || b > high) : (b & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

void checkStrings(const PlistValue& value) {
    if (const auto* s = value.asString()) {
        if (s->find('\0') != std::string::npos) failPlist("text holds a NUL character");
        if (!isValidPlistUtf8(*s)) failPlist("text is not valid UTF-8");
    } else if (const auto* a = value.asArray()) {
        for (const auto& e : *a) checkStrings(e);
    } else if (const auto* d = value.asDictionary()) {
        for (const auto& [k, e] : *d) {
            if (k.find('\0') != std::string::npos) failPlist("dictionary key holds a NUL character");
            if (!isValidPlistUtf8(k)) failPlist("dictionary key is not valid UTF-8");
            checkStrings(e);
        }
    }
}

}  // namespace

PlistValue PropertyListSerialization::read(std::string_view bytes, PlistFormat* format) {
    if (bytes.size() > std::numeric_limits<uint32_t>::max()) failPlist("property list too large");
    PlistNode root;
    if (bytes.size() >= 8 && bytes.substr(0, 8) == "bplist00") {
        checkBinary(bytes);
        if (format) *format = PlistFormat::binary;
        PlistValue value = BinaryReader(bytes).read();
        checkStrings(value);
        return value;
    } else {
        size_t start = bytes.find_first_not_of(" \t\r\n");
        if (bytes.substr(0, 3) == "\xEF\xBB\xBF") start = 3;
        if (start >= bytes.size() || bytes[start] != '<') failPlist("not a property list");  // npos too
        checkXmlDepth(bytes);
        checkXmlNul(bytes);
        plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &root.node);
        if (format) *format = PlistFormat::xml;
    }
    if (!root.node) failPlist("garbled property list");
    // What is read can be written again: a text that is no well-formed UTF-8 (an ASCII object with a byte past 127,
    // say) is refused here rather than by every later write of what holds it.
    PlistValue value = fromNode(root.node, 1);
    checkStrings(value);
    return value;
}

PlistValue PropertyListSerialization::readLeavingOutBadMembers(std::string_view bytes, std::vector<std::string>* leftOut) {
    if (bytes.size() < 8 || bytes.substr(0, 8) != "bplist00") return read(bytes);
    checkBinary(bytes);
    PlistValue value = BinaryReader(bytes).read();
    const auto* dict = value.asDictionary();
    if (!dict) {
        checkStrings(value);
        return value;
    }
    PlistDictionary kept;
    for (const auto& [name, member] : *dict) {
        try {
            checkStrings(PlistValue(PlistDictionary{{name, member}}));
            kept.emplace_hint(kept.end(), name, member);
        } catch (const PropertyListError&) {
            if (leftOut) leftOut->push_back(name);
        }
    }
    return PlistValue(std::move(kept));
}

PlistValue PropertyListSerialization::read(const Data& bytes, PlistFormat* format) {
    return read(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), format);
}

PlistValue PropertyListSerialization::readFile(const std::filesystem::path& path, PlistFormat* format) {
    std::error_code ec;
    auto bytes = FileManager::defaultManager().readFile(path, &ec, kMaxFileBytes);
    if (!bytes) failPlist("cannot read " + path.string() + ": " + ec.message());
    return read(std::string_view(*bytes), format);
}

Data PropertyListSerialization::write(const PlistValue& value, PlistFormat format) {
    checkStrings(value);
    if (format == PlistFormat::binary) {
        std::string bytes = BinaryWriter().write(value);
        return Data(bytes.begin(), bytes.end());
    }
    PlistNode root(toNode(value));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.node, &bytes, &length);
    if (!bytes) failPlist("property list could not be written");
    Data out(reinterpret_cast<uint8_t*>(bytes), reinterpret_cast<uint8_t*>(bytes) + length);
    plist_to_xml_free(bytes);
    return out;
}

void PropertyListSerialization::writeFile(const std::filesystem::path& path, const PlistValue& value, PlistFormat format) {
    Data bytes = write(value, format);
    writeFileAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace platform
