#include "platform/foundation/UserDefaults.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/dispatch/Dispatch.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/SaveFailures.h"
#include "platform/foundation/StringEncoding.h"

namespace platform {
namespace fs = std::filesystem;

namespace {
// Writes that follow each other within this window are saved together.
constexpr auto kCoalesceWindow = std::chrono::milliseconds(100);
// A save that failed (a full disk, a read-only folder) is tried again after this long, then twice as long each time.
constexpr double kFirstRetry = 1;
constexpr double kLastRetry = 30;
// The words a user reads for the store these settings are (see platform/foundation/SaveFailures.h).
const char* kSettingsStore = "settings";

const char* kIdentifier = "com.tavren.Tavren";

// A settings file larger than this is not read (refused in words like any other unreadable file).
constexpr uintmax_t kMaxSettingsFileBytes = 64ull * 1024 * 1024;

// The domain as written. A member the writer refuses (a name or text that is no UTF-8 stored by the program itself,
// say) is left out, its name added to `leftOut`, so that no one value stops every save.
Data encodeDomain(const PlistDictionary& domain, std::vector<std::string>* leftOut) {
    try {
        return PropertyListSerialization::write(PlistValue(domain), PlistFormat::binary);
    } catch (const PropertyListError&) {
    }
    PlistDictionary kept;
    for (const auto& [name, member] : domain) {
        try {
            PropertyListSerialization::write(PlistValue(PlistDictionary{{name, member}}), PlistFormat::binary);
            kept.emplace_hint(kept.end(), name, member);
        } catch (const PropertyListError&) {
            leftOut->push_back(name);
        }
    }
    return PropertyListSerialization::write(PlistValue(std::move(kept)), PlistFormat::binary);
}

// A name for the log: itself when it is printable text, else its length.
std::string nameForLog(const std::string& name) {
    return name.find('\0') == std::string::npos && isValidUtf8(name) ? name : std::to_string(name.size()) + " bytes";
}

std::string trimLeft(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r' || s[i] == '\f' || s[i] == '\v'))
        ++i;
    return std::string(s.substr(i));
}

// Leading integer of a text: optional sign and digits after white space ("42abc" → 42, "3.9" → 3); saturates.
int64_t textIntegerValue(std::string_view text) {
    std::string s = trimLeft(text);
    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    int64_t value = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        int digit = s[i] - '0';
        if (!overflow) {
            if (value > (INT64_MAX - digit) / 10) {
                overflow = true;
            } else {
                value = value * 10 + digit;
            }
        }
    }
    if (overflow) return negative ? INT64_MIN : INT64_MAX;
    return negative ? -value : value;
}

// Leading decimal number of a text ("2.5x" → 2.5); 0 when there is none.
double textDoubleValue(std::string_view text) {
    std::string s = trimLeft(text);
    if (!s.empty() && s[0] == '+') s.erase(0, 1);
    if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.' || s[0] == '-')) return 0;
    double value = 0;
    auto result = std::from_chars(s.data(), s.data() + s.size(), value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        return s[0] == '-' ? -HUGE_VAL : HUGE_VAL;
    }
    return result.ec == std::errc() ? value : 0;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

std::string numberText(const PlistValue& value) {
    if (auto b = value.asBool()) return *b ? "1" : "0";
    if (auto i = value.asInteger()) return std::to_string(*i);
    double d = *value.asReal();
    if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, d);
    return std::string(buffer, result.ptr);
}

std::string timeStamp() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &tm);
    return buffer;
}

bool gtkSettingsPreferDark(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        auto strip = [](std::string& s) {
            while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
            s = trimLeft(s);
        };
        strip(key);
        strip(value);
        if (key == "gtk-application-prefer-dark-theme" && (value == "1" || equalsIgnoringCase(value, "true"))) return true;
        if (key == "gtk-theme-name" && (value.ends_with("-dark") || value.ends_with("-Dark") || value.ends_with(":dark")))
            return true;
    }
    return false;
}
}  // namespace

