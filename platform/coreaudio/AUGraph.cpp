/*
 * Implements a graph of audio units in which each node owns one unit and a list of requested
 * connections says what feeds it, another unit or a callback. Callers add nodes, open the graph to
 * create the units, initialize it and then start its output unit. Connection requests collect in a
 * pending list and reach the units when the graph is initialized or updated. A mutex serializes
 * calls on ordinary threads, and input changes run inside a ChangeScope on the render guard; stop
 * and running queries made from the graph's own render bypass the mutex. Status and format helpers
 * and an injector of chosen errors complete it.
 */
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/coreaudio/AudioUnitInternal.h"

namespace platform {

// ---- fault injection -------------------------------------------------------------------------------------------

namespace {
std::mutex injectorMutex;
// The function object is allocated once and not freed, so calls made during static destruction
// still find it alive. Access it with injectorMutex held.
std::function<OSStatus(const char*)>& injectorStorage() {
    static auto* injector = new std::function<OSStatus(const char*)>();
    return *injector;
}
// Lets calls skip the mutex and the copy of the function while no injector is set.
std::atomic<bool> injectorInstalled{false};

// Copies the injector under the lock and calls it after the lock is released, so an injector may
// itself call setInjector without deadlocking. An injector cleared between the flag check and the
// copy counts as noErr.
OSStatus injectedFault(const char* function) {
    if (!injectorInstalled.load(std::memory_order_acquire)) return noErr;
    std::function<OSStatus(const char*)> injector;
    {
        std::lock_guard<std::mutex> lock(injectorMutex);
        injector = injectorStorage();
    }
    return injector ? injector(function) : noErr;
}
}  // namespace

// Returns from the enclosing function when the injector answers anything but noErr, so it fits
// only functions that return OSStatus. __func__ expands in that function and hands the injector
// its name.
#define AUDIO_FAULT_POINT()                                                   \
    do {                                                                      \
        if (OSStatus injected = injectedFault(__func__); injected != noErr)   \
            return injected;                                                  \
    } while (0)

void AudioFaultInjection::setInjector(std::function<OSStatus(const char* function)> injector) {
    std::lock_guard<std::mutex> lock(injectorMutex);
    // The flag must be taken from the injector before the move below, which leaves the argument in
    // an unspecified state. An empty function stores false and so turns injection off.
    injectorInstalled.store(static_cast<bool>(injector), std::memory_order_release);
    injectorStorage() = std::move(injector);
}

// Each thread has its own context, which lets AUGraphStop and AUGraphIsRunning tell a call made
// inside a render from one on another thread.
RenderingContext& renderingContext() {
    thread_local RenderingContext context;
    return context;
}

// Splits the code into four characters, highest byte first: 0x6C70636D gives "lpcm". One byte
// outside printable ASCII makes the whole code print as a signed decimal, so 0xFFFFFFCE gives
// "-50".
std::string fourCharCodeString(FourCharCode code) {
    char text[5] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16), static_cast<char>(code >> 8),
                    static_cast<char>(code), 0};
    for (int i = 0; i < 4; ++i)
        if (text[i] < 32 || text[i] > 126) return std::to_string(static_cast<int32_t>(code));
    return text;
}

// Shows the status as decimal, hex and characters together, with a dot for each unprintable byte:
// -50 ends in "result -50 FFFFFFCE ....". Text beyond the 256-byte buffer is cut off by snprintf.
std::string formatAudioStatus(const char* function, int line, OSStatus status) {
    char chars[5];
    auto code = static_cast<uint32_t>(status);
    for (int i = 0; i < 4; ++i) {
        char c = static_cast<char>(code >> (24 - 8 * i));
        chars[i] = (c >= 32 && c <= 126) ? c : '.';
    }
    chars[4] = 0;
    char line_[256];
    std::snprintf(line_, sizeof line_, "%s:%d result %ld %08X %4.4s", function, line, static_cast<long>(status), code,
                  chars);
    return line_;
}

