#pragma once
// Plain value types and numbers shared by the audio layer: status codes, four-character codes, stream formats, time
// stamps, buffer lists, component descriptions, scopes and the property and parameter identifiers the player uses.
#include <cstdint>
#include <string>

namespace platform {

using OSStatus = int32_t;
using FourCharCode = uint32_t;
using AudioObjectID = uint32_t;
using AudioDeviceID = AudioObjectID;
using AudioStreamID = AudioObjectID;
using AUNode = int32_t;
using AudioUnitPropertyID = uint32_t;
using AudioUnitParameterID = uint32_t;
using AudioUnitScope = uint32_t;
using AudioUnitElement = uint32_t;
using AudioUnitParameterValue = float;
using AudioUnitRenderActionFlags = uint32_t;

constexpr FourCharCode fourCharCode(const char (&code)[5]) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(code[3]));
}

// Status codes.
constexpr OSStatus noErr = 0;
constexpr OSStatus kAudio_ParamError = -50;
constexpr OSStatus kAudio_MemFullError = -108;
constexpr OSStatus kAUGraphErr_NodeNotFound = -10860;
constexpr OSStatus kAUGraphErr_InvalidConnection = -10861;
constexpr OSStatus kAUGraphErr_OutputNodeErr = -10862;
constexpr OSStatus kAudioUnitErr_CannotDoInCurrentContext = -10863;
constexpr OSStatus kAudioUnitErr_InvalidScope = -10866;
constexpr OSStatus kAudioUnitErr_Uninitialized = -10867;
constexpr OSStatus kAudioUnitErr_FormatNotSupported = -10868;
constexpr OSStatus kAudioUnitErr_NoConnection = -10876;
constexpr OSStatus kAudioUnitErr_InvalidElement = -10877;
constexpr OSStatus kAudioUnitErr_InvalidParameter = -10878;
constexpr OSStatus kAudioUnitErr_InvalidProperty = -10879;
constexpr OSStatus kAudioUnitErr_InvalidPropertyValue = -10851;
constexpr OSStatus kAudioHardwareNotRunningError = static_cast<OSStatus>(fourCharCode("stop"));
constexpr OSStatus kAudioHardwareBadDeviceError = static_cast<OSStatus>(fourCharCode("!dev"));

// Component types, subtypes and the manufacturer.
constexpr FourCharCode kAudioUnitType_Output = fourCharCode("auou");
constexpr FourCharCode kAudioUnitType_FormatConverter = fourCharCode("aufc");
constexpr FourCharCode kAudioUnitType_Effect = fourCharCode("aufx");
constexpr FourCharCode kAudioUnitSubType_DefaultOutput = fourCharCode("def ");
constexpr FourCharCode kAudioUnitSubType_HALOutput = fourCharCode("ahal");
constexpr FourCharCode kAudioUnitSubType_TimePitch = fourCharCode("tmpt");
constexpr FourCharCode kAudioUnitSubType_Varispeed = fourCharCode("vari");
constexpr FourCharCode kAudioUnitSubType_GraphicEQ = fourCharCode("greq");
constexpr FourCharCode kAudioUnitSubType_DynamicsProcessor = fourCharCode("dcmp");
constexpr FourCharCode kAudioUnitManufacturer_Apple = fourCharCode("appl");

// Scopes.
constexpr AudioUnitScope kAudioUnitScope_Global = 0;
constexpr AudioUnitScope kAudioUnitScope_Input = 1;
constexpr AudioUnitScope kAudioUnitScope_Output = 2;

// Properties.
constexpr AudioUnitPropertyID kAudioUnitProperty_StreamFormat = 8;
constexpr AudioUnitPropertyID kAudioUnitProperty_MaximumFramesPerSlice = 14;
constexpr AudioUnitPropertyID kAudioOutputUnitProperty_CurrentDevice = 2000;