struct UserDefaults::Impl : std::enable_shared_from_this<UserDefaults::Impl> {
    mutable std::mutex mutex;
    PlistDictionary app, global, registration;
    fs::path file;
    fs::path movedAside;
    Recovery recovery;
    bool persistent = false;  // false: in memory only (no file, or a file that could not be moved aside)
    uint64_t generation = 0;  // bumped by every change of the application domain
    uint64_t savedGeneration = 0;
    bool flushScheduled = false;
    bool retryScheduled = false;
    double retryDelay = kFirstRetry;  // seconds until the next try of a save that failed; doubles up to kLastRetry
    std::mutex writeMutex;  // one writer at a time

    const PlistValue* lookup(const std::string& name) const {
        if (auto it = app.find(name); it != app.end()) return &it->second;
        if (auto it = global.find(name); it != global.end()) return &it->second;
        if (auto it = registration.find(name); it != registration.end()) return &it->second;
        return nullptr;
    }

    // The last good copy: the domain as last read or saved, kept beside the file.
    fs::path lastGood() const { return lastGoodCopyPath(file); }

    // Writes the last good copy from the bytes of a settings file that read well (temporary file, then rename).
    void keepLastGood(std::string_view bytes) {
        try {
            writeFileAtomically(lastGood(), bytes);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "UserDefaults: cannot keep a good copy of %s: %s\n", file.c_str(), e.what());
        }
    }

    // The dictionary stored in a file, or nothing (with the reason) when it cannot be read as one.
    static std::optional<PlistDictionary> readDictionary(const fs::path& path, std::string* problem) {
        std::error_code ec;
        auto bytes = FileManager::defaultManager().readFile(path, &ec, kMaxSettingsFileBytes);
        if (!bytes) {
            *problem = ec.message();
            return std::nullopt;
        }
        try {
            PlistValue value = PropertyListSerialization::read(std::string_view(*bytes));
            if (const auto* dict = value.asDictionary()) return *dict;
            *problem = "not a dictionary";
        } catch (const PropertyListError& e) {
            *problem = e.what();
        }
        return std::nullopt;
    }

    void load() {
        if (file.empty()) return;
        std::error_code ec;
        auto& fm = FileManager::defaultManager();
        // What a save killed half-way left beside the file and its good copy.
        removeStaleTemporaryFiles(file.parent_path(), file.filename().string());
        removeStaleTemporaryFiles(file.parent_path(), lastGood().filename().string());
        if (!fs::exists(fs::symlink_status(file, ec))) {
            persistent = true;
            return;
        }
        auto bytes = fm.readFile(file, &ec, kMaxSettingsFileBytes);
        std::string problem;
        std::optional<PlistDictionary> partial;  // the settings that read, when only some could not
        std::vector<std::string> leftOut;
        if (bytes) {
            try {
                PlistValue value = PropertyListSerialization::read(std::string_view(*bytes));
                if (const auto* dict = value.asDictionary()) {
                    app = *dict;
                    persistent = true;
                    keepLastGood(std::string_view(*bytes));
                    return;
                }
                problem = "not a dictionary";
            } catch (const PropertyListError& e) {
                problem = e.what();
                // One setting holding text that cannot be kept (a NUL, bytes that are no UTF-8) costs that
                // setting alone.
                try {
                    PlistValue value = PropertyListSerialization::readLeavingOutBadMembers(*bytes, &leftOut);
                    if (const auto* dict = value.asDictionary(); dict && !leftOut.empty()) partial = *dict;
                } catch (const PropertyListError&) {
                }
            }
        } else {
            problem = ec.message();
        }
        recovery.problem = problem;
        // Keep the unreadable file: move it aside, then take the last good copy, or start empty without one.
        fs::path aside = file;
        aside += ".corrupt-" + timeStamp();
        for (int n = 1; fs::exists(fs::symlink_status(aside, ec)); ++n) {
            aside = file;
            aside += ".corrupt-" + timeStamp() + "-" + std::to_string(n);
        }
        const bool keptAside = fm.moveItem(file, aside, &ec);
        if (keptAside) {
            movedAside = aside;
            recovery.movedAside = aside;
            persistent = true;
        } else {
            std::fprintf(stderr,
                         "UserDefaults: settings file %s is unreadable (%s) and could not be moved aside (%s); "
                         "settings will not be saved this session\n",
                         file.c_str(), problem.c_str(), ec.message().c_str());
        }
        if (partial) {
            app = std::move(*partial);
            recovery.outcome = Recovery::Outcome::partial;
            recovery.leftOut = leftOut;
            if (!keptAside) return;
            try {
                std::vector<std::string> unwritable;
                Data out = encodeDomain(app, &unwritable);
                for (const auto& name : unwritable) {
                    app.erase(name);
                    recovery.leftOut.push_back(name);
                }
                const std::string_view text(reinterpret_cast<const char*>(out.data()), out.size());
                writeFileAtomically(file, text);
                keepLastGood(text);
            } catch (const std::exception& e) {
                ++generation;  // saved again with the next change or at exit
                std::fprintf(stderr, "UserDefaults: cannot save %s: %s\n", file.c_str(), e.what());
            }
            std::fprintf(stderr, "UserDefaults: settings file %s held %zu unreadable value(s) (%s); the others were "
                                 "kept, the file moved aside to %s\n",
                         file.c_str(), leftOut.size(), problem.c_str(), aside.c_str());
            return;
        }
        recovery.outcome = Recovery::Outcome::reset;
        auto copy = readDictionary(lastGood(), &recovery.copyProblem);
        if (copy) {
            app = std::move(*copy);
            recovery.outcome = Recovery::Outcome::restored;
            recovery.restoredFrom = lastGood();
        }
        if (!keptAside) return;
        if (copy) {
            // The settings file holds the restored values again at once (the copy stays as it is).
            try {
                PropertyListSerialization::writeFile(file, PlistValue(app));
            } catch (const std::exception& e) {
                ++generation;  // saved again with the next change or at exit
                std::fprintf(stderr, "UserDefaults: cannot save %s: %s\n", file.c_str(), e.what());
            }
            std::fprintf(stderr, "UserDefaults: settings file %s is unreadable (%s); moved aside to %s and restored from %s\n",
                         file.c_str(), problem.c_str(), aside.c_str(), lastGood().c_str());
        } else {
            std::fprintf(stderr, "UserDefaults: settings file %s is unreadable (%s); moved aside to %s; no good copy (%s)\n",
                         file.c_str(), problem.c_str(), aside.c_str(), recovery.copyProblem.c_str());
        }
    }

    // Saves the application domain if it changed since the last save. False when writing failed.
    bool flush() {
        std::lock_guard<std::mutex> writeLock(writeMutex);
        PlistDictionary snapshot;
        uint64_t snapshotGeneration;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!persistent || generation == savedGeneration) return persistent || file.empty();
            snapshot = app;
            snapshotGeneration = generation;
        }
        try {
            std::vector<std::string> unwritable;
            Data bytes = encodeDomain(snapshot, &unwritable);
            if (!unwritable.empty()) {
                // Dropped from the domain too (unless changed since), so the next save does not meet them again.
                std::lock_guard<std::mutex> lock(mutex);
                for (const auto& name : unwritable) {
                    std::fprintf(stderr, "UserDefaults: the setting %s holds a value that cannot be saved; it was "
                                         "left out\n", nameForLog(name).c_str());
                    if (auto it = app.find(name); it != app.end() && it->second == snapshot.at(name)) app.erase(it);
                }
            }
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            writeFileAtomically(file, text);
            keepLastGood(text);
        } catch (const std::exception& e) {
            // The changes stay in memory; the user is told once, and the save is tried again until it works.
            if (!storeIsFailing(kSettingsStore))
                std::fprintf(stderr, "UserDefaults: cannot save %s: %s\n", file.c_str(), e.what());
            reportSaveFailure(kSettingsStore, file, e.what());
            scheduleRetry();
            return false;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            savedGeneration = std::max(savedGeneration, snapshotGeneration);
            retryDelay = kFirstRetry;
        }
        reportSaveSuccess(kSettingsStore);
        return true;
    }

    // Tries a failed save again a while later (one try pending at a time).
    void scheduleRetry() {
        double delay;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (retryScheduled) return;
            retryScheduled = true;
            delay = retryDelay;
            retryDelay = std::min(retryDelay * 2, kLastRetry);
        }
        std::weak_ptr<Impl> weak = weak_from_this();
        DispatchQueue::global(QoS::utility)->asyncAfter(delay, [weak] {
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->retryScheduled = false;
            }
            self->flush();
        });
    }

    // Under `mutex`: note a change and make sure a save follows soon.
    void scheduleSaveLocked() {
        ++generation;
        if (!persistent || flushScheduled) return;
        flushScheduled = true;
        std::weak_ptr<Impl> weak = weak_from_this();
        DispatchQueue::global(QoS::utility)->async([weak] {
            std::this_thread::sleep_for(kCoalesceWindow);
            auto self = weak.lock();
            if (!self) return;
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->flushScheduled = false;
            }
            self->flush();
        });
    }
};

