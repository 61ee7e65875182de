// ThreadSanitizer does not see inside the FFmpeg libraries (they are not instrumented): the frame threads of
// libavcodec hand buffers over through their own atomics, so their allocations and frees look unordered. Accesses
// the libraries make themselves are not reported; everything our code does still is.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libavcodec\n"
           "called_from_lib:libavutil\n"
           "called_from_lib:libswresample\n"
           "called_from_lib:libavformat\n";
}