// Bytes per frame and per packet are 4 whatever the channel count, because non-interleaved buffers
// carry one channel each. A NaN sample rate fails the range comparisons. The packed flag is not
// examined.
bool isNonInterleavedFloat(const AudioStreamBasicDescription& f) {
    return f.mFormatID == kAudioFormatLinearPCM && (f.mFormatFlags & kAudioFormatFlagIsFloat) &&
           (f.mFormatFlags & kAudioFormatFlagIsNonInterleaved) && !(f.mFormatFlags & kAudioFormatFlagIsBigEndian) &&
           f.mBitsPerChannel == 32 && f.mBytesPerFrame == 4 && f.mFramesPerPacket == 1 && f.mBytesPerPacket == 4 &&
           f.mChannelsPerFrame >= 1 && f.mChannelsPerFrame <= kMaxAudioChannels && f.mSampleRate >= 1000 &&
           f.mSampleRate <= 768000;
}

// Sizes describe one channel's buffer, so a stereo format still has 4 bytes per frame, not 8. The
// arguments are not checked here; isNonInterleavedFloat rejects a result whose rate or channel
// count is out of range.
AudioStreamBasicDescription makeNonInterleavedFloatFormat(double sampleRate, uint32_t channels) {
    AudioStreamBasicDescription f;
    f.mSampleRate = sampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

}  // namespace platform

// ---- the graph -------------------------------------------------------------------------------------------------

class platform::OpaqueAUGraph {
public:
    // The unit is null until the node is instantiated. Since it lives on the heap, its address
    // survives a reallocation of the nodes vector, whereas a Node pointer from find does not.
    struct Node {
        AUNode id = 0;
        AudioComponentDescription description;
        std::unique_ptr<OpaqueAudioUnit> unit;
    };
    // A request to feed one input, either from another node or, when source is 0, from the
    // callback.
    struct Connection {
        AUNode dest = 0;
        uint32_t destInput = 0;
        AUNode source = 0;  // 0: fed by the callback
        AURenderCallbackStruct callback{};
    };

    // stop() takes the mutex itself, so it has to run before the lock below. Inputs are then
    // cleared while all units still exist, because a unit's input can point at another node's unit
    // and nodes.clear() destroys them one after another.
    ~OpaqueAUGraph() {
        stop();
        std::lock_guard<std::mutex> lock(mutex);
        {
            ChangeScope change(guard);
            for (auto& node : nodes)
                if (node.unit) node.unit->setInput({});
        }
        // Output units stop their device streams before anything else goes.
        for (auto& node : nodes)
            if (auto* output = asOutputUnit(node.unit.get())) outputUnitStop(output);
        nodes.clear();
    }

    Node* find(AUNode id) {
        for (auto& node : nodes)
            if (node.id == id) return &node;
        return nullptr;
    }

    // With several output units in the graph, the one added first is the one that is started,
    // stopped and queried.
    OutputAudioUnit* output() {
        for (auto& node : nodes)
            if (auto* unit = asOutputUnit(node.unit.get())) return unit;
        return nullptr;
    }

    // Does nothing for a node that already has its unit, so opening can be repeated. A description
    // for which no unit can be made gives kAudio_ParamError.
    OSStatus instantiate(Node& node) {
        if (node.unit) return noErr;
        node.unit = makeAudioUnit(node.description, this, &guard);
        return node.unit ? noErr : kAudio_ParamError;
    }

