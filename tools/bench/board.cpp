// What every engine's board shows, decoded the same way.
#include <bench/board.h>

namespace bench {

std::string glass_text(const Board& e) {
    std::string s;
    s.reserve(static_cast<std::size_t>(GLASS_W + 1) * GLASS_H);
    for (int y = 0; y < GLASS_H; ++y) {
        for (int x = 0; x < GLASS_W; ++x) s += e.glass_pixel(x, y) ? '#' : '.';
        s += '\n';
    }
    return s;
}

}  // namespace bench
