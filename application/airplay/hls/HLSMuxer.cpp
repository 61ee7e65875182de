/*
 * Writes media segments as fragmented MP4 through FFmpeg's HLS muxer and moves them into the
 * presentation's folder. HLSMediaSegmentWriter leads: its first frame starts an HLSMuxer in a
 * temporary folder, later frames are rescaled and kept in rising decode order, and finish() closes
 * the muxer and calls the publisher. The publisher has HLSFragmentPatcher set the sequence number
 * and decode time in the file, then renames it to its final name. The muxer's open context is
 * shared state under stateLock_; its first decode time must be read before finish(), which clears
 * it.
 */
#include "application/airplay/hls/HLSMuxer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/hls/HLSPlaylists.h"
#include "application/airplay/session/AirPlayDiagnostics.h"
#include "application/airplay/session/AirPlayError.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/dovi_meta.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

namespace tavren {

namespace fs = std::filesystem;

namespace {
AirPlayError muxerError(std::string context) { return AirPlayError(AirPlayError::Code::muxerSetupFailed, std::move(context)); }

std::string errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    if (av_strerror(code, buffer, sizeof buffer) < 0 || !buffer[0]) return "unknown";
    return buffer;
}

// The frame's own converter comes first, then one made from the stream's time base; with neither,
// or without a stamp, there is no time.
std::optional<double> stampTime(const FFFrame& frame, int64_t stamp) {
    if (stamp == AV_NOPTS_VALUE) return std::nullopt;
    if (frame.ptsToTime) return frame.ptsToTime->getTimeWithPts(stamp);
    if (frame.stream) return PtsToTime(frame.stream->time_base, 0).getTimeWithPts(stamp);
    return std::nullopt;
}

std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    std::string data(size_t(in.tellg()), '\0');
    in.seekg(0);
    if (!in.read(data.data(), std::streamsize(data.size())))
        throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    return data;
}

// The head of a segment up to the end of its first movie fragment box ("moof", found by walking the top-level boxes),
// where the fragment's header and decode time live; the whole file when it has no such box. A segment's media data
// is then never read back.
std::string readFragmentHead(const fs::path& file) {
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
    const uint64_t size = uint64_t(in.tellg());
    auto readAt = [&](uint64_t offset, size_t length) {
        std::string bytes(length, '\0');
        in.seekg(std::streamoff(offset));
        if (!in.read(bytes.data(), std::streamsize(length)))
            throw fs::filesystem_error("cannot read", file, std::make_error_code(std::errc::io_error));
        return bytes;
    };
    uint64_t offset = 0;
    while (offset + 8 <= size) {
        std::string header = readAt(offset, 8);
        uint64_t boxSize = 0;
        for (int i = 0; i < 4; ++i) boxSize = (boxSize << 8) | uint8_t(header[size_t(i)]);
        // A size of 1 means that the real size follows the type as a 64-bit number.
        if (boxSize == 1 && offset + 16 <= size) {
            std::string large = readAt(offset + 8, 8);
            boxSize = 0;
            for (int i = 0; i < 8; ++i) boxSize = (boxSize << 8) | uint8_t(large[size_t(i)]);
        }
        // Subtracting on the right keeps the comparison from overflowing with a huge size. A size
        // of 0, which stands for "up to the end of the file", ends the walk here too.
        if (boxSize < 8 || boxSize > size - offset) break;  // not a box layout: read it all
        if (header.compare(4, 4, "moof") == 0) return readAt(0, size_t(offset + boxSize));
        offset += boxSize;
    }
    return readAt(0, size_t(size));
}

// Most significant byte first: 4149 in two bytes gives 0x10, 0x35. The range [at, at + bytes) has
// to exist already.
void putBE(std::string& data, size_t at, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) data[at + size_t(i)] = char((value >> (8 * (bytes - 1 - i))) & 0xFF);
}

// Writes back the patched fields. The segment lies in its private temporary folder until one rename publishes it,
// so no reader can see it half patched.
void writeChanges(const fs::path& file, const std::string& data, const HLSFragmentPatcher::Changes& changes) {
    if (changes.empty()) return;
    // Opening for both reading and writing keeps the existing content; output alone would truncate
    // it. Offsets in data are also offsets in the file, because data starts at the file's first
    // byte even when only the head was read.
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    if (!out) throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
    for (auto [offset, length] : changes) {
        out.seekp(std::streamoff(offset));
        out.write(data.data() + offset, std::streamsize(length));
    }
    out.flush();
    if (!out) throw fs::filesystem_error("cannot write", file, std::make_error_code(std::errc::io_error));
}
}  // namespace

