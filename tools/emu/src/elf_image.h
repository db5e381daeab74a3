// Loadable segments and the symbol table of a 32-bit little-endian ARM ELF file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <emu/emulator.h>

namespace emu {

struct Segment {
    uint32_t paddr = 0;  // load (LMA) address
    uint32_t vaddr = 0;
    std::vector<uint8_t> bytes;  // file image (p_filesz)
    uint32_t memsz = 0;
    uint32_t flags = 0;
};

struct Section {
    std::string name;
    uint32_t addr = 0;
    uint32_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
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
