// The player title bar on the model.
#include "application/window/view/tests/ViewTestSupport.h"

namespace tavren::viewtests {
namespace {
}  // namespace
}  // namespace tavren::viewtests
