// The board's wiring as a picture, drawn from the board data: the chip's
// pins, the line each carries and the part it goes to.
#pragma once

#include <string>

namespace pictures {

// An SVG document: port A on the chip's left, ports B and C on its right,
// each line labelled with its name and coloured by the part it serves; the
// debug pins and the serial loader's pins marked.
std::string wiring_svg();

}  // namespace pictures