    // Makes the applied connections those requested (mutex held).
    OSStatus applyConnections() {
        // Every connection must name existing, open nodes, and no input may feed itself.
        for (auto& c : pending) {
            Node* dest = find(c.dest);
            if (!dest || !dest->unit) return kAUGraphErr_NodeNotFound;
            if (c.source) {
                Node* source = find(c.source);
                if (!source || !source->unit) return kAUGraphErr_NodeNotFound;
                if (c.source == c.dest) return kAUGraphErr_InvalidConnection;
            }
        }
        // Validation is finished by now, so a rejected request has left the inputs of all units as
        // they were.
        ChangeScope change(guard);
        for (auto& node : nodes) {
            if (!node.unit) continue;
            // Each input is rebuilt from nothing, so a unit that no request names is disconnected.
            // With nodes 1 and 2 and one request from 1 to 2, node 1 gets an empty input and node
            // 2 gets node 1's unit as upstream.
            OpaqueAudioUnit::Input input;
            for (auto& c : pending) {
                if (c.dest != node.id || c.destInput != 0) continue;
                if (c.source) input.upstream = find(c.source)->unit.get();
                else input.callback = c.callback;
            }
            node.unit->setInput(input);
        }
        return noErr;
    }

    // Locks the mutex, which is not recursive: callers must not hold it already.
    void stop() {
        std::lock_guard<std::mutex> lock(mutex);
        if (auto* unit = output()) outputUnitStop(unit);
    }

    std::mutex mutex;  // calls on ordinary threads
    RenderGuard guard;
    std::vector<Node> nodes;
    // Requested connections, with at most one per destination input since a new request replaces
    // the old one. They affect the units only through applyConnections.
    std::vector<Connection> pending;
    // Starts at 1 because a source of 0 in a Connection means the callback. Ids are not reused
    // after a node is removed.
    AUNode nextNode = 1;
    bool open = false;
    bool initialized = false;
};

namespace platform {

// The caller owns the new graph and releases it with DisposeAUGraph.
OSStatus NewAUGraph(AUGraph* outGraph) {
    AUDIO_FAULT_POINT();
    if (!outGraph) return kAudio_ParamError;
    *outGraph = new OpaqueAUGraph();
    return noErr;
}

OSStatus DisposeAUGraph(AUGraph graph) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    delete graph;
    return noErr;
}

// Fills outNode only on success, though a failed add still uses up an id. A node added to an
// initialized graph is created here but left uninitialized until AUGraphUpdate.
OSStatus AUGraphAddNode(AUGraph graph, const AudioComponentDescription* description, AUNode* outNode) {
    AUDIO_FAULT_POINT();
    if (!graph || !description || !outNode) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    OpaqueAUGraph::Node node;
    node.id = graph->nextNode++;
    node.description = *description;
    // An open graph needs the unit at once. In a closed one a trial unit is made and thrown away,
    // so that an unusable description fails here and not later in AUGraphOpen.
    if (graph->open) {
        if (OSStatus status = graph->instantiate(node); status != noErr) return status;
    } else if (!makeAudioUnit(*description, nullptr, nullptr)) {
        return kAudio_ParamError;
    }
    *outNode = node.id;
    graph->nodes.push_back(std::move(node));
    return noErr;
}

// Unlike connection requests, a removal acts at once. Requests that mention the node go first, so
// a later applyConnections cannot fail on a missing id; then the unit is stopped if it is an
// output, detached, and destroyed by the erase.
OSStatus AUGraphRemoveNode(AUGraph graph, AUNode node) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    auto it = std::find_if(graph->nodes.begin(), graph->nodes.end(), [&](auto& n) { return n.id == node; });
    if (it == graph->nodes.end()) return kAUGraphErr_NodeNotFound;
    std::erase_if(graph->pending, [&](auto& c) { return c.dest == node || c.source == node; });
    OpaqueAudioUnit* removed = it->unit.get();
    if (auto* output = asOutputUnit(removed)) outputUnitStop(output);
    {
        ChangeScope change(graph->guard);
        // Units fed by the removed one lose their input before it is destroyed, otherwise they
        // would keep a dangling upstream pointer.
        for (auto& n : graph->nodes) {
            if (!n.unit) continue;
            if (n.unit.get() == removed) n.unit->setInput({});
            else if (n.unit->input().upstream == removed) n.unit->setInput({});
        }
    }
    graph->nodes.erase(it);
    return noErr;
}

