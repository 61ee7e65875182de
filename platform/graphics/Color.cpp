#include "platform/graphics/Color.h"
#include "platform/foundation/NumberText.h"

#include <cstdio>

namespace platform {

std::string Color::description() const {
    char buffer[64];
    platform::cSnprintf(buffer, sizeof buffer, "rgba(%d, %d, %d, %.3f)", red8(), green8(), blue8(), alpha);
    return buffer;
}

}  // namespace platform
