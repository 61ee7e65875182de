/*
 * Turns events with typed fields into escaped single lines and stores them through an encrypting
 * writer, up to a size limit. A line is built completely on the calling thread, shown to the tap
 * if one is set, and then queued; writeLine later opens the writer on first need and counts the
 * bytes. The writer, the byte count and the full flag have no lock of their own, so writeLine must
 * run on the serial queue. The file name is fixed once, by whichever of prune or the first written
 * line asks for it first. The recipient key of the shared log is likewise read once, when that log
 * is created.
 */
#include "application/airplay/session/AirPlayDiagnostics.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "application/airplay/hls/HLSFileCatalog.h"
#include "application/airplay/session/AirPlayEncryptedLogWriter.h"
#include "application/airplay/session/AirPlayLogSanitizer.h"
#include "platform/foundation/NumberText.h"

namespace tavren {
namespace {

// Gives either the whole key or an empty vector, never a part of one: "0aff" becomes 10 and 255,
// while an odd length or a bad digit yields nothing.
std::vector<uint8_t> keyFromHex(std::string_view hex) {
    std::vector<uint8_t> out;
    if (hex.size() % 2 != 0) return out;
    for (size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        auto [p, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, value, 16);
        // The end pointer is compared as well because from_chars stops without an error after one
        // good digit, as in "1g".
        if (ec != std::errc() || p != hex.data() + i + 2) return {};
        out.push_back(static_cast<uint8_t>(value));
    }
    return out;
}

std::mutex& sharedKeyMutex() {
    static std::mutex m;
    return m;
}
std::optional<std::vector<uint8_t>>& sharedKeyOverride() {
    static std::optional<std::vector<uint8_t>> key;
    return key;
}

// Works on the type it is given, because the shortest text that reads back exactly depends on it:
// 0.1f gives "0.1", but the same value widened to double would give "0.10000000149011612".
template <typename F>
std::string shortestText(F value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    // Whole numbers in plain notation get ".0", so 48000 becomes "48000.0". An exponent already
    // marks a floating-point number: 100000 comes out as "1e+05" and stays so.
    if (text.find_first_of(".eE") == std::string::npos) text += ".0";
    return text;
}

// Birth time when the file system keeps one, else the modification time.
std::optional<std::chrono::system_clock::time_point> creationDate(const std::filesystem::path& path) {
    struct statx sx{};
    // A symbolic link is dated by itself, not by its target. The returned mask tells which times
    // were really filled in, so it is consulted before a time is used.
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    const statx_timestamp& ts = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    if (!(sx.stx_mask & (STATX_BTIME | STATX_MTIME))) return std::nullopt;
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec)));
}

// Changes ASCII letters only, so the result doesn't vary with the locale and the bytes of UTF-8
// characters stay intact.
std::string lowered(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string airPlayLogDoubleText(double value) { return shortestText(value); }
std::string airPlayLogFloatText(float value) { return shortestText(value); }

std::string airPlayLogMediaTimeText(double seconds, bool valid, bool indefinite) {
    // The order of the tests decides: an invalid time stays "invalid" even if it is also marked
    // indefinite, and indefinite comes before infinite.
    if (!valid || std::isnan(seconds)) return "invalid";
    if (indefinite) return "indefinite";
    if (std::isinf(seconds)) return seconds > 0 ? "+∞" : "-∞";
    const char* sign = seconds < 0 ? "-" : "";
    double s = std::fabs(seconds);
    long long whole = static_cast<long long>(s);
    long long h = whole / 3600, m = (whole / 60) % 60;
    // Seconds since the last full minute, with the fraction: 65.25 has whole 65, less 60, which
    // leaves 5.25 and the text "01:5.25".
    double within = s - static_cast<double>(whole - whole % 60);
    char buffer[64];
    // The seconds are not zero-padded, since the width of 2 in "%02.2f" counts the point and
    // decimals too: 3725.5 is written "01:02:5.50". The sign is printed separately because all
    // parts come from the absolute value.
    if (whole >= 3600)
        platform::cSnprintf(buffer, sizeof buffer, "%s%02lld:%02lld:%02.2f", sign, h, m, within);
    else if (m != 0)
        platform::cSnprintf(buffer, sizeof buffer, "%s%02lld:%02.2f", sign, m, within);
    else
        platform::cSnprintf(buffer, sizeof buffer, "%s%02.2f", sign, within);
    std::string text(buffer);
    // printf honours the C locale's decimal point; the log always writes ".".
    for (char& c : text)
        if (c == ',') c = '.';
    return text;
}

std::string airPlayLogSizeText(double width, double height) {
    // Converting an infinity or NaN to an integer is undefined, so those are written as "0". Other
    // values are cut toward zero, 1919.9 to 1919.
    auto cut = [](double v) { return std::isfinite(v) ? std::to_string(static_cast<long long>(v)) : std::string("0"); };
    return cut(width) + "x" + cut(height);
}

std::string airPlayLogPlainText(const AirPlayLogValue& value) {
    struct Visitor {
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return shortestText(v); }
        std::string operator()(float v) const { return shortestText(v); }
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(const Time& t) const { return t.string(Time::StringOptions(8)); }
        std::string operator()(const platform::URL& u) const { return u.isFileURL() ? u.path() : u.absoluteString(); }
        std::string operator()(const AirPlayLogDebugText& d) const { return d.text; }
    };
    return std::visit(Visitor{}, value);
}

