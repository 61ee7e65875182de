#include "application/foundation/ApplicationServices.h"

#include "platform/appkit/Application.h"

#ifndef TAVREN_WEBSITE_URL
#define TAVREN_WEBSITE_URL ""
#endif

namespace tavren {

std::string ApplicationServices::webSiteAddress() { return TAVREN_WEBSITE_URL; }

std::shared_ptr<ApplicationServices> ApplicationServices::shared() {
    if (!platform::Application::hasShared()) return nullptr;
    return std::dynamic_pointer_cast<ApplicationServices>(platform::Application::shared());
}

std::shared_ptr<platform::Application> ApplicationServices::productApplication() {
    return shared() ? platform::Application::shared() : nullptr;
}

}  // namespace tavren