UserDefaults::UserDefaults(fs::path file) : impl_(std::make_shared<Impl>()) {
    impl_->file = std::move(file);
    impl_->global = desktopGlobalDomain();
    impl_->load();
}

UserDefaults::~UserDefaults() { impl_->flush(); }

fs::path UserDefaults::standardFilePath() {
    auto file = FileManager::defaultManager().directory(SearchPathDirectory::preferences) / "Tavren" / kIdentifier;
    file += ".plist";
    return file;
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
    static auto* instance = [] {
        auto* defaults = new std::shared_ptr<UserDefaults>(open(standardFilePath()));
        std::atexit([] { UserDefaults::standard()->synchronize(); });
        return defaults;
    }();
    return *instance;
}

std::shared_ptr<UserDefaults> UserDefaults::open(const fs::path& file) {
    return std::shared_ptr<UserDefaults>(new UserDefaults(file));
}

void UserDefaults::changed(const std::vector<std::string>& names, const std::function<void()>& apply) {
    for (const auto& name : names) willChangeValueForKey(name);
    apply();
    for (auto it = names.rbegin(); it != names.rend(); ++it) didChangeValueForKey(*it);
}

void UserDefaults::registerDefaults(const PlistDictionary& defaults) {
    std::vector<std::string> affected;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (const auto& [name, value] : defaults) {
            if (impl_->app.count(name) || impl_->global.count(name)) continue;
            auto it = impl_->registration.find(name);
            if (it == impl_->registration.end() || !(it->second == value)) affected.push_back(name);
        }
    }
    changed(affected, [&] {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        for (const auto& [name, value] : defaults) {
            if (value.isNull()) continue;
            impl_->registration.insert_or_assign(name, value);
        }
    });
}