std::optional<double> hlsDecodeTime(const FFFrame& frame) {
    if (!frame.packet()) return std::nullopt;
    return stampTime(frame, frame.packet()->dts);
}

std::optional<double> hlsDecodeOrPresentationTime(const FFFrame& frame) {
    if (!frame.packet()) return std::nullopt;
    if (frame.packet()->dts != AV_NOPTS_VALUE) return stampTime(frame, frame.packet()->dts);
    return stampTime(frame, frame.packet()->pts);
}

std::optional<double> hlsFrameTime(const FFFrame& frame) {
    if (!frame.packet()) return std::nullopt;
    if (frame.packet()->pts != AV_NOPTS_VALUE) return stampTime(frame, frame.packet()->pts);
    return hlsDecodeTime(frame);
}

namespace {
// The Dolby Vision configuration box of a record: "dvcC" up to profile 7, "dvvC" for 8 to 10, "dvwC" beyond.
std::string dolbyVisionBox(const AVDOVIDecoderConfigurationRecord& r) {
    // Eight bytes of header and 24 of content, where the bytes not set below stay zero.
    std::string box(32, '\0');
    putBE(box, 0, 32, 4);
    box.replace(4, 4, r.dv_profile > 10 ? "dvwC" : r.dv_profile > 7 ? "dvvC" : "dvcC");
    box[8] = char(r.dv_version_major);
    box[9] = char(r.dv_version_minor);
    // Seven bits of profile, six of level, then three flags. Profile 8, level 6 with the first and
    // last flag set gives 4096 + 48 + 4 + 1 = 4149, or 0x1035.
    unsigned bits = unsigned(r.dv_profile & 0x7f) << 9 | unsigned(r.dv_level & 0x3f) << 3 |
                    unsigned(r.rpu_present_flag & 1) << 2 | unsigned(r.el_present_flag & 1) << 1 |
                    unsigned(r.bl_present_flag & 1);
    putBE(box, 10, bits, 2);
    box[12] = char((r.dv_bl_signal_compatibility_id & 0x0f) << 4);
    return box;
}

uint32_t readBE32(const std::string& data, size_t at) {
    return uint32_t(uint8_t(data[at])) << 24 | uint32_t(uint8_t(data[at + 1])) << 16 |
           uint32_t(uint8_t(data[at + 2])) << 8 | uint32_t(uint8_t(data[at + 3]));
}

// The first child box of `type` within [begin, end) whose size fits, as {start, size}.
std::optional<std::pair<size_t, size_t>> childBox(const std::string& data, size_t begin, size_t end, const char* type) {
    size_t p = begin;
    while (p + 8 <= end) {
        size_t size = readBE32(data, p);
        if (size < 8 || size > end - p) return std::nullopt;  // 64-bit or broken sizes are not taken
        if (data.compare(p + 4, 4, type, 4) == 0) return std::make_pair(p, size);
        p += size;
    }
    return std::nullopt;
}
}  // namespace

