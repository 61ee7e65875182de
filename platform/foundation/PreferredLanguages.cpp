#include "platform/foundation/PreferredLanguages.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace platform {

namespace {
std::mutex providerMutex;
std::function<std::vector<std::string>()>& provider() {
    static std::function<std::vector<std::string>()> p;
    return p;
}
}  // namespace

std::string languageIdentifierFromLocale(std::string_view value) {
    const size_t end = value.find_first_of(".@");
    std::string id(value.substr(0, end));
    if (id == "C" || id == "POSIX") return {};
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

std::vector<std::string> preferredLanguages() {
    {
        std::lock_guard lock(providerMutex);
        if (provider()) return provider()();
    }
    // As programs read them: the messages locale is the first of LC_ALL, LC_MESSAGES and LANG that is set and not
    // empty; under C or POSIX (or none) the program speaks English and LANGUAGE is not consulted. Otherwise
    // LANGUAGE's list comes first, then the messages locale's language.
    auto variable = [](const char* name) -> std::string_view {
        const char* value = std::getenv(name);
        return value ? std::string_view(value) : std::string_view();
    };
    std::string_view messages;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto value = variable(name); !value.empty()) {
            messages = value;
            break;
        }
    const std::string locale = languageIdentifierFromLocale(messages);
    if (locale.empty()) return {"en"};
    std::vector<std::string> result;
    auto add = [&](std::string_view value) {
        std::string id = languageIdentifierFromLocale(value);
        if (!id.empty() && std::find(result.begin(), result.end(), id) == result.end()) result.push_back(id);
    };
    const std::string_view list = variable("LANGUAGE");
    size_t start = 0;
    while (start < list.size()) {
        size_t colon = list.find(':', start);
        if (colon == std::string_view::npos) colon = list.size();
        add(list.substr(start, colon - start));
        start = colon + 1;
    }
    add(messages);
    return result;
}

void setPreferredLanguagesProvider(std::function<std::vector<std::string>()> p) {
    std::lock_guard lock(providerMutex);
    provider() = std::move(p);
}

}  // namespace platform
