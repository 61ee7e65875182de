#pragma once
// The diagnostics of an issue report: the system information text (kernel, distribution, processor, memory, sound
// devices, screens, network interfaces and the window system's colour depth), gathered once per process in the
// background, every step bounded in time and size; and the code-signing lines of the report text. Programs are not
// signed on this system: those lines say so, and carry the SHA-256 of the running program so that builds can be told
// apart.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tavren {

// What the main thread knows of the screens when the collection starts (screens are read on the main thread only).
struct ScreenSummary {
    double width = 0, height = 0, scale = 1, refreshRate = 60;
    int depth = 24;
    std::string name;
};

// Starts the collection on a background thread; only the first call of a process has an effect. Main thread.
void startSystemInformationCollection();
// The collected text: "" until the collection has finished, then the whole text (never a part of it).
std::string systemInformation();
// Waits until the collection started by startSystemInformationCollection() has ended (tests), at most `seconds`.
bool waitForSystemInformation(double seconds);

// One collection, on the calling thread (the background task runs this); every step bounded.
std::string collectSystemInformation(const std::vector<ScreenSummary>& screens);

// The validity status written for a program without a signature: the code-signing services' "unsigned" status.
inline constexpr int32_t unsignedCodeValidityStatus = -67062;

// The eight "name: value" lines of the report's code-signing section, for the program at `executable`.
std::string codeSigningDescription(const std::string& bundleIdentifier,
                                   const std::filesystem::path& executable = "/proc/self/exe");

}  // namespace tavren
