// The page's files, embedded in the program at build time (web/embed.cmake),
// so the panel works offline and from any folder.
#pragma once

#include <cstddef>
#include <vector>

namespace amp_sim {

struct WebAsset {
    const char* path;  // "/panel.js"
    const char* type;  // Content-Type
    const unsigned char* data;
    std::size_t size;
};

const std::vector<WebAsset>& web_assets();

}  // namespace amp_sim