std::string airPlayLogFieldsText(const AirPlayLogFields& fields) {
    std::string out;
    for (const auto& [key, value] : fields) {
        if (!value) continue;
        // A written field holds at least "=", so an empty result surely means that no field came
        // before and no blank is due.
        if (!out.empty()) out += ' ';
        out += airPlayLogField(key, airPlayLogPlainText(*value));
    }
    return out;
}

namespace {
// Spaces a reader may split on besides the blank: no-break, ogham, the general-punctuation spaces, narrow no-break,
// medium mathematical and ideographic.
bool holdsUnicodeSpace(std::string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Reads past the end as 0, which matches no pattern below, so a sequence cut off at the
        // end needs no bounds check of its own.
        const auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
        const unsigned char c = at(0);
        // The patterns are UTF-8 encodings, here U+00A0. Their lead bytes can't occur inside
        // another character of well-formed text, so testing at each byte gives no false match.
        if (c == 0xC2 && at(1) == 0xA0) return true;
        if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return true;
        if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xAF)) return true;
        if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return true;
        if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return true;
    }
    return false;
}
}  // namespace

std::string airPlayLogFieldValue(std::string_view value) {
    // Escaping comes first, so a tab is already the two characters \t and needs no quotes. The
    // text a "b" becomes "a \"b\"", and an empty value becomes a pair of quotes.
    std::string escaped = airPlayLogEscaped(value);
    if (!escaped.empty() && escaped.find_first_of(" =\"") == std::string::npos && !holdsUnicodeSpace(escaped))
        return escaped;
    // Backslashes are already doubled, so a quote inside is told from the closing one by its backslash.
    std::string quoted = "\"";
    for (char c : escaped) {
        if (c == '"') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string airPlayLogField(std::string_view key, std::string_view value) {
    std::string name;
    // The replacements are made after escaping; done before, their own backslashes would be
    // doubled. The key "my key" is written my\x20key.
    for (char c : airPlayLogEscaped(key)) {
        if (c == ' ') name += "\\x20";
        else if (c == '=') name += "\\x3d";
        else if (c == '"') name += "\\x22";
        else name += c;
    }
    if (name.empty() || holdsUnicodeSpace(name)) name = "\"" + name + "\"";
    return name + "=" + airPlayLogFieldValue(value);
}

std::string airPlayLogEscaped(std::string_view text) {
    // Bytes from 0x80 up don't count as clean, so text with non-ASCII characters takes the slow
    // path, where its UTF-8 is checked.
    auto clean = [](unsigned char c) { return c >= 0x20 && c != 0x7F && c != '\\' && c < 0x80; };
    if (std::all_of(text.begin(), text.end(), [&](char c) { return clean(static_cast<unsigned char>(c)); }))
        return std::string(text);
    static const char digits[] = "0123456789abcdef";
    auto hex = [&](std::string& out, unsigned char c) {
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0x0F];
    };
    std::string out;
    out.reserve(text.size() + 16);
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (clean(c)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Doubling the backslash keeps a typed backslash and n apart from a real newline,
            // which is written \n.
            case '\\': out += "\\\\"; break;
            default: hex(out, c);
            }
            ++i;
            continue;
        }
        // A UTF-8 sequence: well-formed ones stay (but for C1 controls and the line separators); anything else is
        // written byte by byte.
        size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
        // The branch for three bytes above also catches 0xF5 to 0xFF, which never begin a UTF-8
        // sequence.
        if (c > 0xF4) length = 0;
        // Takes the payload bits of the lead byte; each following byte adds six. For E2 80 A8 this
        // runs 0x2, 0x80, 0x2028, the line separator.
        uint32_t point = length == 2 ? c & 0x1F : length == 3 ? c & 0x0F : c & 0x07;
        // The length is tested against the rest of the text first, so the loop never reads past
        // its end.
        bool valid = length != 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        // Two-byte sequences need no test for over-long forms because the lead bytes 0xC0 and 0xC1
        // already got length 0.
        if (valid && ((length == 3 && point < 0x800) || (length == 4 && (point < 0x10000 || point > 0x10FFFF)) ||
                      (point >= 0xD800 && point <= 0xDFFF)))
            valid = false;  // over-long forms, surrogates and code points past Unicode
        if (!valid) {
            // Only the lead byte is consumed, and the next one is examined afresh: E2 followed by
            // "A" gives \xe2 and then a plain A.
            hex(out, c);
            ++i;
            continue;
        }
        if ((point >= 0x80 && point <= 0x9F) || point == 0x2028 || point == 0x2029) {
            // Seven bytes are needed, a backslash, "u", four digits and the ending zero, as the
            // code points reaching this branch are at most 0x2029.
            char buffer[8];
            platform::cSnprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(point));
            out += buffer;
        } else {
            out.append(text.substr(i, length));
        }
        i += length;
    }
    return out;
}

