// amp_sim is one front-end of the bench: it speaks the bench's terms.
#pragma once

#include <bench/board.h>
#include <bench/inputs.h>
#include <bench/units.h>

namespace amp_sim {
using namespace bench;
}  // namespace amp_sim
