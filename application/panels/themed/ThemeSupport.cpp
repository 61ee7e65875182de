#include "application/panels/themed/ThemeSupport.h"

#include "platform/appkit/Window.h"

namespace tavren {

bool isInspectorWindow(const platform::Window* window) { return dynamic_cast<const InspectorWindowKind*>(window) != nullptr; }

}  // namespace tavren
