#pragma once
// The text of a media time in logs and diagnostics: "invalid", "indefinite", "+∞", "-∞", or "[-]hh:mm:ss.ss",
// "[-]mm:ss.ss", "[-]ss.ss" by its size.
#include <string>

#include "platform/coremedia/CMTime.h"

namespace tavren {

std::string description(const platform::CMTime& time);

}  // namespace tavren
