#include "application/foundation/DefaultApplicationChecks.h"

#include <functional>
#include <mutex>

#include "platform/dispatch/Dispatch.h"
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
        if (!dictionary) continue;
        auto it = dictionary->find("CFBundleTypeExtensions");
        const auto* names = it == dictionary->end() ? nullptr : it->second.asArray();
        if (!names) continue;
        for (const auto& name : *names)
            if (const auto* text = name.asString()) extensions.push_back(*text);
    }
    return extensions;
}

namespace {

// The user's mimeapps.list is read, changed and written back whole: one change at a time in this process.
std::mutex& mimeAppsListLock() {
    static auto* lock = new std::mutex;  // never destroyed: a background renewal may outlive static destruction
    return *lock;
}

// Renews the player's registration for the types it already opens by default (file work only).
void renewDefaultApplications(const std::vector<std::string>& extensions) {
    std::lock_guard lock(mimeAppsListLock());
    for (const auto& extension : extensions) {
        for (const auto& type : platform::DefaultApplications::mimeTypesForExtension(extension)) {
            const auto current = platform::DefaultApplications::defaultApplication(type);
            if (current && *current == kDesktopFileID)
                platform::DefaultApplications::setDefaultApplication(type, kDesktopFileID);
        }
    }
}

}  // namespace

void makeDefaultApplication(const std::string& extension) {
    std::lock_guard lock(mimeAppsListLock());
    for (const auto& type : platform::DefaultApplications::mimeTypesForExtension(extension))
        platform::DefaultApplications::setDefaultApplication(type, kDesktopFileID);
}

void updateDefaultApplicationsIfNeeded() {
    auto defaults = platform::UserDefaults::standard();
    if (!defaults->boolValue("Tavren_needsUpdateDefaultApps")) return;
    renewDefaultApplications(documentTypeExtensions());
    defaults->set("Tavren_needsUpdateDefaultApps", platform::PlistValue(false));
}

void updateDefaultApplicationsInBackgroundIfNeeded(std::function<void()> done) {
    auto defaults = platform::UserDefaults::standard();
    if (!defaults->boolValue("Tavren_needsUpdateDefaultApps")) {
        if (done) done();
        return;
    }
    // The MIME database is read once per declared extension: on a background queue, so the launch's open requests do
    // not wait for it. The setting is turned off on the main queue once the files are renewed.
    platform::DispatchQueue::global(platform::QoS::background)
        ->async([extensions = documentTypeExtensions(), done = std::move(done)]() mutable {
            renewDefaultApplications(extensions);
            platform::DispatchQueue::main()->async([done = std::move(done)] {
                platform::UserDefaults::standard()->set("Tavren_needsUpdateDefaultApps", platform::PlistValue(false));
                if (done) done();
            });
        });
}

}  // namespace tavren
