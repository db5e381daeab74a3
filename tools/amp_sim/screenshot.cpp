/*
 * Copies the board's glass pixel by pixel into a bitmap and renders it as a PNG with the look of
 * the current backlight. The picture is built in a temporary file and renamed to the target;
 * failures return false with a text in error.
 */
#include "screenshot.h"

#include <unistd.h>

#include <filesystem>
#include <stdexcept>

#include <pictures/pictures.h>

namespace amp_sim {

namespace fs = std::filesystem;

bool write_screenshot(const Board& e, const std::string& path, std::string& error) {
    pictures::Bitmap glass(GLASS_W, GLASS_H);
    for (int y = 0; y < GLASS_H; ++y)
        for (int x = 0; x < GLASS_W; ++x) glass.set(x, y, e.glass_pixel(x, y));
    pictures::Look look;
    look.backlight = backlight_on(e);

    std::error_code ec;
    const fs::path target(path);
    if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
    // Whole or not at all: render beside the target, then rename into place.
    const std::string temp = path + ".tmp." + std::to_string(::getpid()) + ".png";
    try {
        pictures::write_png(temp, glass, look);
    } catch (const std::exception& ex) {
        fs::remove(temp, ec);
        error = "cannot write " + path + ": " + ex.what();
        return false;
    }
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        error = "cannot rename " + temp + " to " + path + ": " + ec.message();
        return false;
    }
    return true;
}

}  // namespace amp_sim
