// Loadable segments and the symbol table of a 32-bit little-endian ARM ELF file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <emu/board.h>

namespace emu {

struct Segment {
    uint32_t paddr;  // load (LMA) address
    uint32_t vaddr;
    std::vector<uint8_t> bytes;  // file image (p_filesz)
    uint32_t memsz;
    uint32_t flags;
};

struct Section {
    std::string name;
    uint32_t addr;
    uint32_t size;
    uint32_t type;
    uint32_t flags;
};

struct ElfImage {
    uint32_t entry = 0;
    std::vector<Segment> segments;
    std::vector<Section> sections;
    std::vector<Symbol> symbols;  // sorted by address
};

// Throws std::runtime_error with the reason.
ElfImage load_elf(const std::string& path);

}  // namespace emu