// Appends the box to the first HEVC sample entry it finds and enlarges every box around it. It
// returns false, with data unchanged, when there is no such entry or when the entry already has a
// Dolby Vision box. Chunk offsets are not touched, so it suits an initialisation segment, which
// has no media data after its moov box.
bool addBoxToVideoSampleEntry(std::string& data, const std::string& box) {
    std::vector<size_t> ancestors;  // starts of the boxes whose sizes grow
    auto moov = childBox(data, 0, data.size(), "moov");
    if (!moov) return false;
    ancestors.push_back(moov->first);
    size_t begin = moov->first + 8, end = moov->first + moov->second;
    for (std::optional<std::pair<size_t, size_t>> trak; (trak = childBox(data, begin, end, "trak"));
         begin = trak->first + trak->second) {
        std::vector<size_t> path{trak->first};
        std::optional<std::pair<size_t, size_t>> at = trak;
        for (const char* type : {"mdia", "minf", "stbl", "stsd"}) {
            at = childBox(data, at->first + 8, at->first + at->second, type);
            if (!at) break;
            path.push_back(at->first);
        }
        // 16 bytes are the stsd header with version, flags and entry count; 86 are the fixed part
        // of a video sample entry, after which its child boxes begin.
        if (!at || at->second < 16 + 86) continue;
        size_t entry = at->first + 16;  // after the full box header and the entry count
        size_t entrySize = readBE32(data, entry);
        if (entrySize < 86 || entrySize > at->first + at->second - entry) continue;
        std::string format = data.substr(entry + 4, 4);
        if (format != "hvc1" && format != "hev1" && format != "dvh1" && format != "dvhe") continue;
        for (const char* type : {"dvcC", "dvvC", "dvwC"})
            if (childBox(data, entry + 86, entry + entrySize, type)) return false;
        path.push_back(entry);
        // Every header lies before the insertion point, so the recorded positions hold. A 32-byte
        // box turns a moov size of 900 into 932.
        for (size_t p : ancestors) putBE(data, p, readBE32(data, p) + box.size(), 4);
        for (size_t p : path) putBE(data, p, readBE32(data, p) + box.size(), 4);
        data.insert(entry + entrySize, box);
        return true;
    }
    return false;
}

HLSMuxer::HLSMuxer(fs::path directory, std::string mediaName)
    : directory_(std::move(directory)), mediaName_(std::move(mediaName)), playlistPath_(directory_ / (mediaName_ + ".m3u8")) {}

HLSMuxer::~HLSMuxer() {
    try {
        // finish() may throw, and an exception leaving a destructor would end the program.
        finish();
    } catch (...) {
    }
}

