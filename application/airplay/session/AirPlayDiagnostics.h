#pragma once
// The AirPlay diagnostics log: one encrypted file per run of the application, "airplay_yyMMdd_HHmmss.tavrenlog" in
// the "logs" folder of the AirPlay folder, into which every AirPlay step of every session of the run writes one line
// "2025-01-31T13:25:03.123Z <event> key=value ...". Lines are formatted on the caller's thread (sanitized where they
// could reveal paths, addresses or host names) and written, encrypted, on the serial queue
// "Tavren.AirPlay.Diagnostics". Nothing here ever fails towards its caller: a line that cannot be written is dropped.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "application/values/Time.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/URL.h"

namespace tavren {

// A value that supplies its own diagnostics text and is never passed through the sanitizer (media times, sizes,
// player statuses).
struct AirPlayLogDebugText {
    std::string text;
};

using AirPlayLogValue =
    std::variant<std::string, int64_t, double, float, bool, Time, platform::URL, AirPlayLogDebugText>;
// Ordered fields of one event; a field without value is kept but never written.
using AirPlayLogFields = std::vector<std::pair<std::string, std::optional<AirPlayLogValue>>>;

// Plain text of a value: Time as "mm:ss.hh" (hours in front when there are any), a file URL as its path, another URL
// as its absolute string, floating-point numbers as the shortest round-trip form with ".0" when whole ("48000.0",
// "inf", "nan"), Booleans "true"/"false". Never depends on the locale.
std::string airPlayLogPlainText(const AirPlayLogValue& value);
std::string airPlayLogDoubleText(double value);
std::string airPlayLogFloatText(float value);
// A media time as the diagnostics write it ("invalid", "01:5.25", "5.25"); `valid` false gives "invalid".
std::string airPlayLogMediaTimeText(double seconds, bool valid = true, bool indefinite = false);
// "1920x1080" (fractions cut).
std::string airPlayLogSizeText(double width, double height);

// key=value joined by single blanks (each written by airPlayLogField); fields without value are left out.
std::string airPlayLogFieldsText(const AirPlayLogFields& fields);

// A value as a field writes it, so that it never reads as more than one value: escaped (airPlayLogEscaped), and
// in double quotes when it is empty or holds a blank, "=", a double quote or another space character; inside the
// quotes a double quote is written \" (backslashes are already doubled, as a shell's double quotes read them).
std::string airPlayLogFieldValue(std::string_view value);
// key=value: the key escaped, with its blanks, "=" and double quotes as \x20, \x3d and \x22; the value as above.
std::string airPlayLogField(std::string_view key, std::string_view value);

// The text with everything that could end or disguise a line written as an escape: control characters ("\n",
// "\r", "\t", else "\xHH"), DEL and C1 controls, the Unicode line and paragraph separators ("\u2028"), bytes that
// are not UTF-8 ("\xHH"), and the backslash itself ("\\"). Any other text comes back unchanged.
std::string airPlayLogEscaped(std::string_view text);

// ISO 8601 in UTC with milliseconds: 2025-01-31T13:25:03.123Z.
std::string airPlayLogTimestamp(std::chrono::system_clock::time_point time);

// Records one event from any thread. Fields (with the additional fields after them) go through the sanitizer unless
// the caller passes `sanitized` false: the events the developers read whole (the log is encrypted for them) pass false,
// and no caller ever puts a secret (a token, a password) in a field; the event and every field are escaped
// (airPlayLogEscaped), so no value can start a line of its own. Returns once the line is queued.
void airPlayLog(std::string_view event, std::optional<AirPlayLogFields> fields = std::nullopt,
                std::optional<AirPlayLogFields> additionalFields = std::nullopt, bool sanitized = true);

// The line airPlayLog would queue for these inputs at this time (without writing it).
std::string airPlayLogLine(std::chrono::system_clock::time_point time, std::string_view event,
                           const std::optional<AirPlayLogFields>& fields,
                           const std::optional<AirPlayLogFields>& additionalFields, bool sanitized);

// The log of one run. The product uses shared(); tests make their own with a folder and a key of their own.
class AirPlayDiagnosticsLog {
public:
    // What one run's file may grow to: lines past it are dropped, after one last line that says so, so a peer that
    // makes the server log without end cannot fill the disk.
    static constexpr uintmax_t defaultMaxFileBytes = uintmax_t(4) << 20;

    AirPlayDiagnosticsLog(std::filesystem::path airPlayDirectory, std::vector<uint8_t> recipientPublicKey,
                          std::chrono::system_clock::time_point launchTime = std::chrono::system_clock::now(),
                          uintmax_t maxFileBytes = defaultMaxFileBytes);
    ~AirPlayDiagnosticsLog();
    AirPlayDiagnosticsLog(const AirPlayDiagnosticsLog&) = delete;
    AirPlayDiagnosticsLog& operator=(const AirPlayDiagnosticsLog&) = delete;

    // The log of this process: $XDG_DATA_HOME/Tavren/airplay with the key configured at build time.
    static AirPlayDiagnosticsLog& shared();

    const std::filesystem::path& airPlayDirectory() const { return airPlayDirectory_; }
    const std::filesystem::path& logsDirectory() const { return logsDirectory_; }
    // The run's file: fixed at first use; the writer moves to the next free "_N" when another instance took it.
    std::filesystem::path logFileURL();
    const platform::DispatchQueuePtr& queue() const { return queue_; }

    // Launch housekeeping: fixes the file name, creates the logs folder, moves "airplay_*.log" from the AirPlay folder
    // into it and deletes logs created more than three days before `now` (by birth time, else modification time).
    void prune(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
    // Queues one complete line.
    void submit(std::string line);
    // Runs on the queue: writes one line, dropping it on any failure.
    void writeLine(const std::string& line);
    // Waits until every line submitted so far is written.
    void flush();

private:
    // Tests reach the two below through AirPlayDiagnosticsTestAccess (application/airplay/tests/support).
    friend class AirPlayDiagnosticsTestAccess;
    // Before the first line of the process: encrypt to another key (tests decrypting the product's own log).
    static void useSharedRecipientKey(std::vector<uint8_t> key);
    // Every line airPlayLog queues is also handed to the tap (tests reading lines in order); empty to remove.
    static void setLineTap(std::function<void(const std::string&)> tap);

    std::filesystem::path airPlayDirectory_;
    std::filesystem::path logsDirectory_;
    std::vector<uint8_t> recipientKey_;
    std::chrono::system_clock::time_point launchTime_;
    platform::DispatchQueuePtr queue_;
    std::once_flag fileNameOnce_;
    std::filesystem::path logFile_;
    uintmax_t maxFileBytes_;
    // Touched only on queue_.
    std::unique_ptr<class AirPlayEncryptedLogWriter> writer_;
    uintmax_t fileBytes_ = 0;
    bool full_ = false;
};

// The launch step the application delegate runs once, on the main thread, before any AirPlay session exists.
void pruneAirPlayLogs();

class Track;
// The fields of "session selected track" (FFmpeg's names of the stream's profile, formats and colours).
AirPlayLogFields airPlayTrackFields(const Track& track);

// "airplay_yyMMdd_HHmmss" in local time (digits only, no locale).
std::string airPlayLogFileStem(std::chrono::system_clock::time_point time);

}  // namespace tavren
