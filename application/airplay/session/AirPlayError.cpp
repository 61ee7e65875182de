/*
 * Turns AirPlay failures into text, for two separate kinds of error. AirPlayError carries a case
 * from a closed list and builds its message once, at construction, from prefix() and the context.
 * AirPlayRouteError carries an open domain and code, and airPlayErrorDescription() picks its
 * wording, preferring the sentence table for AVFoundation codes. Both have a printed() form that
 * shows the raw identity of the error, the case name or the domain and code, instead of the prefix
 * or the table's sentence. A new case needs an entry in prefix() and in the name list of
 * caseName().
 */
#include "application/airplay/session/AirPlayError.h"

namespace tavren {

// The message must be built from the member context_, because the parameter has already been moved
// from by then. This relies on context_ being declared before description_ in the class, since
// members are initialized in declaration order. Storing the finished string lets what() hand out a
// pointer without allocating, valid as long as the error object lives. For pipelineTimeout and
// "Session.start" it reads "The AirPlay pipeline timed out: Session.start".
AirPlayError::AirPlayError(Code code, std::string context)
    : code_(code), context_(std::move(context)), description_(std::string(prefix(code)) + context_) {}

// Each prefix ends in a colon and a space, so the constructor can append the context directly. The
// switch has no default, which lets a compiler that checks enum switches warn about a case left
// out.
std::string_view AirPlayError::prefix(Code code) {
    switch (code) {
    case Code::unsupportedMedia: return "Unsupported AirPlay media: ";
    case Code::failedToCreateDirectory: return "Failed to create the AirPlay output directory: ";
    case Code::failedToStartLocalServer: return "Failed to start the AirPlay local server: ";
    case Code::pipelineTimeout: return "The AirPlay pipeline timed out: ";
    case Code::fileReadyTimeout: return "Timed out while preparing the AirPlay stream: ";
    case Code::routeItemFailed: return "The AirPlay playback item failed: ";
    case Code::routeConnectionFailed: return "AirPlay connection failed: ";
    case Code::muxerSetupFailed: return "Failed to set up the AirPlay muxer: ";
    case Code::indexingFailed: return "Failed to index the media for AirPlay: ";
    case Code::segmentGenerationFailed: return "Failed to generate an AirPlay segment: ";
    }
    // Reached just for a value outside the enumeration; the message is then the bare context.
    return "";
}

std::string_view AirPlayError::caseName() const {
    // The order must match the enumeration exactly, because the code's number is the index:
    // indexingFailed is the ninth enumerator, value 8, and takes names[8]. Inserting or reordering
    // a case in one place alone would shift the names without a compile error.
    static constexpr std::string_view names[] = {
        "unsupportedMedia",      "failedToCreateDirectory", "failedToStartLocalServer", "pipelineTimeout",
        "fileReadyTimeout",      "routeItemFailed",         "routeConnectionFailed",    "muxerSetupFailed",
        "indexingFailed",        "segmentGenerationFailed"};
    return names[static_cast<int>(code_)];
}

// The context goes between the quotes as it is, so a quote inside it is not escaped. This is text
// to read, not to parse back.
std::string AirPlayError::printed() const { return std::string(caseName()) + "(context: \"" + context_ + "\")"; }

// These three cases concern building the stream from the media. The rest, timeouts and route
// failures among them, answer false, and so does a newly added case until it is listed here.
bool AirPlayError::isRemuxFailure() const {
    return code_ == Code::muxerSetupFailed || code_ == Code::indexingFailed || code_ == Code::segmentGenerationFailed;
}

// Shows the error's own description even where the table has a sentence for the code, so the
// output keeps the wording that came with the error: code -11828 with description "x" in the
// AVFoundation domain ends in Code=-11828 "x".
std::string AirPlayRouteError::printed() const {
    return "Error Domain=" + domain + " Code=" + std::to_string(code) + " \"" + description + "\"";
}

const std::map<int64_t, std::string_view>& avFoundationErrorDescriptions() {
    // A function-local static is built on the first call, and the language makes that safe when
    // several threads arrive together. The values are views of string literals, so they stay valid
    // for the whole run. Gaps such as -11802, -11816 and -11851 are simply absent, and a lookup of
    // them finds nothing. Keys must be unique: of two equal ones, the map would silently keep a
    // single entry.
    static const std::map<int64_t, std::string_view> table = {
        {-11800, "An unknown error occurred."},
        {-11801, "The system ran out of memory."},
        {-11803, "The capture session is not running."},
        {-11804, "The device is already used by another session."},
        {-11805, "No data was captured."},
        {-11806, "The session configuration changed."},
        {-11807, "The disk is full."},
        {-11808, "The device was disconnected."},
        {-11809, "The media changed."},
        {-11810, "The maximum duration was reached."},
        {-11811, "The maximum file size was reached."},
        {-11812, "The media has a discontinuity."},
        {-11813, "The maximum number of samples for the file format was reached."},
        {-11814, "The device is not connected."},
        {-11815, "The device is in use by another application."},
        {-11817, "The device is locked for configuration by another process."},
        {-11818, "The session was interrupted."},
        {-11819, "The media services were reset."},
        {-11820, "The export failed."},
        {-11821, "The media could not be decoded."},
        {-11822, "The source media is invalid."},
        {-11823, "The file already exists."},
        {-11824, "The composition track segments are not contiguous."},
        {-11825, "A composition track segment has an invalid duration."},
        {-11826, "A composition track segment has an invalid source start time."},
        {-11827, "A composition track segment has an invalid source duration."},
        {-11828, "The file format is not recognized."},
        {-11829, "Failed to parse the file."},
        {-11830, "Too many still image capture requests are pending."},
        {-11831, "The content is protected."},
        {-11832, "There is no image at the requested time."},
        {-11833, "No decoder was found for the media."},
        {-11834, "No encoder was found for the media."},
        {-11835, "The content is not authorized."},
        {-11836, "The application is not authorized to play the content."},
        {-11837, "The device is not available in the background."},
        {-11838, "The operation is not supported for the asset."},
        {-11839, "The decoder is temporarily unavailable."},
        {-11840, "The encoder is temporarily unavailable."},
        {-11841, "The video composition is invalid."},
        {-11842, "A reference was forbidden by the reference policy."},
        {-11843, "The output URL has an invalid path extension."},
        {-11844, "The screen capture failed."},
        {-11845, "The display was disabled."},
        {-11846, "The torch level is unavailable."},
        {-11847, "The operation was interrupted."},
        {-11848, "The asset is incompatible."},
        {-11849, "Failed to load media data."},
        {-11850, "The server is incorrectly configured."},
        {-11852, "The application is not authorized to use the device."},
        {-11853, "Failed to parse the data."},
        {-11854, "The file type does not support sample references."},
        {-11855, "The media data is undecodable."},
        {-11856, "The AirPlay controller requires an internet connection."},
        {-11857, "The AirPlay receiver requires an internet connection."},
        {-11858, "The video compositor failed."},
        {-11859, "A recording is already in progress."},
        {-11860, "The device could not complete the operation."},
        {-11861, "The output settings are not supported."},
        {-11862, "The operation is not allowed."},
        {-11863, "The content is unavailable."},
        {-11864, "The format is unsupported."},
        {-11865, "The depth data is malformed."},
        {-11866, "The content was not updated."},
        {-11867, "The item is no longer playable."},
        {-11868, "No alternate of the content is compatible with the external display."},
        {-11869, "The source track is missing."},
        {-11870, "External playback is not supported for the asset."},
        {-11871, "The operation is not supported for the preset."},
        {-11872, "The session hardware cost is over its limit."},
        {-11873, "The active format of the device is not supported."},
        {-11875, "The object is incorrectly configured."},
        {-11876, "A segment started with a sample that is not a sync sample."},
        {-11877, "A required translation layer is not installed."},
        {-11878, "The operation was cancelled."},
        {-11879, "The content key request was cancelled."},
        {-11880, "The sample cursor is invalid."},
        {-11881, "Failed to load sample data."},
        {-11882, "The AirPlay receiver is temporarily unavailable."},
        {-11883, "The media could not be encoded."},
        {-11884, "The sandbox extension was denied."},
        {-11885, "Tone mapping failed."},
        {-11886, "The media extension is disabled."},
        {-11887, "The media extension conflicts with another one."},
        {-11890, "The media extension could not be loaded."},
        {-11891, "The operation is not supported on this device."},
        {-11892, "The output is not available."},
        {-11894, "The format description of the media is invalid."},
        {-11895, "The track is not available."},
        {-11896, "The operation timed out."},
    };
    return table;
}

std::optional<std::string> airPlayErrorDescription(const std::optional<AirPlayRouteError>& error) {
    if (!error) return std::nullopt;
    // The domain is compared first because codes have meaning only within their domain: -11828
    // from "CoreMediaErrorDomain" must not get the AVFoundation sentence for an unrecognized file
    // format.
    if (error->domain == avFoundationErrorDomain) {
        const auto& table = avFoundationErrorDescriptions();
        // The view is copied into a string of its own, as the return type requires.
        if (auto it = table.find(error->code); it != table.end()) return std::string(it->second);
    }
    // Serves both other domains and AVFoundation codes the table lacks, such as -11802. An empty
    // description comes back as an empty string, which callers can still tell from the nullopt
    // that means no error.
    return error->description;
}

}  // namespace tavren
