// Recognises polling loops that only read RAM and compute in registers (the
// platform's millisecond wait is one): short backward-branch loops of 16-bit
// Thumb instructions in which every register and the flags are written before
// they are read, and no load's base register changes. Such a loop changes
// nothing until an interrupt or a peripheral writes memory, so the emulator may
// let time jump to the next peripheral event instead of running it.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace emu {

struct IdleLoop {
    bool pure = false;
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
