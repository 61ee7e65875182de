#include "application/engine/video/PixelBufferTransformer.h"

#include "platform/corevideo/CVColorSpace.h"
#include "platform/foundation/OperatingSystemVersion.h"

using namespace platform;

namespace tavren {

namespace {

using Kind = PixelBufferConversionError::Kind;

CFDictionary bt709Attachments() {
    const auto& bt709 = VideoColorMetadata::bt709();
    return VideoColorMetadata::pixelBufferAttachments(bt709.cvPrimaries, bt709.cvTransfer, bt709.cvMatrix);
}

}  // namespace

VTPixelTransfer::VTPixelTransfer() {
    VTPixelTransferSessionRef created;
    OSStatus status = VTPixelTransferSessionCreate(&created);
    if (status != 0 || !created) throw PixelBufferConversionError(Kind::transferSessionCreateFailed, status);
    session = created;
    status = VTSessionSetProperty(session, kVTPixelTransferPropertyKey_ScalingMode, kVTScalingMode_Normal);
    if (status == 0) status = VTSessionSetProperty(session, kVTPixelTransferPropertyKey_RealTime, true);
    if (status != 0) {
        VTPixelTransferSessionInvalidate(session);
        throw PixelBufferConversionError(Kind::transferPropertyFailed, status);
    }
}

VTPixelTransfer::~VTPixelTransfer() { VTPixelTransferSessionInvalidate(session); }

VTToneMapper::VTToneMapper() {
    const auto& bt709 = VideoColorMetadata::bt709();
    const std::pair<const std::string*, const std::optional<std::string>*> properties[] = {
        {&kVTPixelTransferPropertyKey_DestinationColorPrimaries, &bt709.cvPrimaries},
        {&kVTPixelTransferPropertyKey_DestinationTransferFunction, &bt709.cvTransfer},
        {&kVTPixelTransferPropertyKey_DestinationYCbCrMatrix, &bt709.cvMatrix}};
    for (const auto& [key, value] : properties) {
        const OSStatus status = VTSessionSetProperty(pixelTransfer.session, *key, value->value_or(std::string()));
        if (status != 0) throw PixelBufferConversionError(Kind::transferPropertyFailed, status);
    }
}

void VTToneMapper::toneMap(const CVPixelBufferRef& source, CVPixelBuffer& destination) {
    if (!source) throw PixelBufferConversionError(Kind::transferFailed, kVTParameterErr);
    const OSStatus status = VTPixelTransferSessionTransferImage(pixelTransfer.session, *source, destination);
    if (status != 0) throw PixelBufferConversionError(Kind::transferFailed, status);
    destination.setAttachments(bt709Attachments(), kCVAttachmentMode_ShouldPropagate);
}

CIToneMapper::CIToneMapper(const Rect& bounds, const AffineTransform& scaleTransform)
    : bounds(bounds), scaleTransform(scaleTransform), ciContext(std::make_unique<CIContext>()) {}

void CIToneMapper::toneMap(const CVPixelBufferRef& source, CVPixelBuffer& destination) {
    if (!source) throw PixelBufferConversionError(Kind::transferFailed, kCVReturnInvalidArgument);
    CIImageRef image = CIImage::imageWithCVPixelBuffer(source);
    if (auto filter = CIImageFilter::make("CISystemToneMap")) {
        filter->setImage("inputImage", image);
        filter->setNumber(kCIInputDisplayHeadroomKey, 1.0);
        if (isOperatingSystemAtLeastVersion({26, 0, 0}))
            filter->setString(kCIInputPreferredDynamicRangeKey, kCIDynamicRangeStandard);
        if (auto output = filter->outputImage()) image = output;
    } else {
        image = image->imageByToneMappingToStandardRange();
    }
    image = image->imageByApplyingTransform(scaleTransform);

    const CFDictionary attachments = bt709Attachments();
    std::optional<std::string> colorSpace = CVImageBufferCreateColorSpaceFromAttachments(attachments);
    if (!colorSpace) colorSpace = "ITU-R BT.709";
    // A render that fails must not hand the caller a destination that still holds an older picture.
    const CVReturn status = ciContext->render(*image, destination, bounds, colorSpace);
    if (status != kCVReturnSuccess) throw PixelBufferConversionError(Kind::transferFailed, status);
    destination.setAttachments(attachments, kCVAttachmentMode_ShouldPropagate);
}

PixelBufferTransformer::PixelBufferTransformer(OSType pixelFormat, ToneMapMethod toneMapMethod, int sourceWidth,
                                               int sourceHeight, int outputWidth, int outputHeight)
    : outputSize{double(outputWidth), double(outputHeight)}, pixelFormat(pixelFormat) {
    switch (toneMapMethod) {
        case ToneMapMethod::coreImage: {
            const Rect bounds{{0, 0}, {double(outputWidth), double(outputHeight)}};
            const AffineTransform scale =
                sourceWidth > 0 && sourceHeight > 0
                    ? AffineTransform::scaling(double(outputWidth) / sourceWidth, double(outputHeight) / sourceHeight)
                    : AffineTransform::identity();
            toneMapper = std::make_unique<CIToneMapper>(bounds, scale);
            outputColorMetadata = VideoColorMetadata::bt709();
            break;
        }
        case ToneMapMethod::videoToolbox:
            if (isOperatingSystemAtLeastVersion({kVideoToolboxToneMapMajorVersion, 0, 0})) {
                toneMapper = std::make_unique<VTToneMapper>();
                outputColorMetadata = VideoColorMetadata::bt709();
            }
            break;
        case ToneMapMethod::off: break;
    }
}

void PixelBufferTransformer::transfer(const CVPixelBufferRef& source, CVPixelBuffer& destination) {
    if (toneMapper) {
        toneMapper->toneMap(source, destination);
        return;
    }
    if (!pixelTransferTried_) {
        pixelTransferTried_ = true;
        try {
            _pixelTransfer = std::make_unique<VTPixelTransfer>();
        } catch (const PixelBufferConversionError&) {
            _pixelTransfer.reset();
        }
    }
    if (!_pixelTransfer) throw PixelBufferConversionError(Kind::frameBufferUnavailable);
    if (!source) throw PixelBufferConversionError(Kind::transferFailed, kVTParameterErr);
    const OSStatus status = VTPixelTransferSessionTransferImage(_pixelTransfer->session, *source, destination);
    if (status != 0) throw PixelBufferConversionError(Kind::transferFailed, status);
    destination.setAttachments(source->attachments(kCVAttachmentMode_ShouldPropagate),
                               kCVAttachmentMode_ShouldPropagate);
}

}  // namespace tavren
