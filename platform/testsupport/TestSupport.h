#pragma once
// Helpers for the test programs. Every test program links this library, whose main() points HOME and the XDG
// folders at a fresh temporary folder (removed at exit) and selects Qt's offscreen platform.
#include <filesystem>
#include <string>

namespace testsupport {

// The temporary folder that stands in for HOME for this test program.
const std::filesystem::path& homeDir();

// A new, empty folder under the temporary HOME, unique per call.
std::filesystem::path makeTempDir(const std::string& hint = "t");

// A generated fixture (scripts/make-fixtures.sh) by file name; a test whose fixture is missing fails (never skips).
std::filesystem::path fixture(const std::string& name);

// Writes bytes to a file (parents created).
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::string readFile(const std::filesystem::path& path);

// Runs a shell command, returns its exit status; output captured into *out when given.
int runCommand(const std::string& command, std::string* out = nullptr);

// A port of 127.0.0.1 on which nothing listens (kept bound by this program, never listening): a connection to it is
// refused. 0 when no port could be had.
int closedLoopbackPort();

}  // namespace testsupport
