#include "platform/coremedia/CMFormatDescription.h"

#include <algorithm>

#include "platform/coremedia/ParameterSets.h"

namespace platform {

namespace {

void put16(CFData& out, size_t v) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

std::optional<std::string> primariesName(int code) {
    switch (code) {
        case 1: return kCVImageBufferColorPrimaries_ITU_R_709_2;
        case 5: return kCVImageBufferColorPrimaries_EBU_3213;
        case 6: return kCVImageBufferColorPrimaries_SMPTE_C;
        case 9: return kCVImageBufferColorPrimaries_ITU_R_2020;
        case 11: return kCVImageBufferColorPrimaries_DCI_P3;
        case 12: return kCVImageBufferColorPrimaries_P3_D65;
        default: return std::nullopt;
    }
}

std::optional<std::string> transferName(int code) {
    switch (code) {
        case 1:
        case 6: return kCVImageBufferTransferFunction_ITU_R_709_2;
        case 7: return kCVImageBufferTransferFunction_SMPTE_240M_1995;
        case 8: return kCVImageBufferTransferFunction_Linear;
        case 13: return kCVImageBufferTransferFunction_sRGB;
        case 14:
        case 15: return kCVImageBufferTransferFunction_ITU_R_2020;
        case 16: return kCVImageBufferTransferFunction_SMPTE_ST_2084_PQ;
        case 17: return kCVImageBufferTransferFunction_SMPTE_ST_428_1;
        case 18: return kCVImageBufferTransferFunction_ITU_R_2100_HLG;
        default: return std::nullopt;
    }
}

std::optional<std::string> matrixName(int code) {
    switch (code) {
        case 1: return kCVImageBufferYCbCrMatrix_ITU_R_709_2;
        case 5:
        case 6: return kCVImageBufferYCbCrMatrix_ITU_R_601_4;
        case 7: return kCVImageBufferYCbCrMatrix_SMPTE_240M_1995;
        case 9: return kCVImageBufferYCbCrMatrix_ITU_R_2020;
        default: return std::nullopt;
    }
}

void addUsability(CFDictionary& ext, const VideoUsability& vui) {
    ext.set(kCMFormatDescriptionExtension_FullRangeVideo, vui.fullRange);
    if (vui.hasColour) {
        if (auto p = primariesName(vui.colourPrimaries)) ext.set(kCMFormatDescriptionExtension_ColorPrimaries, *p);
        if (auto t = transferName(vui.transferCharacteristics))
            ext.set(kCMFormatDescriptionExtension_TransferFunction, *t);
        if (auto m = matrixName(vui.matrixCoefficients)) ext.set(kCMFormatDescriptionExtension_YCbCrMatrix, *m);
    }
    if (vui.sarWidth > 0 && vui.sarHeight > 0) {
        ext.set(kCMFormatDescriptionExtension_PixelAspectRatio,
                CFDictionary{{kCVImageBufferPixelAspectRatioHorizontalSpacingKey, vui.sarWidth},
                             {kCVImageBufferPixelAspectRatioVerticalSpacingKey, vui.sarHeight}});
    }
}

bool validHeaderLength(int n) { return n == 1 || n == 2 || n == 4; }

}  // namespace

const CFData* CMFormatDescription::extensionAtom(const std::string& atom) const {
    const CFDictionary* atoms = extensions_.dictionary(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms);
    return atoms ? atoms->data(atom) : nullptr;
}

bool CMFormatDescription::operator==(const CMFormatDescription& other) const {
    return mediaType_ == other.mediaType_ && mediaSubType_ == other.mediaSubType_ &&
           dimensions_ == other.dimensions_ && extensions_ == other.extensions_;
}

OSStatus CMVideoFormatDescriptionCreate(CMVideoCodecType codecType, int32_t width, int32_t height,
                                        const CFDictionary* extensions, CMFormatDescriptionRef* out) {
    if (!out) return kCMFormatDescriptionError_InvalidParameter;
    *out = nullptr;
    if (width <= 0 || height <= 0) return kCMFormatDescriptionError_InvalidParameter;
    *out = std::make_shared<CMFormatDescription>(kCMMediaType_Video, codecType, CMVideoDimensions{width, height},
                                                 extensions ? *extensions : CFDictionary{});
    return 0;
}

OSStatus CMVideoFormatDescriptionCreateFromH264ParameterSets(const std::vector<CFData>& parameterSets,
                                                             int nalUnitHeaderLength, CMFormatDescriptionRef* out) {
    if (!out) return kCMFormatDescriptionError_InvalidParameter;
    *out = nullptr;
    if (!validHeaderLength(nalUnitHeaderLength)) return kCMFormatDescriptionError_InvalidParameter;
    std::vector<const CFData*> sps, pps, spsExt;
    for (const auto& set : parameterSets) {
        if (set.empty() || set.size() > 0xFFFF) return kCMFormatDescriptionError_InvalidParameter;
        switch (set[0] & 0x1F) {
            case 7: sps.push_back(&set); break;
            case 8: pps.push_back(&set); break;
            case 13: spsExt.push_back(&set); break;
            default: return kCMFormatDescriptionError_InvalidParameter;
        }
    }
    if (sps.empty() || pps.empty() || sps.size() > 31 || pps.size() > 255 || spsExt.size() > 255)
        return kCMFormatDescriptionError_InvalidParameter;
    auto info = parseH264SPS(sps[0]->data(), sps[0]->size());
    if (!info) return kCMFormatDescriptionError_InvalidParameter;

    CFData avcC;
    avcC.push_back(1);
    avcC.push_back((*sps[0])[1]);
    avcC.push_back((*sps[0])[2]);
    avcC.push_back((*sps[0])[3]);
    avcC.push_back(uint8_t(0xFC | (nalUnitHeaderLength - 1)));
    avcC.push_back(uint8_t(0xE0 | sps.size()));
    for (auto* s : sps) {
        put16(avcC, s->size());
        avcC.insert(avcC.end(), s->begin(), s->end());
    }
    avcC.push_back(uint8_t(pps.size()));
    for (auto* p : pps) {
        put16(avcC, p->size());
        avcC.insert(avcC.end(), p->begin(), p->end());
    }
    const int profile = info->profileIdc;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244) {
        avcC.push_back(uint8_t(0xFC | info->chromaFormatIdc));
        avcC.push_back(uint8_t(0xF8 | (info->bitDepthLuma - 8)));
        avcC.push_back(uint8_t(0xF8 | (info->bitDepthChroma - 8)));
        avcC.push_back(uint8_t(spsExt.size()));
        for (auto* e : spsExt) {
            put16(avcC, e->size());
            avcC.insert(avcC.end(), e->begin(), e->end());
        }
    }

