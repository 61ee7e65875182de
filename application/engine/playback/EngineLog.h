#pragma once
// Diagnostics lines of the playback engine, on standard error. Never called on a render thread.
#include <cstdint>
#include <string>

namespace tavren {

void engineLog(const std::string& line);
// A failed audio call: "<function>:<line> result <n> <hex> <4cc>".
void logAudioStatus(const char* function, int line, int32_t status);

}  // namespace tavren
