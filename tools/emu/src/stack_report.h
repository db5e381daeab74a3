// Worst-case stack depth of the image from the compiler's per-function stack
// usage (.su files of -fstack-usage) and the call graph read from the
// disassembly (bl and tail-call branches). Functions without a .su entry (the
// C and compiler support libraries) get their frame from their prologue.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace emu {

struct StackFunction {
    std::string name;
    uint32_t frame = 0;
    bool from_su = false;
    bool dynamic = false;   // the .su entry says dynamic (alloca, variable arrays)
    bool indirect = false;  // calls through a register
    std::vector<std::string> callees;
};

struct StackPath {
    uint32_t bytes = 0;
    std::vector<std::string> functions;  // root first
};

class StackAnalysis {
public:
    // objdump: the cross objdump program; su_dir is searched recursively for *.su.
    StackAnalysis(const std::string& elf, const std::string& su_dir,
                  const std::string& objdump = "arm-none-eabi-objdump");
    const std::map<std::string, StackFunction>& functions() const { return fns_; }
    StackPath deepest(const std::string& root) const;
    // Calls through a register whose targets are known: they join the graph.
    void resolve_indirect(const std::string& fn, const std::vector<std::string>& targets);
    // Drop a call the program can never make (e.g. a library branch for a case it never has).
    void remove_call(const std::string& from, const std::string& to);
    uint32_t frame(const std::string& fn) const;
    // Problems that make a bound unsafe: recursion, calls through pointers,
    // dynamic frames, functions missing from the disassembly.
    std::vector<std::string> problems() const;
    unsigned su_entries() const { return su_entries_; }

private:
    std::map<std::string, StackFunction> fns_;
    unsigned su_entries_ = 0;
    mutable std::map<std::string, StackPath> memo_;
    mutable std::vector<std::string> problems_;
    StackPath walk(const std::string& fn, std::vector<std::string>& on_path) const;
};

// The stack the firmware can need at worst: the deepest main-loop path, with
// the tick on top of it and the deeper of the DMA and PTT interrupts on top
// of that (they pre-empt the tick), each entry with its exception frame.
// Resolves the start-up's call of the static constructor table (empty).
struct StackBound {
    static constexpr uint32_t EXCEPTION_FRAME = 32 + 4;  // eight words, plus realignment at worst
    StackPath main_loop, tick, dma, ptt;
    uint32_t bytes = 0;
};
StackBound stack_bound(StackAnalysis& sa);

// Plain function name: without return type, parameters, and with
// "(anonymous namespace)" spelled one way.
std::string plain_function_name(std::string s);

}  // namespace emu
