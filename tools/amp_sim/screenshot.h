// PNG picture of the glass as a person sees it.
#pragma once

#include <string>

#include "front_end.h"

namespace amp_sim {

// Writes the glass (dark pixels on the lit background, dimmed while the
// backlight is off) to path, atomically.
bool write_screenshot(const Board& e, const std::string& path, std::string& error);

}  // namespace amp_sim
