/*
 * Ties the file extensions declared in the bundle to the desktop's default applications, by way of
 * their MIME types. One path claims every type of a single extension; the other goes through all
 * declared extensions, but only while a stored flag asks for it, and then clears that flag.
 */
#include "application/shell/DefaultApplicationChecks.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/system/DefaultApplications.h"

namespace tavren {

std::vector<std::string> documentTypeExtensions() {
    std::vector<std::string> extensions;
    const auto types = platform::Bundle::main().objectForInfoDictionaryKey("CFBundleDocumentTypes");
    const auto* list = types ? types->asArray() : nullptr;
    if (!list) return extensions;
    for (const auto& type : *list) {
        const auto* dictionary = type.asDictionary();
        // A malformed entry is skipped without losing the others. An extension named by two
        // entries is listed twice.
        if (!dictionary) continue;
        auto it = dictionary->find("CFBundleTypeExtensions");
        const auto* names = it == dictionary->end() ? nullptr : it->second.asArray();
        if (!names) continue;
        for (const auto& name : *names)
            if (const auto* text = name.asString()) extensions.push_back(*text);
    }
    return extensions;
}

void makeDefaultApplication(const std::string& extension) {
    for (const auto& type : platform::DefaultApplications::mimeTypesForExtension(extension))
        platform::DefaultApplications::setDefaultApplication(type, kDesktopFileID);
}

void updateDefaultApplicationsIfNeeded() {
    auto defaults = platform::UserDefaults::standard();
    if (!defaults->boolValue("Tavren_needsUpdateDefaultApps")) return;
    for (const auto& extension : documentTypeExtensions()) {
        for (const auto& type : platform::DefaultApplications::mimeTypesForExtension(extension)) {
            const auto current = platform::DefaultApplications::defaultApplication(type);
            // Only types already assigned to this application are written again; one held by
            // another program, or by none, is left alone.
            if (current && *current == kDesktopFileID)
                platform::DefaultApplications::setDefaultApplication(type, kDesktopFileID);
        }
    }
    // Cleared last, so an interrupted pass leaves the flag set.
    defaults->set("Tavren_needsUpdateDefaultApps", platform::PlistValue(false));
}

}  // namespace tavren
