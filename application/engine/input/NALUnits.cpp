#include "application/engine/input/NALUnits.h"

#include <cstring>

extern "C" {
#include <libavcodec/codec_par.h>
}

namespace tavren {

std::optional<Bytes> extradataData(const AVCodecParameters* parameters) {
    if (!parameters || !parameters->extradata || parameters->extradata_size <= 0) return std::nullopt;
    return Bytes(parameters->extradata, parameters->extradata + parameters->extradata_size);
}

bool startsWithStartCode(const uint8_t* data, size_t size) {
    if (!data) return false;
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1) return true;
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

uint64_t readBigEndian(const uint8_t* data, size_t size, size_t offset, int n) {
    if (!data || n < 0 || offset > size || size - offset < size_t(n)) return 0;
    uint64_t value = 0;
    for (int i = 0; i < n; ++i) value = (value << 8) | data[offset + size_t(i)];
    return value;
}

bool isLengthPrefixed(const uint8_t* data, size_t size, int n) {
    if (n < 1 || n > 4 || !data || size <= size_t(n)) return false;
    size_t offset = 0;
    while (offset < size) {
        if (size - offset < size_t(n)) return false;
        const uint64_t length = readBigEndian(data, size, offset, n);
        offset += size_t(n);
        if (length < 1 || length > size - offset) return false;
        offset += size_t(length);
    }
    return true;
}

std::optional<std::pair<size_t, int>> findStartCode(const uint8_t* data, size_t size, size_t start) {
    if (!data || size < 3) return std::nullopt;
    for (size_t i = start; i + 3 <= size; ++i) {
        if (data[i] != 0 || data[i + 1] != 0) continue;
        if (data[i + 2] == 1) return std::make_pair(i, 3);
        if (data[i + 2] == 0 && i + 3 < size && data[i + 3] == 1) return std::make_pair(i, 4);
    }
    return std::nullopt;
}

std::vector<Bytes> splitAnnexB(const uint8_t* data, size_t size) {
    std::vector<Bytes> units;
    auto code = findStartCode(data, size, 0);
    while (code) {
        const size_t begin = code->first + size_t(code->second);
        auto next = findStartCode(data, size, begin);
        const size_t end = next ? next->first : size;
        if (end > begin) units.emplace_back(data + begin, data + end);
        code = next;
    }
    return units;
}

std::vector<Bytes> splitNALUnits(const uint8_t* data, size_t size, int n) {
    if (startsWithStartCode(data, size) && !isLengthPrefixed(data, size, n)) return splitAnnexB(data, size);
    std::vector<Bytes> units;
    if (n < 1 || n > 4 || !data) return units;
    size_t offset = 0;
    while (size - offset >= size_t(n)) {
        const uint64_t length = readBigEndian(data, size, offset, n);
        offset += size_t(n);
        if (length < 1 || length > size - offset) break;
        units.emplace_back(data + offset, data + offset + length);
        offset += size_t(length);
    }
    return units;
}

bool appendLengthPrefixed(const uint8_t* unit, size_t size, int n, Bytes& out) {
    if (n < 1 || n > 4) return false;
    if (n < 4 && size >= (uint64_t(1) << (8 * n))) return false;
    if (size > 0xFFFFFFFFull) return false;
    for (int i = n - 1; i >= 0; --i) out.push_back(uint8_t(size >> (8 * i)));
    out.insert(out.end(), unit, unit + size);
    return true;
}

Conversion annexBToLengthPrefixed(const uint8_t* data, size_t size, int n, Bytes& out) {
    out.clear();
    if (n < 1 || n > 4 || !startsWithStartCode(data, size) || isLengthPrefixed(data, size, n))
        return Conversion::unchanged;
    const auto units = splitAnnexB(data, size);
    if (units.empty()) return Conversion::refused;
    for (const auto& unit : units)
        if (!appendLengthPrefixed(unit.data(), unit.size(), n, out)) {
            out.clear();
            return Conversion::refused;
        }
    return out.empty() ? Conversion::refused : Conversion::converted;
}

platform::CMBlockBufferRef makeBlockBuffer(const Bytes& data) { return platform::CMBlockBuffer::makeCopy(data); }

std::vector<Bytes> pickParameterSets(const std::vector<Bytes>& extradataSets, const std::vector<Bytes>& inBandSets,
                                     const std::vector<int>& types, const std::function<int(const Bytes&)>& typeOf) {
    std::vector<std::pair<int, const Bytes*>> held;
    auto consider = [&](const Bytes& set) {
        if (set.empty()) return;
        const int type = typeOf(set);
        for (const auto& h : held)
            if (h.first == type) return;
        held.emplace_back(type, &set);
    };
    for (const auto& set : extradataSets) consider(set);
    for (const auto& set : inBandSets) consider(set);
    std::vector<Bytes> result;
    for (int type : types)
        for (const auto& h : held)
            if (h.first == type) result.push_back(*h.second);
    return result;
}

StripResult stripUnits(const uint8_t* data, size_t size, int n, const std::function<bool(const Bytes&)>& remove) {
    StripResult result;
    if (startsWithStartCode(data, size) && !isLengthPrefixed(data, size, n)) return result;
    if (n < 1 || n > 4 || !data) return result;
    Bytes kept;
    size_t offset = 0;
    while (size - offset >= size_t(n)) {
        const uint64_t length = readBigEndian(data, size, offset, n);
        if (length < 1 || length > size - offset - size_t(n)) {
            result.stripped.reset();
            return result;  // malformed: the input stays as it is
        }
        offset += size_t(n);
        Bytes unit(data + offset, data + offset + length);
        offset += size_t(length);
        if (remove(unit)) {
            ++result.removed;
        } else {
            appendLengthPrefixed(unit.data(), unit.size(), n, kept);  // read with N bytes, so it fits N bytes
        }
    }
    if (result.removed > 0) result.stripped = std::move(kept);
    return result;
}

// MARK: - H.264

std::optional<std::vector<Bytes>> parseAvcC(const Bytes& r) {
    if (r.size() < 7 || r[0] != 1) return std::vector<Bytes>{};
    std::vector<Bytes> sets;
    size_t offset = 6;
    auto readEntries = [&](int count) -> bool {
        for (int i = 0; i < count; ++i) {
            if (offset + 2 > r.size()) return false;
            const size_t length = (size_t(r[offset]) << 8) | r[offset + 1];
            offset += 2;
            if (length == 0 || length > r.size() - offset) return false;
            Bytes unit(r.begin() + long(offset), r.begin() + long(offset + length));
            offset += length;
            const int type = h264Type(unit);
            if ((type == 7 && unit.size() >= 4) || ((type == 8 || type == 13) && unit.size() >= 3))
                sets.push_back(std::move(unit));
        }
        return true;
    };
    if (!readEntries(r[5] & 0x1F)) return std::nullopt;
    if (offset < r.size()) {
        const int ppsCount = r[offset++];
        if (!readEntries(ppsCount)) return std::nullopt;
    }
    return sets;
}

int avcCNALLengthSize(const Bytes& record) {
    if (record.size() > 4 && record[0] == 1) return (record[4] & 3) + 1;
    return 4;
}

std::vector<Bytes> h264InBandParameterSets(const uint8_t* data, size_t size, int n) {
    std::optional<Bytes> sps, pps, ext;
    for (auto& unit : splitNALUnits(data, size, n)) {
        const int type = h264Type(unit);
        if (type == 7 && unit.size() >= 4 && !sps) sps = std::move(unit);
        else if (type == 8 && unit.size() >= 3 && !pps) pps = std::move(unit);
        else if (type == 13 && unit.size() >= 3 && !ext) ext = std::move(unit);
    }
    std::vector<Bytes> sets;
    for (auto* s : {&sps, &pps, &ext})
        if (*s) sets.push_back(**s);
    return sets;
}

std::vector<Bytes> h264ExtradataParameterSets(const std::optional<Bytes>& extradata) {
    if (!extradata || extradata->empty()) return {};
    if ((*extradata)[0] == 1) {
        auto sets = parseAvcC(*extradata);
        return sets ? *sets : std::vector<Bytes>{};
    }
    return h264InBandParameterSets(extradata->data(), extradata->size(), 4);
}

std::optional<Bytes> buildAvcC(const std::vector<Bytes>& sets, int n) {
    if (n < 1 || n > 4 || sets.empty()) return std::nullopt;
    const Bytes* sps = nullptr;
    const Bytes* pps = nullptr;
    for (const auto& set : sets) {
        if (!sps && h264Type(set) == 7) sps = &set;
        if (!pps && h264Type(set) == 8) pps = &set;
    }
    if (!sps || !pps || sps->size() < 4) return std::nullopt;
    if (sps->size() > 0xFFFF || pps->size() > 0xFFFF) return std::nullopt;  // 16-bit length fields
    Bytes r = {1, (*sps)[1], (*sps)[2], (*sps)[3], uint8_t(0xFC | (n - 1)), 0xE1};
    r.push_back(uint8_t(sps->size() >> 8));
    r.push_back(uint8_t(sps->size()));
    r.insert(r.end(), sps->begin(), sps->end());
    r.push_back(1);
    r.push_back(uint8_t(pps->size() >> 8));
    r.push_back(uint8_t(pps->size()));
    r.insert(r.end(), pps->begin(), pps->end());
    return r;
}

}  // namespace tavren