    CFDictionary ext;
    ext.set(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, CFDictionary{{"avcC", std::move(avcC)}});
    ext.set(kCMFormatDescriptionExtension_FormatName, "H.264");
    ext.set(kCMFormatDescriptionExtension_Depth, 24);
    addUsability(ext, info->vui);
    auto description = std::make_shared<CMFormatDescription>(kCMMediaType_Video, kCMVideoCodecType_H264,
                                                             CMVideoDimensions{info->width, info->height}, ext);
    description->nalUnitHeaderLength_ = nalUnitHeaderLength;
    *out = std::move(description);
    return 0;
}

OSStatus CMVideoFormatDescriptionCreateFromHEVCParameterSets(const std::vector<CFData>& parameterSets,
                                                             int nalUnitHeaderLength, const CFDictionary* extensions,
                                                             CMFormatDescriptionRef* out) {
    if (!out) return kCMFormatDescriptionError_InvalidParameter;
    *out = nullptr;
    if (!validHeaderLength(nalUnitHeaderLength)) return kCMFormatDescriptionError_InvalidParameter;
    // Arrays in the order VPS, SPS, PPS, prefix SEI, suffix SEI.
    static const int kOrder[] = {32, 33, 34, 39, 40};
    std::vector<std::vector<const CFData*>> arrays(5);
    for (const auto& set : parameterSets) {
        if (set.size() < 2 || set.size() > 0xFFFF) return kCMFormatDescriptionError_InvalidParameter;
        const int type = (set[0] >> 1) & 0x3F;
        auto it = std::find(std::begin(kOrder), std::end(kOrder), type);
        if (it == std::end(kOrder)) return kCMFormatDescriptionError_InvalidParameter;
        auto& array = arrays[size_t(it - std::begin(kOrder))];
        if (array.size() >= 0xFFFF) return kCMFormatDescriptionError_InvalidParameter;
        array.push_back(&set);
    }
    if (arrays[0].empty() || arrays[1].empty() || arrays[2].empty()) return kCMFormatDescriptionError_InvalidParameter;
    auto info = parseHEVCSPS(arrays[1][0]->data(), arrays[1][0]->size());
    if (!info) return kCMFormatDescriptionError_InvalidParameter;

    CFData hvcC;
    hvcC.push_back(1);
    hvcC.push_back(uint8_t((info->generalProfileSpace << 6) | (info->generalTierFlag << 5) |
                           info->generalProfileIdc));
    for (int i = 3; i >= 0; --i) hvcC.push_back(uint8_t(info->generalProfileCompatibilityFlags >> (8 * i)));
    for (int i = 5; i >= 0; --i) hvcC.push_back(uint8_t(info->generalConstraintIndicatorFlags >> (8 * i)));
    hvcC.push_back(uint8_t(info->generalLevelIdc));
    put16(hvcC, 0xF000);  // reserved + min_spatial_segmentation_idc 0
    hvcC.push_back(0xFC);  // reserved + parallelismType 0
    hvcC.push_back(uint8_t(0xFC | info->chromaFormatIdc));
    hvcC.push_back(uint8_t(0xF8 | (info->bitDepthLuma - 8)));
    hvcC.push_back(uint8_t(0xF8 | (info->bitDepthChroma - 8)));
    put16(hvcC, 0);  // avgFrameRate
    hvcC.push_back(uint8_t(((info->maxSubLayersMinus1 + 1) << 3) | (info->temporalIdNesting ? 4 : 0) |
                           (nalUnitHeaderLength - 1)));
    size_t arrayCount = 0;
    for (const auto& a : arrays) arrayCount += a.empty() ? 0 : 1;
    hvcC.push_back(uint8_t(arrayCount));
    for (size_t i = 0; i < arrays.size(); ++i) {
        if (arrays[i].empty()) continue;
        hvcC.push_back(uint8_t(0x80 | kOrder[i]));
        put16(hvcC, arrays[i].size());
        for (auto* unit : arrays[i]) {
            put16(hvcC, unit->size());
            hvcC.insert(hvcC.end(), unit->begin(), unit->end());
        }
    }

    CFDictionary ext;
    CFDictionary atoms;
    if (extensions) {
        for (const auto& [key, value] : *extensions) {
            if (key == kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms) {
                if (auto given = value.get<CFDictionary>()) atoms = *given;
            } else {
                ext.set(key, value);
            }
        }
    }
    atoms.set("hvcC", std::move(hvcC));
    ext.set(kCMFormatDescriptionExtension_SampleDescriptionExtensionAtoms, std::move(atoms));
    if (!ext.contains(kCMFormatDescriptionExtension_FormatName)) ext.set(kCMFormatDescriptionExtension_FormatName, "HEVC");
    if (!ext.contains(kCMFormatDescriptionExtension_Depth)) ext.set(kCMFormatDescriptionExtension_Depth, 24);
    auto description = std::make_shared<CMFormatDescription>(kCMMediaType_Video, kCMVideoCodecType_HEVC,
                                                             CMVideoDimensions{info->width, info->height}, ext);
    description->nalUnitHeaderLength_ = nalUnitHeaderLength;
    *out = std::move(description);
    return 0;
}