// If one node fails, units made before it stay and the graph remains unopened; another call skips
// those and tries the rest.
OSStatus AUGraphOpen(AUGraph graph) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    for (auto& node : graph->nodes)
        if (OSStatus status = graph->instantiate(node); status != noErr) return status;
    graph->open = true;
    return noErr;
}

OSStatus AUGraphClose(AUGraph graph) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    // Has to come before the lock, as stop() takes the same mutex.
    graph->stop();
    std::lock_guard<std::mutex> lock(graph->mutex);
    {
        ChangeScope change(graph->guard);
        for (auto& node : graph->nodes)
            if (node.unit) node.unit->setInput({});
    }
    // Destroys the units but keeps nodes and requests, so the graph can be opened and initialized
    // again with the same wiring. Unit pointers obtained through AUGraphNodeInfo are invalid from
    // here on.
    for (auto& node : graph->nodes) node.unit.reset();
    graph->open = false;
    graph->initialized = false;
    return noErr;
}

// Either output may be null if it is not wanted. The returned unit still belongs to the graph and
// is null while the node has not been instantiated.
OSStatus AUGraphNodeInfo(AUGraph graph, AUNode node, AudioComponentDescription* outDescription, AudioUnit* outUnit) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    auto* n = graph->find(node);
    if (!n) return kAUGraphErr_NodeNotFound;
    if (outDescription) *outDescription = n->description;
    if (outUnit) *outUnit = n->unit.get();
    return noErr;
}

// Replaces whatever was requested for this input, be it a callback or a connection. The unit
// itself is untouched until the next AUGraphUpdate or AUGraphInitialize.
OSStatus AUGraphSetNodeInputCallback(AUGraph graph, AUNode destNode, uint32_t destInputNumber,
                                     const AURenderCallbackStruct* callback) {
    AUDIO_FAULT_POINT();
    if (!graph || !callback) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    if (!graph->find(destNode)) return kAUGraphErr_NodeNotFound;
    if (destInputNumber != 0) return kAudioUnitErr_InvalidElement;
    std::erase_if(graph->pending, [&](auto& c) { return c.dest == destNode && c.destInput == destInputNumber; });
    graph->pending.push_back({destNode, destInputNumber, 0, *callback});
    return noErr;
}

OSStatus AUGraphConnectNodeInput(AUGraph graph, AUNode sourceNode, uint32_t sourceOutputNumber, AUNode destNode,
                                 uint32_t destInputNumber) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    if (!graph->find(sourceNode) || !graph->find(destNode)) return kAUGraphErr_NodeNotFound;
    if (sourceOutputNumber != 0 || destInputNumber != 0) return kAudioUnitErr_InvalidElement;
    if (sourceNode == destNode) return kAUGraphErr_InvalidConnection;
    if (graph->find(sourceNode)->description.componentType == kAudioUnitType_Output)
        return kAUGraphErr_InvalidConnection;  // an output has no output bus
    std::erase_if(graph->pending, [&](auto& c) { return c.dest == destNode && c.destInput == destInputNumber; });
    graph->pending.push_back({destNode, destInputNumber, sourceNode, {}});
    return noErr;
}

// Drops only the requests. Units keep their current inputs until the next update, which then finds
// nothing pending and disconnects them all.
OSStatus AUGraphClearConnections(AUGraph graph) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    graph->pending.clear();
    return noErr;
}

// outIsUpdated reports whether the connections were applied; it is not written when an earlier
// check or a unit's initialization fails.
OSStatus AUGraphUpdate(AUGraph graph, bool* outIsUpdated) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    // Nodes added to an initialised graph are initialised here.
    if (graph->initialized)
        for (auto& node : graph->nodes)
            if (node.unit && !node.unit->isInitialized())
                if (OSStatus status = node.unit->initialize(); status != noErr) return status;
    OSStatus status = graph->applyConnections();
    if (outIsUpdated) *outIsUpdated = status == noErr;
    return status;
}

