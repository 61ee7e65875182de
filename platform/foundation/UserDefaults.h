#pragma once
// The user's settings: three domains searched in order
//   1. the application domain: what the player stored; persisted as a binary property list (for the standard
//      defaults $XDG_CONFIG_HOME/Tavren/com.tavren.Tavren.plist),
//   2. the global domain: read-only desktop-wide values ("AppleInterfaceStyle" is "Dark" when the desktop prefers a
//      dark appearance), fed by the platform,
//   3. the registration domain: defaults registered at launch, in memory only, never written.
//
// - Every value is a property-list value. Writes go to the application domain, notify the key-value observers of
//   that name synchronously on the writing thread (the stored name is the key path), and are saved a moment later:
//   bursts of writes are coalesced into one write of the whole domain to a temporary file renamed over the old one.
//   synchronize() saves at once; the standard defaults also save at exit.
// - Every successful read or save of the settings file also writes the last good copy beside it (the same name with
//   ".last-good" added; temporary file, then rename). A settings file that cannot be read as a property-list
//   dictionary is moved aside (renamed with a ".corrupt-" suffix and a time stamp; never overwritten, never removed)
//   and the domain takes the last good copy, written back to the settings file at once; without a readable copy it
//   starts empty. recovery() tells which happened, for the application to tell the user.
// - Typed reads convert as the platform does: integer() from an integer, a real (truncated), a Boolean (0/1) or a
//   numeric text ("42", " -7", "3.9" → 3); doubleValue() likewise; boolValue() from numbers (non-zero) and texts
//   ("YES", "true", "1"...); string() from a text or a number. A missing or unconvertible value gives 0 / false /
//   nothing.
// - Safe to use from any thread.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Observable.h"
#include "platform/foundation/PropertyList.h"

namespace platform {

class UserDefaults : public Observable {
public:
    // The application's defaults (identifier "com.tavren.Tavren"); created on first use, lives for the process.
    static std::shared_ptr<UserDefaults> standard();
    // The file the standard defaults use: $XDG_CONFIG_HOME/Tavren/com.tavren.Tavren.plist.
    static std::filesystem::path standardFilePath();

    // Defaults persisted in the given file (tests, tools). An empty path keeps the domain in memory only.
    static std::shared_ptr<UserDefaults> open(const std::filesystem::path& file);
    ~UserDefaults() override;

    // Registration domain: merges the values into it (in memory, never written).
    void registerDefaults(const PlistDictionary& defaults);

    // The value of a name from the first domain that has one.
    std::optional<PlistValue> object(const std::string& name) const;
    // Stores a value in the application domain; a null value removes the name.
    void set(const std::string& name, const PlistValue& value);
    void removeObject(const std::string& name);

    // Typed reads (see above).
    int64_t integer(const std::string& name) const;
    double doubleValue(const std::string& name) const;
    float floatValue(const std::string& name) const { return static_cast<float>(doubleValue(name)); }
    bool boolValue(const std::string& name) const;
    std::optional<std::string> string(const std::string& name) const;
    std::optional<Data> data(const std::string& name) const;
    std::optional<PlistArray> array(const std::string& name) const;
    std::optional<PlistDictionary> dictionary(const std::string& name) const;
    // An array of texts only (nothing when any element is not a text).
    std::optional<std::vector<std::string>> stringArray(const std::string& name) const;

    // Every name visible through the three domains, with its effective value.
    PlistDictionary dictionaryRepresentation() const;
    // The application domain alone.
    PlistDictionary persistentDomain() const;
    PlistDictionary registrationDomain() const;
    PlistDictionary globalDomain() const;

    // Replaces the global domain (the platform layers call this when the desktop's settings change); observers of
    // names whose effective value changed are told.
    void setGlobalDomain(const PlistDictionary& values);
    // The global domain as read from the desktop: GTK_THEME ending in ":dark", or the GTK settings file asking for
    // a dark theme, give "AppleInterfaceStyle" = "Dark"; otherwise the name is absent.
    static PlistDictionary desktopGlobalDomain();

    // Saves pending changes now. False when the file could not be written (the changes stay pending).
    bool synchronize();
    std::filesystem::path filePath() const;
    // Where an unreadable settings file was moved to when this object opened it (empty if it was not).
    std::filesystem::path movedAsidePath() const;
    // The last good copy kept beside a settings file (empty for an empty path).
    static std::filesystem::path lastGoodCopyPath(const std::filesystem::path& file);

    // What opening the settings file had to do about a file it could not read.
    struct Recovery {
        enum class Outcome {
            none,      // the file read well, or there was none
            restored,  // unreadable: the values of the last good copy were taken
            reset,     // unreadable, and no readable good copy: the settings start from their defaults
            partial,   // some values held text that cannot be kept: those were left out, the others kept
        };
        Outcome outcome = Outcome::none;
        std::string problem;               // why the settings file could not be read
        std::string copyProblem;           // why the last good copy could not be read (reset)
        std::filesystem::path movedAside;  // where the unreadable file was kept (empty when it could not be moved)
        std::filesystem::path restoredFrom;
        std::vector<std::string> leftOut;  // partial: the names of the values left out
    };
    Recovery recovery() const;

    // Key-value observation: the key is the stored name; the value is the effective PlistValue (empty when absent).
    std::any valueForKey(const std::string& key) const override;

    struct Impl;

private:
    explicit UserDefaults(std::filesystem::path file);
    void changed(const std::vector<std::string>& names, const std::function<void()>& apply);
    std::shared_ptr<Impl> impl_;
};

}  // namespace platform