std::optional<std::vector<CFData>> CMVideoFormatDescriptionGetParameterSets(const CMFormatDescription& description) {
    std::vector<CFData> sets;
    auto readUnit = [&](const CFData& d, size_t& pos) -> bool {
        if (pos + 2 > d.size()) return false;
        const size_t n = (size_t(d[pos]) << 8) | d[pos + 1];
        pos += 2;
        if (n == 0 || pos + n > d.size()) return false;
        sets.emplace_back(d.begin() + long(pos), d.begin() + long(pos + n));
        pos += n;
        return true;
    };
    if (const CFData* avcC = description.extensionAtom("avcC")) {
        const CFData& d = *avcC;
        if (d.size() < 7 || d[0] != 1) return std::nullopt;
        size_t pos = 6;
        for (int i = 0, n = d[5] & 0x1F; i < n; ++i)
            if (!readUnit(d, pos)) return std::nullopt;
        if (pos >= d.size()) return std::nullopt;
        for (int i = 0, n = d[pos++]; i < n; ++i)
            if (!readUnit(d, pos)) return std::nullopt;
        return sets;
    }
    if (const CFData* hvcC = description.extensionAtom("hvcC")) {
        const CFData& d = *hvcC;
        if (d.size() < 23 || d[0] != 1) return std::nullopt;
        size_t pos = 23;
        for (int a = 0, arrays = d[22]; a < arrays; ++a) {
            if (pos + 3 > d.size()) return std::nullopt;
            const size_t count = (size_t(d[pos + 1]) << 8) | d[pos + 2];
            pos += 3;
            for (size_t i = 0; i < count; ++i)
                if (!readUnit(d, pos)) return std::nullopt;
        }
        return sets;
    }
    return std::nullopt;
}

// MARK: - Block buffers

CMBlockBufferRef CMBlockBuffer::makeCopy(const uint8_t* bytes, size_t length) {
    return makeCopy(CFData(bytes, bytes + (bytes ? length : 0)));
}

CMBlockBufferRef CMBlockBuffer::makeCopy(CFData bytes) {
    std::shared_ptr<CMBlockBuffer> b(new CMBlockBuffer());
    b->owned_ = std::move(bytes);
    b->bytes_ = b->owned_.data();
    b->length_ = b->owned_.size();
    return b;
}

