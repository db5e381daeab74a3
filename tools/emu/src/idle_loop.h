// Recognises polling loops that only load and compute in registers (the
// platform's millisecond wait is one, the SPI status polls are others): short
// backward-branch loops in which every register and the flags are written
// before they are read, and no load's base register changes. While what such a
// loop loads stays the same, every iteration does the same and nothing else
// changes, so the emulator may let time run through iterations without
// executing them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace emu {

struct IdleLoop {
    bool pure = false;
    bool wide = false;   // holds a 32-bit instruction
    unsigned count = 0;  // instructions per iteration, the closing branch included
    struct Load {
        unsigned base;  // register number (13 = SP)
        uint32_t offset;
        unsigned size;
    };
    std::vector<Load> loads;
};

// head: loop start, branch: address of the closing conditional branch.
// fetch(addr) returns the halfword at addr.
IdleLoop analyse_loop(uint32_t head, uint32_t branch, const std::function<uint16_t(uint32_t)>& fetch);

}  // namespace emu