// Ends a run still open, then builds the new context in a local variable and hands it to the
// members only after the header is written. A failed start therefore leaves the muxer stopped, and
// append() never sees a half-made context.
void HLSMuxer::start(const HLSMuxerOutputTrack& track) {
    finish();
    AVFormatContext* context = nullptr;
    if (avformat_alloc_output_context2(&context, nullptr, "hls", playlistPath_.c_str()) < 0 || !context)
        throw muxerError("HLSMuxer.start.allocOutputContext");
    auto fail = [&](std::string tag) {
        avformat_free_context(context);
        throw muxerError(std::move(tag));
    };
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (!stream) fail("HLSMuxer.start.newStream");
    std::optional<std::string> dolbyVision;
    int filled = std::holds_alternative<const AVCodecParameters*>(track.codecInfo)
                     ? avcodec_parameters_copy(stream->codecpar, std::get<const AVCodecParameters*>(track.codecInfo))
                     : avcodec_parameters_from_context(stream->codecpar, std::get<const AVCodecContext*>(track.codecInfo));
    if (filled < 0) fail("HLSMuxer.start.writeCodecpar");
    if (const AVStream* source = track.sourceStream) {
        av_dict_copy(&stream->metadata, source->metadata, 0);
        stream->avg_frame_rate = source->avg_frame_rate;
        stream->r_frame_rate = source->r_frame_rate;
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            // The stream's aspect ratio is taken only when it is valid and the codec's is unset or
            // square: 4:3 beside 1:1 gives 4:3, beside 16:11 gives 16:11. The choice is written to
            // both places because FFmpeg refuses to mux a stream whose two ratios disagree.
            AVRational s = source->sample_aspect_ratio;
            AVRational c = source->codecpar->sample_aspect_ratio;
            bool codecNeutral = c.num == 0 || c.den <= 0 || c.num == c.den;
            AVRational chosen = s.num != 0 && s.den > 0 && codecNeutral ? s : c;
            stream->sample_aspect_ratio = chosen;
            stream->codecpar->sample_aspect_ratio = chosen;
            // A rotated picture stays rotated.
            size_t size = 0;
            const uint8_t* matrix = av_stream_get_side_data(source, AV_PKT_DATA_DISPLAYMATRIX, &size);
            if (track.displayMatrix) {
                if (uint8_t* copy = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 36))
                    std::memcpy(copy, track.displayMatrix->data(), 36);
            } else if (matrix && size == 36) {
                if (uint8_t* copy = av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 36))
                    std::memcpy(copy, matrix, 36);
            }
            // Remuxed Dolby Vision keeps its configuration record, which the source carries beside its codec
            // parameters; a re-encoded picture has no Dolby Vision layer, so it gets none.
            size_t recordSize = 0;
            const uint8_t* record = av_stream_get_side_data(source, AV_PKT_DATA_DOVI_CONF, &recordSize);
            if (record && recordSize >= sizeof(AVDOVIDecoderConfigurationRecord) && track.remuxed) {
                if (uint8_t* copy = av_stream_new_side_data(stream, AV_PKT_DATA_DOVI_CONF, recordSize))
                    std::memcpy(copy, record, recordSize);
                // Built now, while the record is at hand; finish() adds it if the muxer has
                // written no such box itself.
                dolbyVision = dolbyVisionBox(*reinterpret_cast<const AVDOVIDecoderConfigurationRecord*>(record));
            }
        }
        stream->disposition = source->disposition;
        stream->id = source->id;
    }
    // Only a request: avformat_write_header may choose another time base, so append() reads it
    // from the stream each time.
    stream->time_base = track.timeBase;
    AVCodecParameters* par = stream->codecpar;
    if (par->codec_id == AV_CODEC_ID_HEVC) {
        bool dolby = par->codec_tag == MKTAG('d', 'v', 'h', '1') || par->codec_tag == MKTAG('d', 'v', 'h', 'e');
        // "dvhe" becomes "dvh1" and any other HEVC tag "hvc1", the forms that keep the parameter
        // sets in the sample entry. For other codecs a tag of 0 lets the muxer choose.
        par->codec_tag = dolby ? MKTAG('d', 'v', 'h', '1') : MKTAG('h', 'v', 'c', '1');
    } else {
        par->codec_tag = 0;
    }
    // Copied parameters may lack the frame size; these are the samples in one AAC frame and in one
    // AC-3 or E-AC-3 frame, from which the muxer can tell a packet's length.
    if (par->codec_type == AVMEDIA_TYPE_AUDIO && par->frame_size <= 0) {
        if (par->codec_id == AV_CODEC_ID_AAC) par->frame_size = 1024;
        else if (par->codec_id == AV_CODEC_ID_AC3 || par->codec_id == AV_CODEC_ID_EAC3) par->frame_size = 1536;
    }
    // The flag lets FFmpeg insert the bitstream filters the container needs. The level -1 permits
    // unofficial extensions, which its MP4 writer requires before it stores Dolby Vision boxes;
    // the segment options repeat it for the inner muxer.
    context->flags |= AVFMT_FLAG_AUTO_BSF;
    context->strict_std_compliance = -1;
    AVDictionary* options = nullptr;
    // With a target of 86,400 s the muxer does not cut a shorter run by itself, so one start and
    // finish give the single media file that the publisher looks for.
    av_dict_set(&options, "hls_time", "86400.0", 0);
    av_dict_set(&options, "hls_playlist_type", "event", 0);
    av_dict_set(&options, "hls_segment_type", "fmp4", 0);
    av_dict_set(&options, "hls_segment_options", "use_editlist=0:strict=-1", 0);
    av_dict_set(&options, "hls_fmp4_init_filename", (mediaName_ + "-init.mp4").c_str(), 0);
    av_dict_set(&options, "hls_segment_filename", (directory_ / (mediaName_ + "-%05d.m4s")).c_str(), 0);
    av_dict_set(&options, "hls_flags", "independent_segments", 0);
    av_dict_set(&options, "hls_list_size", "0", 0);
    bool openedIO = false;
    if (!(context->oformat->flags & AVFMT_NOFILE)) {
        if (avio_open(&context->pb, playlistPath_.c_str(), AVIO_FLAG_WRITE) < 0) {
            av_dict_free(&options);
            fail("HLSMuxer.start.openIO");
        }
        openedIO = true;
    }
    int header = avformat_write_header(context, &options);
    av_dict_free(&options);
    if (header < 0) {
        if (openedIO) avio_closep(&context->pb);
        fail("HLSMuxer.start.writeHeader");
    }
    std::lock_guard lock(stateLock_);
    formatContext_ = context;
    outputStream_ = stream;
    lastDTS_.reset();
    firstDTS_.reset();
    loggedTimestampWarningCount_ = 0;
    dolbyVisionBox_ = std::move(dolbyVision);
}

