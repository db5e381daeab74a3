// PNG files without a PNG library: the browser's build, where libpng and zlib
// exist only as downloads. Files go to the module's in-memory file system.
#include <cstdio>
#include <memory>
#include <stdexcept>

#include "pictures/pictures.h"

namespace pictures {

void write_png(const std::string& path, const Bitmap& bitmap, const Look& look) {
    const std::string png = png_stored(render(bitmap, look));
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file || std::fwrite(png.data(), 1, png.size(), file.get()) != png.size())
        throw std::runtime_error("cannot write " + path);
}

}  // namespace pictures