std::string airPlayLogTimestamp(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    auto ms = duration_cast<milliseconds>(time.time_since_epoch()).count();
    long long secs = ms / 1000, millis = ms % 1000;
    // Division truncates toward zero, so times before 1970 need a borrow: -1 ms gives 0 s and -1
    // ms, corrected to -1 s and 999 ms, or 23:59:59.999 on the last day of 1969.
    if (millis < 0) {
        millis += 1000;
        secs -= 1;
    }
    std::time_t t = static_cast<std::time_t>(secs);
    std::tm tm{};
    // The reentrant form is used because lines are formatted on several threads, and gmtime shares
    // one static result.
    gmtime_r(&t, &tm);
    char buffer[96];
    platform::cSnprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03lldZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
    return buffer;
}

std::string airPlayLogFileStem(std::chrono::system_clock::time_point time) {
    std::time_t t = std::chrono::system_clock::to_time_t(time);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[96];
    platform::cSnprintf(buffer, sizeof buffer, "airplay_%02d%02d%02d_%02d%02d%02d", tm.tm_year % 100, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

std::string airPlayLogLine(std::chrono::system_clock::time_point time, std::string_view event,
                           const std::optional<AirPlayLogFields>& fields,
                           const std::optional<AirPlayLogFields>& additionalFields, bool sanitized) {
    std::string fieldsText;
    // The additional fields are joined behind the others before formatting, so both go through the
    // same sanitizing choice. They count only when fields itself is given; without it the line
    // ends after the event.
    if (fields) {
        AirPlayLogFields combined = *fields;
        if (additionalFields) combined.insert(combined.end(), additionalFields->begin(), additionalFields->end());
        std::string text = sanitized ? AirPlayLogSanitizer::formatFields(combined) : airPlayLogFieldsText(combined);
        // Each key and value is escaped (and quoted where it must be) as it is written.
        fieldsText = " " + text;
    }
    std::string line = airPlayLogTimestamp(time);
    line += ' ';
    // The event is escaped but not quoted, so its blanks remain as they are, and the newline
    // appended at the end is the only one in the line.
    line += airPlayLogEscaped(event);
    line += fieldsText;
    line += '\n';
    return line;
}

namespace {
// Kept for the whole process (never destroyed): a worker thread may still log while the process exits.
std::mutex& tapMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::function<void(const std::string&)>& lineTap() {
    static auto* tap = new std::function<void(const std::string&)>;
    return *tap;
}
}  // namespace

void AirPlayDiagnosticsLog::setLineTap(std::function<void(const std::string&)> tap) {
    std::lock_guard lock(tapMutex());
    lineTap() = std::move(tap);
}

void airPlayLog(std::string_view event, std::optional<AirPlayLogFields> fields,
                std::optional<AirPlayLogFields> additionalFields, bool sanitized) {
    std::string line = airPlayLogLine(std::chrono::system_clock::now(), event, fields, additionalFields, sanitized);
    {
        std::lock_guard lock(tapMutex());
        // The tap runs with its mutex held. It must therefore not log or change the tap itself, as
        // this mutex can't be locked twice by one thread. In return, once setLineTap has returned,
        // the former tap is no longer running.
        if (lineTap()) lineTap()(line);
    }
    AirPlayDiagnosticsLog::shared().submit(std::move(line));
}

// Only stores its settings and makes the queue; folders and the file come later. The logs path is
// built from the member, not from the parameter already moved from, so airPlayDirectory_ must stay
// declared before logsDirectory_.
AirPlayDiagnosticsLog::AirPlayDiagnosticsLog(std::filesystem::path airPlayDirectory,
                                             std::vector<uint8_t> recipientPublicKey,
                                             std::chrono::system_clock::time_point launchTime,
                                             uintmax_t maxFileBytes)
    : airPlayDirectory_(std::move(airPlayDirectory)),
      logsDirectory_(airPlayDirectory_ / "logs"),
      recipientKey_(std::move(recipientPublicKey)),
      launchTime_(launchTime),
      queue_(platform::DispatchQueue::makeSerial("Tavren.AirPlay.Diagnostics")),
      maxFileBytes_(maxFileBytes) {}

AirPlayDiagnosticsLog::~AirPlayDiagnosticsLog() {
    // Lines still queued hold this object: let them finish first.
    queue_->sync([] {});
}

AirPlayDiagnosticsLog& AirPlayDiagnosticsLog::shared() {
    // Deliberately allocated and never deleted, so threads that still log during process exit find
    // a living object and queue.
    static AirPlayDiagnosticsLog* log = [] {
        std::vector<uint8_t> key;
        {
            std::lock_guard lock(sharedKeyMutex());
            // An override wins over the configured key as soon as it is set, even if it is empty.
            // It is read only here, so setting it after the first call of shared() has no effect.
            key = sharedKeyOverride() ? *sharedKeyOverride() : keyFromHex(TAVREN_AIRPLAY_LOG_RECIPIENT_KEY);
        }
        return new AirPlayDiagnosticsLog(airPlayDirectoryPath(), std::move(key));
    }();
    return *log;
}

void AirPlayDiagnosticsLog::useSharedRecipientKey(std::vector<uint8_t> key) {
    std::lock_guard lock(sharedKeyMutex());
    sharedKeyOverride() = std::move(key);
}

std::filesystem::path AirPlayDiagnosticsLog::logFileURL() {
    // The launching thread and the log queue may both ask for the name; call_once lets one of them
    // choose while the other waits, and both then see the same path.
    std::call_once(fileNameOnce_, [this] {
        std::string stem = airPlayLogFileStem(launchTime_);
        std::filesystem::path base = logsDirectory_ / (stem + ".tavrenlog");
        for (int n = 0;; ++n) {
            std::filesystem::path candidate = airPlayNumberedLogPath(base, n);
            std::error_code ec;
            // The link itself is tested, so a dangling symbolic link also counts as taken. The
            // bound ends the search at number 10000, whose name is accepted even if taken. Nothing
            // is created here, so the name is not reserved.
            if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec)) || n >= 10000) {
                logFile_ = candidate;
                break;
            }
        }
    });
    return logFile_;
}