void HLSMuxer::append(const FFFrame& frame) {
    std::lock_guard lock(stateLock_);
    if (!formatContext_ || !outputStream_) throw muxerError("HLSMuxer.append.notStarted");
    const char* codecName = avcodec_get_name(outputStream_->codecpar->codec_id);
    if (!frame.packet()) throw muxerError("HLSMuxer.append.missingPacket");
    // A clone, so that the new stamps and stream index do not show in the caller's packet.
    AVPacket* packet = av_packet_clone(frame.packet());
    if (!packet) throw muxerError("HLSMuxer.append.missingPacket");
    AVRational from = frame.ptsToTime ? frame.ptsToTime->timeBase
                                      : (frame.stream ? frame.stream->time_base : outputStream_->time_base);
    av_packet_rescale_ts(packet, from, outputStream_->time_base);
    packet->stream_index = outputStream_->index;
    packet->pos = -1;
    if (packet->dts == AV_NOPTS_VALUE) packet->dts = packet->pts;
    // Taken before the correction below and in the output's time base, the unit in which the
    // segment's decode time is patched.
    if (!firstDTS_ && packet->dts != AV_NOPTS_VALUE) firstDTS_ = packet->dts;
    // Decode stamps must rise strictly. After 3000, a packet with dts 2990 and pts 2995 gets 3001
    // for both; a pts of 3010 would stay. At the largest 64-bit value the stamp is repeated
    // instead of overflowing.
    if (packet->dts != AV_NOPTS_VALUE && lastDTS_ && packet->dts <= *lastDTS_) {
        int64_t originalPTS = packet->pts, originalDTS = packet->dts;
        int64_t next = *lastDTS_ == std::numeric_limits<int64_t>::max() ? *lastDTS_ : *lastDTS_ + 1;
        packet->dts = next;
        if (packet->pts != AV_NOPTS_VALUE && packet->pts < next) packet->pts = next;
        // Counts from 0, so a run logs at most eight corrections.
        if (loggedTimestampWarningCount_ <= 7) {
            airPlayLog("hls muxer adjusted non-monotonic dts",
                       AirPlayLogFields{{"codec", std::string(codecName ? codecName : "unknown")},
                                        {"prevDTS", *lastDTS_},
                                        {"originalPTS", originalPTS},
                                        {"originalDTS", originalDTS},
                                        {"adjustedPTS", int64_t(packet->pts)},
                                        {"adjustedDTS", int64_t(packet->dts)}}, std::nullopt, false);
            ++loggedTimestampWarningCount_;
        }
    }
    if (packet->dts != AV_NOPTS_VALUE) lastDTS_ = packet->dts;
    // The call takes over the packet's data even when it fails, so what is freed next is only the
    // empty packet.
    int result = av_interleaved_write_frame(formatContext_, packet);
    av_packet_free(&packet);
    if (result < 0)
        throw muxerError("HLSMuxer.append.writeFrame error=" + errorText(result) + " result=" + std::to_string(result));
}

// Takes the context out of the members under the lock and closes it outside, so a second call
// finds nothing to do and returns at once.
void HLSMuxer::finish() {
    AVFormatContext* context = nullptr;
    std::optional<std::string> dolbyVision;
    {
        std::lock_guard lock(stateLock_);
        context = formatContext_;
        if (!context) return;
        formatContext_ = nullptr;
        outputStream_ = nullptr;
        lastDTS_.reset();
        firstDTS_.reset();
        loggedTimestampWarningCount_ = 0;
        dolbyVision = std::move(dolbyVisionBox_);
        dolbyVisionBox_.reset();
    }
    int trailer = av_write_trailer(context);
    int closed = 0;
    if (!(context->oformat->flags & AVFMT_NOFILE)) closed = avio_closep(&context->pb);
    avformat_free_context(context);
    // Results are checked only after the context is freed, so no error leaks it.
    if (trailer < 0)
        throw muxerError("HLSMuxer.finish.writeTrailer error=" + errorText(trailer) + " result=" + std::to_string(trailer));
    if (closed < 0)
        throw muxerError("HLSMuxer.finish.closeIO error=" + errorText(closed) + " result=" + std::to_string(closed));
    // The muxer is done with the initialisation segment by now, so it can be rewritten. If it
    // already holds a Dolby Vision box, addBoxToVideoSampleEntry returns false and the file stays
    // as it is.
    if (dolbyVision) {
        fs::path init = directory_ / (mediaName_ + "-init.mp4");
        std::string data;
        {
            std::ifstream in(init, std::ios::binary);
            data.assign(std::istreambuf_iterator<char>(in), {});
        }
        if (!data.empty() && addBoxToVideoSampleEntry(data, *dolbyVision)) {
            std::ofstream out(init, std::ios::binary | std::ios::trunc);
            out.write(data.data(), std::streamsize(data.size()));
            if (!out) throw muxerError("HLSMuxer.finish.writeDolbyVisionRecord");
        }
    }
}

