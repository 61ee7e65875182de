/*
 * Answers lookups from file extension to media type and from codec name to display name, and
 * converts back-end kinds and codecs to and from text. Both maps are built on first use and handed
 * out as const references. An unknown extension or back-end text gives nullopt; only decoding a
 * stored ImplTypeValue turns that into an error.
 */
#include "application/values/MediaValues.h"

#include <functional>

namespace tavren {

const std::map<std::string, MediaType, std::less<>>& mediaTypesByExtension() {
    // Built once; a function-local static is safe against concurrent first use.
    static const std::map<std::string, MediaType, std::less<>> table = [] {
        std::map<std::string, MediaType, std::less<>> t;
        // The first entry for an extension wins, since emplace() ignores repeats: one listed under
        // both video and audio would stay video.
        for (const char* ext : {"avi", "divx", "vfw", "dif", "dv", "flv", "swf", "mkv", "mpe", "mpeg", "mpg", "m1v",
                                "m2v", "mts", "m2t", "m2ts", "tp", "trp", "ts", "mpg4", "mp4", "mqv", "m4v", "mxf",
                                "ogm", "mov", "qt", "qtl", "rm", "rmvb", "vob", "webm", "asf", "asw", "wm", "wmp",
                                "wmv", "wmx", "wtv", "wvx", "3gp", "3gpp", "3gp2", "3g2", "dat", "skm", "ivf"})
            t.emplace(ext, MediaType::video);
        for (const char* ext : {"aac", "m4a", "m4r", "ac3", "aiff", "mka", "mp2", "mp3", "wav", "wma", "ogg", "flac"})
            t.emplace(ext, MediaType::audio);
        for (const char* ext : {"ass", "ssa", "idx", "mks", "sami", "smi", "srt", "sub", "sup", "text", "txt", "ttml",
                                "ttxt", "vtt",
                                // archives are searched for subtitle files
                                "rar", "zip", "7z", "gz"})
            t.emplace(ext, MediaType::subtitle);
        return t;
    }();
    return table;
}

// A miss is not an error: "MKV" and ".mkv" both give nullopt, because the keys are lower case
// without a dot.
std::optional<MediaType> mediaTypeForExtension(std::string_view lowerCaseExtension) {
    const auto& table = mediaTypesByExtension();
    auto it = table.find(lowerCaseExtension);
    if (it == table.end()) return std::nullopt;
    return it->second;
}

// Everything other than qt becomes "ff", so a new enumerator needs its own branch here and in
// makeImplType().
const char* rawValue(ImplType type) { return type == ImplType::qt ? "qt" : "ff"; }

std::optional<ImplType> makeImplType(std::string_view raw) {
    if (raw == "qt") return ImplType::qt;
    if (raw == "ff") return ImplType::ff;
    return std::nullopt;
}

ImplTypeValue ImplTypeValue::decodeValue(const platform::SingleValueDecoder& d) {
    const auto text = d.decode<std::string>();
    auto type = makeImplType(text);
    // The return below dereferences type, so it relies on this call leaving by exception.
    if (!type) platform::coding::throwCorrupted(d.codingPath(), "Cannot initialize ImplType from invalid raw value " + text);
    return {*type};
}

// A tag that is present but empty still adds the brackets: "h264()".
std::string Codec::description() const {
    if (!tag) return id;
    return id + "(" + *tag + ")";
}

// Equal codecs have equal descriptions and so equal hashes. Different ones may collide, as id
// "a(b)" without a tag and id "a" with tag "b" do; operator== tells them apart.
size_t Codec::hash() const { return std::hash<std::string>{}(description()); }

const std::map<std::string, std::string, std::less<>>& Codec::displayNames() {
    // Keys are bare codec ids; a description such as "h264(avc1)" finds nothing.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"h264", "H.264"},
        {"hevc", "HEVC"},
        {"h263", "H.263"},
        {"mpeg1video", "MPEG-1 Video"},
        {"mpeg2video", "MPEG-2 Video"},
        {"mpeg4", "MPEG-4"},
        {"vp9", "VP9"},
        {"vp8", "VP8"},
        {"av1", "AV1"},
        {"prores", "ProRes"},
        {"mjpeg", "MJPEG"},
        {"wmv1", "WMV1"},
        {"wmv2", "WMV2"},
        {"wmv3", "WMV3"},
        {"vc1", "VC-1"},
        {"aac", "AAC"},
        {"ac3", "AC-3"},
        {"eac3", "E-AC-3"},
        {"dts", "DTS"},
        {"dtshd", "DTS-HD"},
        {"truehd", "TrueHD"},
        {"alac", "ALAC"},
        {"mp1", "MP1"},
        {"mp2", "MP2"},
        {"mp3", "MP3"},
        {"flac", "FLAC"},
        {"vorbis", "Vorbis"},
        {"opus", "Opus"},
        {"theora", "Theora"},
        {"ogg", "Ogg"},
        {"wmav1", "WMA1"},
        {"wmav2", "WMA2"},
        {"wmapro", "WMA Pro"},
        {"wmalossless", "WMA Lossless"},
    };
    return table;
}

}  // namespace tavren
