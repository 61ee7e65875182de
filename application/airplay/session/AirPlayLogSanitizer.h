#pragma once
// Turns the fields of a diagnostics event into log text that hides the user's paths, media names, host names and
// addresses: a path becomes "<kind>/<file>.ext" (the kind of volume holding it), a URL keeps its scheme, a redacted
// host, its port and a redacted last component, addresses become "<local-ip>"/"<public-ip>", the computer's own names
// "<local-host>", and device identities "<device>". Pure functions over constants built once; any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "application/airplay/session/AirPlayDiagnostics.h"

namespace tavren {

struct AirPlayLogSanitizer {
    static std::string formatFields(const AirPlayLogFields& fields);
    static std::string sanitizeValue(const AirPlayLogValue& value, std::string_view key);
    static std::string sanitizeText(std::string_view text);
    static std::string describeURL(const platform::URL& url);
    static std::string redactHost(std::string_view host);
    static std::optional<std::string> classifyAddress(std::string_view text);
    static std::string redactFileName(std::string_view name);
    // "local", "network", "smb", "afp", "ftp", "nfs", "webdav" or "unknown" (the path cannot be examined).
    static std::string volumeKind(const std::string& path);
    // The computer's own names, sorted; computed once.
    static const std::vector<std::string>& localHostNames();

private:
    // Tests reach useLocalHostNames through AirPlayDiagnosticsTestAccess (application/airplay/tests/support).
    friend class AirPlayDiagnosticsTestAccess;
    // Replaces the names localHostNames() gives (for tests that fake a computer name); before first use only.
    static void useLocalHostNames(std::vector<std::string> names);
};

// The file-system type name of the mount that holds a path ("ext4", "nfs4", "cifs", "fuse.sshfs"), read from
// /proc/self/mountinfo; nothing when no mount is found.
std::optional<std::string> fileSystemTypeName(const std::string& path);

}  // namespace tavren