std::optional<int64_t> HLSMuxer::firstDTS() const {
    std::lock_guard lock(stateLock_);
    return firstDTS_;
}

// Rebuilds the source matrix as a pure rotation, with a mirror where needed, and a shift that
// keeps the picture at positive coordinates. No matrix gives nothing; a malformed one throws.
std::optional<std::array<int32_t, 9>> copyDisplayMatrix(const uint8_t* source, size_t sourceSize, int width, int height) {
    if (!source) return std::nullopt;
    auto fail = [] { return AirPlayError(AirPlayError::Code::muxerSetupFailed, "HLSMuxerOutputTrack.init.copyDisplayMatrix"); };
    // The limit on width plus height keeps the shifts within 32 bits: 32,767 × 65,536 is
    // 2,147,418,112, just below the largest value.
    if (sourceSize != 36 || width <= 0 || height <= 0 || int64_t(width) + int64_t(height) > 32767) throw fail();
    int32_t m[9];
    std::memcpy(m, source, 36);
    double rotation = av_display_rotation_get(m);
    // A negative determinant means a mirrored picture, and zero one squashed to a line, which
    // cannot be shown.
    int64_t determinant = int64_t(m[0]) * m[4] - int64_t(m[1]) * m[3];
    if (!std::isfinite(rotation) || determinant == 0) throw fail();
    std::array<int32_t, 9> out{};
    if (determinant < 0) {
        // av_display_rotation_set counts angles in the opposite direction to
        // av_display_rotation_get, hence the minus sign in the plain case. In the mirrored case
        // the vertical flip reverses that sign, so the angle goes in unchanged.
        av_display_rotation_set(out.data(), rotation);
        av_display_matrix_flip(out.data(), 0, 1);
    } else {
        av_display_rotation_set(out.data(), -rotation);
    }
    auto negativePart = [](int64_t v) { return std::min<int64_t>(v, 0); };
    // The shift cancels the negative reach of each axis. For 1920 × 1080 with out[0] = 0 and
    // out[3] = -65536 it is 1080 × 65536 = 70,778,880, which is 1080 pixels in 16.16 fixed point.
    out[6] = int32_t(-(negativePart(int64_t(out[0]) * width) + negativePart(int64_t(out[3]) * height)));
    out[7] = int32_t(-(negativePart(int64_t(out[1]) * width) + negativePart(int64_t(out[4]) * height)));
    return out;
}

namespace {
// The next position of a four-byte type at or after `from`, or npos.
size_t findType(const std::string& data, const char* type, size_t from) { return data.find(type, from, 4); }
}  // namespace

// p is the position of the type, so four bytes of version and flags follow it and the number
// starts at p + 8: with the type at 100, bytes 108 to 111 change. Only the first such box is
// patched, and data keeps its length.
bool HLSFragmentPatcher::patchSequenceNumber(std::string& data, uint32_t sequence, Changes* changed) {
    if (data.size() < 12) return false;
    for (size_t p = findType(data, "mfhd", 0); p != std::string::npos; p = findType(data, "mfhd", p + 1)) {
        if (p + 12 > data.size()) continue;
        putBE(data, p + 8, sequence, 4);
        if (changed) changed->push_back({p + 8, 4});
        return true;
    }
    return false;
}

