#include "elf_image.h"

#include <cxxabi.h>
#include <elf.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace emu {

namespace {

template <typename T>
T at(const std::vector<uint8_t>& file, size_t offset) {
    if (offset + sizeof(T) > file.size()) throw std::runtime_error("ELF file truncated");
    T v{};
    std::memcpy(&v, file.data() + offset, sizeof(T));
    return v;
}

}  // namespace

ElfImage load_elf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open firmware image " + path);
    const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    const auto eh = at<Elf32_Ehdr>(file, 0);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
        throw std::runtime_error(path + " is not a 32-bit little-endian ARM ELF file");

    ElfImage img;
    img.entry = eh.e_entry;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        const auto ph = at<Elf32_Phdr>(file, eh.e_phoff + size_t{i} * eh.e_phentsize);
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0) continue;
        if (size_t{ph.p_offset} + ph.p_filesz > file.size()) throw std::runtime_error("ELF segment past end of file");
        Segment s;
        s.paddr = ph.p_paddr;
        s.vaddr = ph.p_vaddr;
        s.memsz = ph.p_memsz;
        s.flags = ph.p_flags;
        s.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        img.segments.push_back(std::move(s));
    }

    std::vector<Elf32_Shdr> sh;
    for (unsigned i = 0; i < eh.e_shnum; ++i)
        sh.push_back(at<Elf32_Shdr>(file, eh.e_shoff + size_t{i} * eh.e_shentsize));
    auto str = [&](const Elf32_Shdr& strtab, uint32_t off) {
        std::string s;
        for (size_t p = strtab.sh_offset + off; p < file.size() && file[p]; ++p) s += static_cast<char>(file[p]);
        return s;
    };
    if (eh.e_shstrndx < sh.size()) {
        for (const auto& s : sh)
            img.sections.push_back({str(sh[eh.e_shstrndx], s.sh_name), s.sh_addr, s.sh_size, s.sh_type, s.sh_flags});
    }
    for (const auto& s : sh) {
        if (s.sh_type != SHT_SYMTAB || s.sh_link >= sh.size()) continue;
        const auto& strtab = sh[s.sh_link];
        for (size_t off = 0; off + sizeof(Elf32_Sym) <= s.sh_size; off += sizeof(Elf32_Sym)) {
            const auto sym = at<Elf32_Sym>(file, s.sh_offset + off);
            const unsigned type = ELF32_ST_TYPE(sym.st_info);
            if (type != STT_FUNC && type != STT_OBJECT && type != STT_NOTYPE) continue;
            if (sym.st_shndx == SHN_UNDEF) continue;
            std::string name = str(strtab, sym.st_name);
            if (name.empty() || name[0] == '$') continue;  // mapping symbols ($t, $d)
            const bool func = type == STT_FUNC;
            // C++ names are looked up by their plain name: "PE4302_change_att",
            // "(anonymous namespace)::scan_age_ms".
            if (name.size() > 2 && name[0] == '_' && name[1] == 'Z') {
                int status = 0;
                char* d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
                if (status == 0 && d) {
                    std::string plain = d;
                    std::free(d);
                    if (func) {
                        // drop the parameter list
                        int depth = 0;
                        for (size_t i = plain.size(); i-- > 0;) {
                            if (plain[i] == ')')
                                depth++;
                            else if (plain[i] == '(' && --depth == 0) {
                                plain.resize(i);
                                break;
                            }
                        }
                    }
                    name = plain;
                }
            }
            img.symbols.push_back({std::move(name), func ? (sym.st_value & ~1u) : sym.st_value, sym.st_size, func});
        }
    }
    std::sort(img.symbols.begin(), img.symbols.end(),
              [](const Symbol& a, const Symbol& b) { return a.address < b.address; });
    return img;
}

}  // namespace emu