std::optional<PlistValue> UserDefaults::object(const std::string& name) const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (const PlistValue* v = impl_->lookup(name)) return *v;
    return std::nullopt;
}

void UserDefaults::set(const std::string& name, const PlistValue& value) {
    if (value.isNull()) return removeObject(name);
    changed({name}, [&] {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->app.insert_or_assign(name, value);
        impl_->scheduleSaveLocked();
    });
}

void UserDefaults::removeObject(const std::string& name) {
    changed({name}, [&] {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (impl_->app.erase(name)) impl_->scheduleSaveLocked();
    });
}

int64_t UserDefaults::integer(const std::string& name) const {
    auto v = object(name);
    if (!v) return 0;
    if (auto n = v->numberAsInteger()) return *n;
    if (const auto* s = v->asString()) return textIntegerValue(*s);
    return 0;
}

double UserDefaults::doubleValue(const std::string& name) const {
    auto v = object(name);
    if (!v) return 0;
    if (auto n = v->numberAsDouble()) return *n;
    if (const auto* s = v->asString()) return textDoubleValue(*s);
    return 0;
}

bool UserDefaults::boolValue(const std::string& name) const {
    auto v = object(name);
    if (!v) return false;
    if (auto b = v->asBool()) return *b;
    if (auto n = v->numberAsDouble()) return *n != 0 && !std::isnan(*n);
    if (const auto* s = v->asString()) {
        std::string t = trimLeft(*s);
        if (equalsIgnoringCase(t, "yes") || equalsIgnoringCase(t, "true")) return true;
        if (equalsIgnoringCase(t, "no") || equalsIgnoringCase(t, "false")) return false;
        return textIntegerValue(t) != 0;
    }
    return false;
}