CMBlockBufferRef CMBlockBuffer::makeReferencing(const uint8_t* bytes, size_t length,
                                                std::shared_ptr<const void> holder) {
    std::shared_ptr<CMBlockBuffer> b(new CMBlockBuffer());
    b->bytes_ = bytes;
    b->length_ = bytes ? length : 0;
    b->holder_ = std::move(holder);
    return b;
}

// MARK: - Sample buffers

OSStatus CMSampleBuffer::create(CMBlockBufferRef dataBuffer, CMFormatDescriptionRef format, int64_t numSamples,
                                std::vector<CMSampleTimingInfo> timing, std::vector<size_t> sampleSizes, Ref* out) {
    if (!out) return kCMSampleBufferError_RequiredParameterMissing;
    *out = nullptr;
    if (numSamples < 0 || (!dataBuffer && numSamples > 0)) return kCMSampleBufferError_RequiredParameterMissing;
    if (!sampleSizes.empty() && sampleSizes.size() != 1 && int64_t(sampleSizes.size()) != numSamples)
        return kCMSampleBufferError_RequiredParameterMissing;
    if (!timing.empty() && timing.size() != 1 && int64_t(timing.size()) != numSamples)
        return kCMSampleBufferError_RequiredParameterMissing;
    Ref s(new CMSampleBuffer());
    s->dataBuffer_ = std::move(dataBuffer);
    s->format_ = std::move(format);
    s->numSamples_ = numSamples;
    s->timing_ = std::move(timing);
    s->sampleSizes_ = std::move(sampleSizes);
    *out = std::move(s);
    return 0;
}

OSStatus CMSampleBuffer::createForImageBuffer(CVImageBufferRef imageBuffer, CMFormatDescriptionRef format,
                                              const CMSampleTimingInfo& timing, Ref* out) {
    if (!out) return kCMSampleBufferError_RequiredParameterMissing;
    *out = nullptr;
    if (!imageBuffer) return kCMSampleBufferError_RequiredParameterMissing;
    Ref s(new CMSampleBuffer());
    s->imageBuffer_ = std::move(imageBuffer);
    s->format_ = std::move(format);
    s->numSamples_ = 1;
    s->timing_ = {timing};
    *out = std::move(s);
    return 0;
}

size_t CMSampleBuffer::totalSampleSize() const {
    if (sampleSizes_.empty()) return dataBuffer_ ? dataBuffer_->dataLength() : 0;
    if (sampleSizes_.size() == 1) return sampleSizes_[0] * size_t(numSamples_);
    size_t total = 0;
    for (size_t s : sampleSizes_) total += s;
    return total;
}

CMTime CMSampleBuffer::presentationTimeStamp() const {
    return timing_.empty() ? kCMTimeInvalid : timing_.front().presentationTimeStamp;
}

CMTime CMSampleBuffer::decodeTimeStamp() const {
    return timing_.empty() ? kCMTimeInvalid : timing_.front().decodeTimeStamp;
}

CMTime CMSampleBuffer::duration() const {
    if (timing_.empty()) return kCMTimeInvalid;
    if (timing_.size() == 1 && numSamples_ > 1 && timing_[0].duration.isNumeric()) {
        CMTime d = timing_[0].duration;
        d.value *= numSamples_;
        return d;
    }
    CMTime total = kCMTimeZero;
    for (const auto& t : timing_) total = CMTimeAdd(total, t.duration);
    return total;
}

void CMSampleBuffer::setOutputPresentationTimeStamp(CMTime time) {
    std::lock_guard<std::mutex> guard(mutex_);
    outputPresentationTime_ = time;
}

CMTime CMSampleBuffer::outputPresentationTimeStamp() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return outputPresentationTime_.isValid() ? outputPresentationTime_ : presentationTimeStamp();
}

void CMSampleBuffer::setSampleAttachment(int64_t sample, const std::string& key, CFValue value) {
    if (sample < 0 || sample >= std::max<int64_t>(numSamples_, 1)) return;
    std::lock_guard<std::mutex> guard(mutex_);
    if (attachments_.size() < size_t(std::max<int64_t>(numSamples_, 1)))
        attachments_.resize(size_t(std::max<int64_t>(numSamples_, 1)));
    attachments_[size_t(sample)].set(key, std::move(value));
}

std::optional<CFValue> CMSampleBuffer::sampleAttachment(int64_t sample, const std::string& key) const {
    std::lock_guard<std::mutex> guard(mutex_);
    if (sample < 0 || size_t(sample) >= attachments_.size()) return std::nullopt;
    if (const CFValue* v = attachments_[size_t(sample)].find(key)) return *v;
    return std::nullopt;
}

bool CMSampleBuffer::isValid() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return valid_;
}

void CMSampleBuffer::invalidate() {
    std::lock_guard<std::mutex> guard(mutex_);
    valid_ = false;
}

}  // namespace platform