// The n-th value goes to the n-th decode time box with a version of 0 or 1; a negative one is
// stored as 0. The result is the number of boxes patched, which may be less than expected.size().
size_t HLSFragmentPatcher::patchDecodeTimes(std::string& data, const std::vector<int64_t>& expected, Changes* changed) {
    size_t count = 0;
    if (expected.empty() || data.size() < 20) return 0;
    for (size_t p = findType(data, "tfdt", 0); p != std::string::npos && count < expected.size();
         p = findType(data, "tfdt", p + 1)) {
        if (p + 16 > data.size()) continue;
        uint64_t value = uint64_t(std::max<int64_t>(expected[count], 0));
        uint8_t version = uint8_t(data[p + 4]);
        if (version == 1) {
            putBE(data, p + 8, value, 8);
            if (changed) changed->push_back({p + 8, 8});
            ++count;
        } else if (version == 0) {
            // A version 0 box has only 32 bits: at 90,000 ticks a second they last about 13.3
            // hours. The throw comes before writeChanges, so the file is not modified.
            if (value > std::numeric_limits<uint32_t>::max())
                throw AirPlayError(AirPlayError::Code::segmentGenerationFailed,
                                   "HLSFragmentPatcher.patchDecodeTimes.overflow value=" + std::to_string(value));
            putBE(data, p + 8, value, 4);
            if (changed) changed->push_back({p + 8, 4});
            ++count;
        }
    }
    return count;
}

void HLSFragmentPatcher::patchSequenceNumber(const fs::path& file, uint32_t sequence) const {
    std::string data = readWhole(file);
    if (data.size() < 12) return;
    Changes changes;
    if (patchSequenceNumber(data, sequence, &changes)) {
        writeChanges(file, data, changes);
    } else {
        airPlayLog("hls fragment mfhd patch skipped",
                   AirPlayLogFields{{"file", file.filename().string()}, {"sequence", int64_t(sequence)}}, std::nullopt, false);
    }
}

void HLSFragmentPatcher::patchDecodeTimes(const fs::path& file, const std::vector<int64_t>& expected) const {
    if (expected.empty()) return;
    std::string data = readWhole(file);
    if (data.size() < 20) return;
    Changes changes;
    size_t count = patchDecodeTimes(data, expected, &changes);
    if (count == 0) {
        airPlayLog("hls fragment tfdt patch skipped",
                   AirPlayLogFields{{"file", file.filename().string()}, {"expected", int64_t(expected.size())}}, std::nullopt, false);
        return;
    }
    writeChanges(file, data, changes);
    if (count != expected.size())
        airPlayLog("hls fragment tfdt patch partial",
                   AirPlayLogFields{{"file", file.filename().string()},
                                    {"patched", int64_t(count)},
                                    {"expected", int64_t(expected.size())}}, std::nullopt, false);
}

// Makes both patches with one read of the head and one write. Fields that are not found are
// logged, not treated as errors.
void HLSFragmentPatcher::patchFragment(const fs::path& file, uint32_t sequence, const std::vector<int64_t>& expected) const {
    std::string data = readFragmentHead(file);
    Changes changes;
    if (data.size() >= 12 && !patchSequenceNumber(data, sequence, &changes))
        airPlayLog("hls fragment mfhd patch skipped",
                   AirPlayLogFields{{"file", file.filename().string()}, {"sequence", int64_t(sequence)}}, std::nullopt, false);
    if (!expected.empty() && data.size() >= 20) {
        size_t before = changes.size();
        size_t count = patchDecodeTimes(data, expected, &changes);
        if (count == 0) {
            airPlayLog("hls fragment tfdt patch skipped",
                       AirPlayLogFields{{"file", file.filename().string()}, {"expected", int64_t(expected.size())}}, std::nullopt, false);
        } else if (count != expected.size()) {
            airPlayLog("hls fragment tfdt patch partial",
                       AirPlayLogFields{{"file", file.filename().string()},
                                        {"patched", int64_t(count)},
                                        {"expected", int64_t(expected.size())}}, std::nullopt, false);
        }
        (void)before;
    }
    writeChanges(file, data, changes);
}