std::optional<std::string> UserDefaults::string(const std::string& name) const {
    auto v = object(name);
    if (!v) return std::nullopt;
    if (const auto* s = v->asString()) return *s;
    if (v->isNumber()) return numberText(*v);
    return std::nullopt;
}

std::optional<Data> UserDefaults::data(const std::string& name) const {
    auto v = object(name);
    if (v && v->asData()) return *v->asData();
    return std::nullopt;
}

std::optional<PlistArray> UserDefaults::array(const std::string& name) const {
    auto v = object(name);
    if (v && v->asArray()) return *v->asArray();
    return std::nullopt;
}

std::optional<PlistDictionary> UserDefaults::dictionary(const std::string& name) const {
    auto v = object(name);
    if (v && v->asDictionary()) return *v->asDictionary();
    return std::nullopt;
}

std::optional<std::vector<std::string>> UserDefaults::stringArray(const std::string& name) const {
    auto a = array(name);
    if (!a) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(a->size());
    for (const auto& e : *a) {
        const auto* s = e.asString();
        if (!s) return std::nullopt;
        out.push_back(*s);
    }
    return out;
}

PlistDictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    PlistDictionary out = impl_->registration;
    for (const auto& [k, v] : impl_->global) out.insert_or_assign(k, v);
    for (const auto& [k, v] : impl_->app) out.insert_or_assign(k, v);
    return out;
}

PlistDictionary UserDefaults::persistentDomain() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->app;
}

PlistDictionary UserDefaults::registrationDomain() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->registration;
}

PlistDictionary UserDefaults::globalDomain() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->global;
}

void UserDefaults::setGlobalDomain(const PlistDictionary& values) {
    std::vector<std::string> affected;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        auto note = [&](const std::string& name) {
            if (!impl_->app.count(name)) affected.push_back(name);
        };
        for (const auto& [name, value] : values) {
            auto it = impl_->global.find(name);
            if (it == impl_->global.end() || !(it->second == value)) note(name);
        }
        for (const auto& [name, value] : impl_->global)
            if (!values.count(name)) note(name);
    }
    changed(affected, [&] {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        impl_->global = values;
    });
}

PlistDictionary UserDefaults::desktopGlobalDomain() {
    PlistDictionary global;
    bool dark = false;
    if (const char* theme = std::getenv("GTK_THEME"); theme && std::string_view(theme).ends_with(":dark")) dark = true;
    if (!dark) {
        fs::path config = FileManager::defaultManager().directory(SearchPathDirectory::preferences);
        dark = gtkSettingsPreferDark(config / "gtk-4.0" / "settings.ini") ||
               gtkSettingsPreferDark(config / "gtk-3.0" / "settings.ini");
    }
    if (dark) global["AppleInterfaceStyle"] = PlistValue("Dark");
    return global;
}

bool UserDefaults::synchronize() { return impl_->flush(); }

fs::path UserDefaults::filePath() const { return impl_->file; }

fs::path UserDefaults::lastGoodCopyPath(const fs::path& file) {
    if (file.empty()) return {};
    fs::path copy = file;
    copy += ".last-good";
    return copy;
}

UserDefaults::Recovery UserDefaults::recovery() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->recovery;
}

fs::path UserDefaults::movedAsidePath() const {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->movedAside;
}

std::any UserDefaults::valueForKey(const std::string& key) const {
    if (auto v = object(key)) return *v;
    return {};
}

}  // namespace platform