void AirPlayDiagnosticsLog::prune(std::chrono::system_clock::time_point now) {
    // The name is settled before the folder is touched, from the launch time and not from the time
    // of the first line.
    logFileURL();
    std::error_code ec;
    createPrivateDirectories(logsDirectory_, ec);
    // Older plain-text logs beside the logs folder move into it; an existing name is never replaced.
    for (std::filesystem::directory_iterator it(airPlayDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with("airplay_") || it->path().extension() != ".log") continue;
        std::filesystem::path target = logsDirectory_ / name;
        // RENAME_NOREPLACE makes the kernel refuse when the name exists, in one step, with no gap
        // between a test and the move. A refused file stays where it was.
        if (::renameat2(AT_FDCWD, it->path().c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) continue;
    }
    // 259200 seconds are 3 × 86400, three days. The moves came first, so an old log that has just
    // arrived in the folder is judged in this same pass; a rename leaves its birth and
    // modification times alone.
    auto cutoff = now - std::chrono::seconds(259200);
    // Paths are collected first and removed afterwards, so the folder doesn't change while it is
    // being iterated.
    std::vector<std::filesystem::path> doomed;
    ec.clear();
    for (std::filesystem::directory_iterator it(logsDirectory_, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string extension = lowered(it->path().extension().string());
        if (!name.starts_with("airplay_") || (extension != ".log" && extension != ".tavrenlog")) continue;
        auto created = creationDate(it->path());
        // A file whose age can't be found out is kept. One exactly at the cutoff is kept too,
        // since the test below is strict.
        if (!created) continue;
        if (*created < cutoff) doomed.push_back(it->path());
    }
    // Each removal overwrites ec and nothing reads it, so one failure doesn't stop the others.
    for (const auto& path : doomed) std::filesystem::remove(path, ec);
}

void AirPlayDiagnosticsLog::submit(std::string line) {
    // The block holds a plain pointer to this object, which is why the destructor has to wait for
    // the queue.
    queue_->async([this, line = std::move(line)] { writeLine(line); });
}

void AirPlayDiagnosticsLog::writeLine(const std::string& line) {
    std::error_code ec;
    if (!createPrivateDirectories(logsDirectory_, ec)) return;
    // The writer is made with the first line. If its constructor throws, writer_ stays null, this
    // line is dropped and the next one tries again.
    if (!writer_) {
        try {
            writer_ = std::make_unique<AirPlayEncryptedLogWriter>(logFileURL(), recipientKey_);
        } catch (const AirPlayLogWriteError&) {
            return;
        }
    }
    if (full_) return;
    // Each record is its length (4), nonce (12), text and tag (16); the header comes with the first.
    auto recordBytes = [&](const std::string& text) {
        // The 32 is 4 + 12 + 16. The header is added only while the writer has not yet created its
        // file.
        return uintmax_t(text.size() + 32) + (writer_->didCreateFile() ? 0 : AirPlayEncryptedLogWriter::headerSize);
    };
    // Built for each line because its size is part of the test below. At the default limit of
    // 4194304 it takes 62 bytes, or 94 as a record. A line of 100 bytes takes 132, so it is
    // written only while fileBytes_, with the header already counted, is at most 4194078.
    std::string last = airPlayLogLine(std::chrono::system_clock::now(), "log size limit reached",
                                      AirPlayLogFields{{"bytes", static_cast<int64_t>(maxFileBytes_)}}, std::nullopt, false);
    const std::string* text = &line;
    // Room is always kept for the line that says later lines were dropped.
    if (fileBytes_ + recordBytes(line) + last.size() + 32 > maxFileBytes_) {
        // Set before the append, so the closing line is tried just once, even if writing it fails.
        // It replaces the line that didn't fit, and later lines return early.
        full_ = true;
        text = &last;
    }
    try {
        // Measured before the append, which may create the file; afterwards didCreateFile would be
        // true and the header would be left out of the count.
        uintmax_t bytes = recordBytes(*text);
        writer_->append(std::span(reinterpret_cast<const uint8_t*>(text->data()), text->size()));
        // Reached only when append didn't throw, so a dropped line doesn't use up the limit.
        fileBytes_ += bytes;
    } catch (const AirPlayLogWriteError&) {
    }
}

void AirPlayDiagnosticsLog::flush() {
    // The queue is serial, so this empty block gets its turn only after the lines queued before
    // it. Calling it from the queue itself would wait for its own end.
    queue_->sync([] {});
}

// If this is the first use of shared(), it also creates the log, and that moment becomes the
// launch time in the file name.
void pruneAirPlayLogs() { AirPlayDiagnosticsLog::shared().prune(); }

}  // namespace tavren
