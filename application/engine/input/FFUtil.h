#pragma once
// FFmpeg utilities shared by the engine: the one-time set-up, the shared queue on which every format context is
// opened and closed, plane accessors of decoded frames, the network-volume cache switch and the English text of
// FFmpeg error codes.
#include <cstdint>
#include <string>

#include "platform/dispatch/Dispatch.h"

struct AVFormatContext;
struct AVFrame;

namespace tavren {

using namespace platform;

// The English text of an FFmpeg error code.
std::string ffmpegErrorDescription(int32_t code);

// The process-wide serial queue "com.tavren.ffmpeg": every open and close of a format context runs on it.
DispatchQueuePtr ffmpegQueue();
// Silences FFmpeg's log and starts its network layer, once per process.
void ffmpegSetUpOnce();

// Kinds of file systems, for the network-volume cache switch.
enum class VolumeKind { local, network };

class FFUtil {
public:
    static uint8_t* const* frameData(const AVFrame* frame);
    static uint8_t** mutableFrameData(AVFrame* frame);
    static const uint8_t* frameData(const AVFrame* frame, int plane);
    static const int* frameLineSize(const AVFrame* frame);
    static int* mutableFrameLineSize(AVFrame* frame);
    static int frameLineSize(const AVFrame* frame, int plane);

    // For a context reading a file through FFmpeg's file protocol on a network volume, asks the kernel not to keep
    // the file's pages cached and to read ahead. Returns whether it did.
    static bool disableNetworkCache(AVFormatContext* context);
    // The kind of volume that holds a path: its statfs magic number and its type in this process's mount table
    // (/proc/self/mountinfo, so FUSE mounts of remote servers count); local when it cannot be told.
    static VolumeKind volumeKind(const std::string& path);
    // The same with a given mount table text (the format of /proc/self/mountinfo).
    static VolumeKind volumeKind(const std::string& path, const std::string& mountInfo);
    // The file-system type of the mount that holds an absolute path (the deepest mount point above it, the last
    // one mounted there when several are); empty when the table names none.
    static std::string fileSystemType(const std::string& path, const std::string& mountInfo);
    // The kind of volume of a file-system magic number (statfs f_type) or type name ("nfs", "cifs", "fuse.sshfs"...).
    static VolumeKind volumeKindOf(int64_t fileSystemMagic, const std::string& typeName);

    // The process-wide default of the "disableNetworkVolumeIOCache" switch, for opens that carry none of their own
    // (the media model gives each open its own, FFFormatContext::disableNetworkVolumeIOCacheKey).
    static void setDisableNetworkVolumeIOCache(bool disabled);
    static bool disableNetworkVolumeIOCache();
};

}  // namespace tavren