// Parameters.
constexpr AudioUnitParameterID kTimePitchParam_Rate = 0;
constexpr AudioUnitParameterID kVarispeedParam_PlaybackRate = 0;
constexpr AudioUnitParameterID kHALOutputParam_Volume = 14;
constexpr AudioUnitParameterID kAUGraphicEQParam_NumberOfBands = 10000;  // 0: ten bands (the only mode offered)
constexpr AudioUnitParameterID kDynamicsProcessorParam_Threshold = 0;   // dB
constexpr AudioUnitParameterID kDynamicsProcessorParam_AttackTime = 4;  // seconds
constexpr AudioUnitParameterID kDynamicsProcessorParam_ReleaseTime = 5; // seconds
constexpr AudioUnitParameterID kDynamicsProcessorParam_OverallGain = 6; // dB

// Linear PCM.
constexpr FourCharCode kAudioFormatLinearPCM = fourCharCode("lpcm");
// Encoded audio carried unchanged over a digital link (IEC 60958 / IEC 61937 bursts), and the other names of AC-3 a
// digital stream may report.
constexpr FourCharCode kAudioFormat60958AC3 = fourCharCode("cac3");
constexpr FourCharCode kAudioFormatAC3 = fourCharCode("ac-3");
constexpr uint32_t kAudioFormatFlagIsFloat = 1u << 0;
constexpr uint32_t kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr uint32_t kAudioFormatFlagIsPacked = 1u << 3;
constexpr uint32_t kAudioFormatFlagIsNonInterleaved = 1u << 5;
constexpr uint32_t kAudioFormatFlagIsNonMixable = 1u << 6;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    FourCharCode mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
    bool operator==(const AudioStreamBasicDescription&) const = default;
};

// The only sample format the graph renders: 32-bit float, one buffer per channel.
bool isNonInterleavedFloat(const AudioStreamBasicDescription& format);
AudioStreamBasicDescription makeNonInterleavedFloatFormat(double sampleRate, uint32_t channels);

struct AudioComponentDescription {
    FourCharCode componentType = 0;
    FourCharCode componentSubType = 0;
    FourCharCode componentManufacturer = 0;
    uint32_t componentFlags = 0;
    uint32_t componentFlagsMask = 0;
};

constexpr uint32_t kAudioTimeStampSampleTimeValid = 1u << 0;
constexpr uint32_t kAudioTimeStampHostTimeValid = 1u << 1;

struct AudioTimeStamp {
    double mSampleTime = 0;
    uint64_t mHostTime = 0;  // on the host clock (platform::Clock), when the first frame reaches the device
    double mRateScalar = 1;
    uint32_t mFlags = 0;
};

struct AudioBuffer {
    uint32_t mNumberChannels = 0;
    uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

// Most channels a stream of the graph may carry.
constexpr uint32_t kMaxAudioChannels = 16;
// Most frames one render call of the graph asks for; devices split larger requests.
constexpr uint32_t kMaxFramesPerSlice = 4096;

struct AudioBufferList {
    uint32_t mNumberBuffers = 0;
    AudioBuffer mBuffers[kMaxAudioChannels];
};

// The input of a node that is fed by a function rather than another node. Called on the render thread: it must not
// block, allocate or throw.
using AURenderCallback = OSStatus (*)(void* inRefCon, AudioUnitRenderActionFlags* ioActionFlags,
                                      const AudioTimeStamp* inTimeStamp, uint32_t inBusNumber,
                                      uint32_t inNumberFrames, AudioBufferList* ioData);

struct AURenderCallbackStruct {
    AURenderCallback inputProc = nullptr;
    void* inputProcRefCon = nullptr;
};

// "'tmpt'" style text of a four-character code, or the number when it is not printable.
std::string fourCharCodeString(FourCharCode code);

// One diagnostics line for a failed audio call: "<function>:<line> result <n> <hex> <4cc>".
std::string formatAudioStatus(const char* function, int line, OSStatus status);

}  // namespace platform
