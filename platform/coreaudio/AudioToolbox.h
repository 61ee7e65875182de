#pragma once
// Audio processing graphs: nodes of five kinds (the output, time-pitch, varispeed, ten-band graphic equaliser and
// dynamics processor), wired into a chain whose head is fed by a render callback, pulled by the output's device.
//
// Threads. The calls below are made on ordinary threads (they may block briefly, allocate and reconnect). The render
// thread only runs the render callback; a callback may call AUGraphStop and AUGraphIsRunning, which then take no lock.
// Parameter changes reach the render thread through atomics; a change of connections or formats is swapped in while no
// render runs (a render that finds the graph being changed plays silence for that buffer instead of waiting).
//
// Units:
// - output ('auou' 'def ' or 'ahal'): plays its input on a device of AudioHardware::shared(). 'def ' follows the
//   default device; 'ahal' plays to kAudioOutputUnitProperty_CurrentDevice. Parameter kHALOutputParam_Volume
//   (0 ... 4, linear gain, default 1) scales what it plays.
// - time-pitch ('aufc' 'tmpt'): kTimePitchParam_Rate (1/32 ... 32, default 1) changes the tempo and keeps the pitch
//   (Rubber Band's real-time stretcher).
// - varispeed ('aufc' 'vari'): kVarispeedParam_PlaybackRate (0.25 ... 4, default 1) resamples: tempo and pitch
//   change together.
// - graphic equaliser ('aufx' 'greq'): parameters 0 ... 9 are the gains in dB (-96 ... 24, default 0) of peaking
//   filters at 32, 64, 125, 250, 500 Hz and 1, 2, 4, 8, 16 kHz; kAUGraphicEQParam_NumberOfBands accepts 0 (ten bands).
// - dynamics processor ('aufx' 'dcmp'): a feed-forward compressor, 4:1 above the threshold (default -20 dB), attack
//   1 ms, release 50 ms, overall gain 0 dB (parameters 0, 4, 5, 6).
// Every node of a chain works on 32-bit float, one buffer per channel, at the stream format set on its scopes.
#include <functional>

#include "platform/coreaudio/CoreAudioTypes.h"

namespace platform {

class OpaqueAUGraph;
class OpaqueAudioUnit;
using AUGraph = OpaqueAUGraph*;
using AudioUnit = OpaqueAudioUnit*;

OSStatus NewAUGraph(AUGraph* outGraph);
OSStatus DisposeAUGraph(AUGraph graph);
OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode);
OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node);
OSStatus AUGraphOpen(AUGraph graph);
OSStatus AUGraphClose(AUGraph graph);
OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDescription, AudioUnit* outUnit);
OSStatus AUGraphSetNodeInputCallback(AUGraph graph, AUNode destNode, uint32_t destInputNumber,
                                     const AURenderCallbackStruct* callback);
OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, uint32_t sourceOutputNumber, AUNode destNode,
                                 uint32_t destInputNumber);
OSStatus AUGraphClearConnections(AUGraph graph);
// Applies the connection changes made since the last update.
OSStatus AUGraphUpdate(AUGraph graph, bool* outIsUpdated);
OSStatus AUGraphInitialize(AUGraph graph);
OSStatus AUGraphUninitialize(AUGraph graph);
OSStatus AUGraphStart(AUGraph graph);
OSStatus AUGraphStop(AUGraph graph);
OSStatus AUGraphIsRunning(AUGraph graph, bool* outIsRunning);

OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, uint32_t bufferOffsetInFrames);
OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue);
// Properties: kAudioUnitProperty_StreamFormat (AudioStreamBasicDescription, input or output scope, element 0),
// kAudioOutputUnitProperty_CurrentDevice (AudioDeviceID, global scope; 'ahal' only),
// kAudioUnitProperty_MaximumFramesPerSlice (uint32_t, read only: kMaxFramesPerSlice).
OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, uint32_t dataSize);
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, uint32_t* ioDataSize);

// Faults of the functions above, as only tests inject them, through AudioFaultInjectionTestAccess
// (platform/testsupport): before doing its work, each function (not the render path) asks the injector with its own
// name ("AUGraphUpdate", "AudioUnitSetProperty", ...); a status other than noErr is returned instead and the call does
// nothing.
class AudioFaultInjection {
    friend class AudioFaultInjectionTestAccess;
    // An empty function removes the injector. Thread-safe.
    static void setInjector(std::function<OSStatus(const char* function)> injector);
};

}  // namespace platform