OSStatus AUGraphInitialize(AUGraph graph) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    if (!graph->open) return kAudioUnitErr_Uninitialized;
    // No null check is needed: open is set only after every node has a unit, and nodes added later
    // to an open graph get theirs in AUGraphAddNode.
    for (auto& node : graph->nodes)
        if (OSStatus status = node.unit->initialize(); status != noErr) return status;
    if (OSStatus status = graph->applyConnections(); status != noErr) return status;
    graph->initialized = true;
    return noErr;
}

OSStatus AUGraphUninitialize(AUGraph graph) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    // Stops the output before the units lose their initialization, and before the lock because
    // stop() takes it.
    graph->stop();
    std::lock_guard<std::mutex> lock(graph->mutex);
    for (auto& node : graph->nodes)
        if (node.unit) node.unit->uninitialize();
    graph->initialized = false;
    return noErr;
}

OSStatus AUGraphStart(AUGraph graph) {
    AUDIO_FAULT_POINT();
    if (!graph) return kAudio_ParamError;
    std::lock_guard<std::mutex> lock(graph->mutex);
    if (!graph->initialized) return kAudioUnitErr_Uninitialized;
    auto* output = graph->output();
    if (!output) return kAUGraphErr_OutputNodeErr;
    return outputUnitStart(output);
}

OSStatus AUGraphStop(AUGraph graph) {
    if (!graph) return kAudio_ParamError;
    // The context is per thread, so this matches only when the caller is running inside a render
    // of this very graph.
    if (auto& rendering = renderingContext(); rendering.graph == graph) {
        // Inside this graph's own render: no lock, the stop takes effect after this buffer. The output unit cannot
        // change meanwhile: changes wait for the render to end.
        outputUnitStop(rendering.output);
        return noErr;
    }
    // Placed after the render branch, so a stop from inside the render does not reach the injector
    // or its mutex.
    AUDIO_FAULT_POINT();
    graph->stop();
    return noErr;
}

OSStatus AUGraphIsRunning(AUGraph graph, bool* outIsRunning) {
    if (!graph || !outIsRunning) return kAudio_ParamError;
    // As in AUGraphStop, a query from inside the render uses the output unit recorded in the
    // context and takes no lock.
    if (auto& rendering = renderingContext(); rendering.graph == graph) {
        *outIsRunning = outputUnitIsRunning(rendering.output);
        return noErr;
    }
    AUDIO_FAULT_POINT();
    std::lock_guard<std::mutex> lock(graph->mutex);
    auto* output = graph->output();
    *outIsRunning = output && outputUnitIsRunning(output);
    return noErr;
}

// The unnamed last argument is ignored, so the value is handed to the unit without it. No graph
// lock is taken here.
OSStatus AudioUnitSetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue value, uint32_t) {
    AUDIO_FAULT_POINT();
    if (!unit) return kAudio_ParamError;
    return unit->setParameter(id, scope, element, value);
}

OSStatus AudioUnitGetParameter(AudioUnit unit, AudioUnitParameterID id, AudioUnitScope scope,
                               AudioUnitElement element, AudioUnitParameterValue* outValue) {
    AUDIO_FAULT_POINT();
    if (!unit || !outValue) return kAudio_ParamError;
    return unit->getParameter(id, scope, element, outValue);
}

OSStatus AudioUnitSetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              const void* data, uint32_t dataSize) {
    AUDIO_FAULT_POINT();
    if (!unit || !data) return kAudio_ParamError;
    return unit->setProperty(id, scope, element, data, dataSize);
}

// ioDataSize is required as well as the buffer, and is passed on to the unit by pointer so that it
// can be updated.
OSStatus AudioUnitGetProperty(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
                              void* outData, uint32_t* ioDataSize) {
    AUDIO_FAULT_POINT();
    if (!unit || !outData || !ioDataSize) return kAudio_ParamError;
    return unit->getProperty(id, scope, element, outData, ioDataSize);
}

}  // namespace platform