namespace {
// The muxer's one media segment of this kind: the media name, "-", five digits, ".m4s" (a "video-sdr-…" file is
// never taken for "video").
bool isMuxerSegmentName(const std::string& name, const std::string& mediaName) {
    if (name.size() != mediaName.size() + 1 + 5 + 4) return false;
    if (name.compare(0, mediaName.size(), mediaName) != 0 || name[mediaName.size()] != '-') return false;
    for (size_t i = mediaName.size() + 1; i < mediaName.size() + 6; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name.ends_with(".m4s");
}

// Undoes HLSFileCatalog::kindName; any unknown name counts as video.
HLSFileKind kindOfMediaName(const std::string& name) {
    if (name == "video-sdr") return HLSFileKind::videoSDR;
    if (name == "audio") return HLSFileKind::audio;
    if (name == "subtitle") return HLSFileKind::subtitle;
    return HLSFileKind::video;
}
}  // namespace

// Installs the initialisation segment before the media segment, so that a reader who finds the
// media file finds what it needs to decode it. Both renames need tempDir and outputDir on one file
// system.
void HLSMediaSegmentPublisher::publish(int64_t index, const std::string& mediaName, const fs::path& outputDir,
                                       const fs::path& tempDir, const std::vector<int64_t>& expected) const {
    const std::string initName = mediaName + "-init.mp4";
    fs::path tempInit = tempDir / initName;
    if (!fs::exists(tempInit))
        throw AirPlayError(AirPlayError::Code::segmentGenerationFailed,
                           "HLSMediaSegmentPublisher.publish.missingInit media=" + mediaName + " index=" + std::to_string(index));
    // The first initialisation segment of a media name stays in place; the copies of later runs
    // are discarded.
    if (fs::exists(outputDir / initName)) {
        std::error_code ignored;
        fs::remove(tempInit, ignored);
    } else {
        fs::rename(tempInit, outputDir / initName);
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tempDir)) names.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting makes the lowest number win.
    std::sort(names.begin(), names.end());
    auto found = std::find_if(names.begin(), names.end(), [&](const std::string& n) { return isMuxerSegmentName(n, mediaName); });
    if (found == names.end())
        throw AirPlayError(AirPlayError::Code::segmentGenerationFailed,
                           "HLSMediaSegmentPublisher.publish.missingSegment media=" + mediaName + " index=" + std::to_string(index));
    fs::path segment = tempDir / *found;
    // Each muxer run numbers its fragments from the start again, so the number comes from the
    // index: segment 0 gets 1, segment 12 gets 13. The patch has to precede the rename, which
    // makes the file visible.
    patcher_.patchFragment(segment, uint32_t(index + 1), expected);
    // One rename replaces an older copy atomically: a reader sees the old file or the new one, never none.
    fs::rename(segment, outputDir / HLSFileCatalog::segmentName(kindOfMediaName(mediaName), index));
}

HLSMediaSegmentWriter::HLSMediaSegmentWriter(fs::path tempDir, fs::path outputDir, std::string mediaName,
                                             OutputTrackProvider provider)
    : tempDir_(std::move(tempDir)), outputDir_(std::move(outputDir)), mediaName_(std::move(mediaName)),
      provider_(std::move(provider)) {}

// Closes a run that was never finished, without publishing it.
HLSMediaSegmentWriter::~HLSMediaSegmentWriter() {
    if (muxer_) {
        try {
            muxer_->finish();
        } catch (...) {
        }
    }
}

void HLSMediaSegmentWriter::prepare() {
    if (muxer_) return;
    // Held in a local until start() succeeds; after a failure muxer_ is still null and the next
    // call tries again.
    auto muxer = std::make_unique<HLSMuxer>(tempDir_, mediaName_);
    muxer->start(provider_());
    muxer_ = std::move(muxer);
    didFinishMuxer_ = false;
}

void HLSMediaSegmentWriter::append(const FFFrame& frame) {
    prepare();
    muxer_->append(frame);
}

void HLSMediaSegmentWriter::finish(const HLSSegmentDescriptor& descriptor) {
    if (!muxer_) throw AirPlayError(AirPlayError::Code::muxerSetupFailed, "HLSMuxer.append.notStarted");
    std::vector<int64_t> expected;
    // Read before the muxer's finish() resets it. Without a stamped packet the list stays empty
    // and the file keeps the decode time the muxer wrote.
    if (auto first = muxer_->firstDTS()) expected.push_back(*first);
    muxer_->finish();
    didFinishMuxer_ = true;
    muxer_.reset();
    publisher_.publish(descriptor.index, mediaName_, outputDir_, tempDir_, expected);
}

}  // namespace tavren
