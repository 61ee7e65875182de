#pragma once
// The colour space a set of image-buffer colour attachments names (primaries, transfer function, matrix). Colour
// spaces are values here: a name that says which tags made them, enough to tell two apart and to carry them as an
// attachment.
#include <optional>
#include <string>

#include "platform/corevideo/CFTypes.h"

namespace platform {

// None when the dictionary names neither primaries nor a transfer function.
std::optional<std::string> CVImageBufferCreateColorSpaceFromAttachments(const CFDictionary& attachments);

}  // namespace platform
