#include <emu/emulator.h>
#include <emu/figures.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "stack_report.h"

namespace emu {

namespace {

constexpr Pin PTT_IN = pin_of(::PTT_IN);
constexpr Pin ATT_LINES[6] = {pin_of(::ATT_LINES[0]), pin_of(::ATT_LINES[1]), pin_of(::ATT_LINES[2]),
                              pin_of(::ATT_LINES[3]), pin_of(::ATT_LINES[4]), pin_of(::ATT_LINES[5])};
constexpr unsigned CH_KEYS = ADC_KEYS.pin;  // ADC channel = pin number
constexpr int EXC_DMA = EXC_DMA1_CH1, EXC_EXTI = EXC_EXTI15_10;
// A byte's wire time in core cycles, from the board's clock tree.
constexpr uint64_t SPI_CYCLES_PER_BYTE = 8 * clocks::CORE_HZ / clocks::SPI_HZ;

// The code a group of lines shows (bit i from lines[i]), and the code driven onto input lines.
template <std::size_t N>
unsigned code_of(const Emulator& b, const std::array<::Line, N>& lines) {
    unsigned code = 0;
    for (unsigned i = 0; i < N; ++i) code |= (b.level(lines[i]) ? 1u : 0u) << i;
    return code;
}
template <std::size_t N>
void drive_code(Emulator& b, const std::array<::Line, N>& lines, unsigned code) {
    for (unsigned i = 0; i < N; ++i) b.drive(lines[i], ((code >> i) & 1u) != 0);
}

bool is_att(Pin p) {
    return std::find(std::begin(ATT_LINES), std::end(ATT_LINES), p) != std::end(ATT_LINES);
}

void press(Emulator& b, uint16_t key) {
    b.set_adc(CH_KEYS, key);
    b.run_for_ms(80);
    b.set_adc(CH_KEYS, ladder::NONE);
    b.run_for_ms(80);
}

// Instructions of one call of fn from the next entry on (with what interrupts
// land inside it), or 0 if it is not called within limit.
uint64_t one_call(Emulator& b, uint32_t fn, uint64_t limit) {
    if (!b.run_to(fn, limit)) return 0;
    const uint64_t i0 = b.instructions();
    const uint32_t ret = b.reg(14) & ~1u;
    if (ret < 0xFFFFFF00u) {
        if (!b.run_to(ret, limit)) return 0;
        return b.instructions() - i0;
    }
    // Tail-called from an interrupt handler: it ends with the exception return.
    const size_t depth = b.active_exceptions().size();
    if (!b.run_until([&] { return b.active_exceptions().size() < depth; }, limit, 1)) return 0;
    return b.instructions() - i0;
}

struct PttTiming {
    uint64_t to_last_line = 0;
    uint64_t whole = 0;
};

PttTiming ptt_edge(Emulator& b, bool level) {
    PttTiming t;
    uint64_t entry = 0, exit = 0;
    b.on_exception([&](int e) {
        if (e == EXC_EXTI && entry == 0) entry = b.cycles();
        if (e == -EXC_EXTI && exit == 0) exit = b.cycles();
    });
    const size_t from = b.line_writes().size();
    b.drive(PTT_IN, level);
    b.run_for_ms(1);
    for (size_t i = from; i < b.line_writes().size(); ++i) {
        const auto& w = b.line_writes()[i];
        if (is_att(w.pin) && w.cycle > entry && w.cycle <= exit) t.to_last_line = w.cycle - entry;
    }
    t.whole = exit - entry;
    b.clear_exception_hooks();
    return t;
}

}  // namespace

FiguresReport measure_figures(const std::string& image, const std::string& build_dir) {
    FiguresReport r;
    auto add = [&](std::string key, std::string name, double v, std::string unit, std::string note = "") {
        r.figures.push_back({std::move(key), std::move(name), v, std::move(unit), std::move(note)});
    };

    Emulator b(image);
    // Memory
    add("flash", "flash used (vectors, code, constants, data image)", b.flash_used(), "B");
    add("ram_static", "RAM static (.data + .bss)", b.ram_static(), "B");
    // Linker-script values: absolute symbols, their address is the value.
    auto absolute = [&b](const char* name) -> double {
        const auto s = b.symbol(name);
        return s ? s->address : -1.0;
    };
    add("heap", "heap reserved (_Min_Heap_Size)", absolute("_Min_Heap_Size"), "B");
    const double stack_reserved = absolute("_Min_Stack_Size");
    {
        std::map<std::string, uint32_t> groups;
        std::set<uint32_t> seen;  // aliases (__aeabi_dadd = __adddf3) count once
        unsigned print_alloc = 0;
        std::string print_alloc_names;
        for (const auto& s : b.symbols()) {
            if (s.address < 0x08000000u || s.address >= 0x08010000u || s.size == 0) continue;
            if (!seen.insert(s.address).second) continue;
            std::string g = "firmware";
            const std::string& n = s.name;
            const bool printing = n.find("printf") != std::string::npos || n == "_printf_i" || n == "__ssputs_r";
            const bool allocating = n.find("malloc") != std::string::npos || n.find("realloc") != std::string::npos ||
                                    n.rfind("_sbrk", 0) == 0 || n == "_free_r" || n == "free";
            if (printing || allocating) {
                ++print_alloc;
                print_alloc_names += " " + n;
                g = "C library printing and allocator";
            } else if (n.rfind("__aeabi_", 0) == 0 || n.rfind("__", 0) == 0) {
                g = "compiler float/integer support";
            } else if (n == "memset" || n == "memcpy" || n == "memmove" || n == "memchr" ||
                       n.find("_r") == n.size() - 2) {
                g = "C library (memory)";
            } else if (n.find("font") != std::string::npos) {
                g = "font table";
            }
            groups[g] += s.size;
        }
        add("libc_print_alloc", "C library printing and allocator functions in the image", print_alloc, "",
            print_alloc_names);
        std::ostringstream o;
        o << "flash by origin (symbol sizes):";
        for (auto& [g, n] : groups) o << " " << g << " " << n << " B;";
        r.notes.push_back(o.str());
    }

    // Board as on the bench: supply 11.95 V, 1.2 A, forward and reflected readings.
    b.attach_ina226(0x40, 9600);
    b.set_adc(CH_KEYS, ladder::NONE);
    b.set_adc(2, 1600);
    b.set_adc(3, 2000);
    b.set_adc(4, 1000);
    b.run_for_ms(1700);
    if (!b.error().empty()) {
        r.notes.push_back("emulation error: " + b.error());
        return r;
    }

    const uint64_t ms = CYCLES_PER_MS;
    r.spi_cycles_per_byte = SPI_CYCLES_PER_BYTE;
    // LCD_Update against the wire time of the bytes it sends.
    {
        const uint32_t fn = require_symbol(b, "LCD_Update");
        if (b.run_to(fn, 50 * ms)) {
            const unsigned spi0 = b.spi_bytes(), data0 = b.lcd_data_bytes();
            const uint64_t i0 = b.instructions(), c0 = b.cycles();
            const uint32_t ret = b.reg(14) & ~1u;
            b.run_to(ret, 50 * ms);
            // the last byte is still on the wire when the call returns
            const unsigned bytes = b.spi_bytes() - spi0 + 1, data = b.lcd_data_bytes() - data0 + 1;
            const uint64_t instr = b.instructions() - i0, cyc = b.cycles() - c0;
            const double wire = static_cast<double>(bytes * SPI_CYCLES_PER_BYTE);
            // Held as a ratio, so a new SPI clock moves the limit with the wire.
            add("lcd_update", "LCD_Update instructions over the wire time of its bytes",
                static_cast<double>(instr) / wire, "x wire",
                std::to_string(bytes) + " bytes, " + std::to_string(static_cast<uint64_t>(wire)) + " cycles at " +
                    std::to_string(SPI_CYCLES_PER_BYTE) + " cycles a byte");
            r.figures.back().decimals = 2;
            add("", "LCD_Update instructions", static_cast<double>(instr), "instr");
            add("", "LCD_Update per data byte", static_cast<double>(instr) / data, "instr",
                std::to_string(data) + " data bytes");
            add("", "LCD_Update elapsed", static_cast<double>(cyc), "cycles");
        }
    }
    // One pass of the work loop, without its 10 ms wait.
    const uint32_t delay = require_symbol(b, "HAL_Delay");
    auto pass = [&](const char* what) {
        if (!b.run_to(delay, 50 * ms)) return;
        const uint32_t ret = b.reg(14) & ~1u;
        b.run_to(ret, 50 * ms);
        const uint64_t i0 = b.instructions();
        b.run_to(delay, 50 * ms);
        add("", std::string("work pass, ") + what + ", without the wait", static_cast<double>(b.instructions() - i0),
            "instr");
    };
    pass("receiving");
    // Where a pass spends its instructions: the PC sampled every 25 instructions.
    {
        const uint32_t ret = b.reg(14) & ~1u;  // at HAL_Delay's entry after pass()
        b.run_to(ret, 50 * ms);
        std::map<std::string, unsigned> hist;
        unsigned samples = 0;
        const std::string wait = b.function_at(delay);
        for (int guard = 0; guard < 200000; ++guard) {
            b.run_instructions(25);
            const std::string fn = b.function_at(b.pc());
            if (fn == wait) break;
            hist[fn]++;
            samples++;
        }
        std::vector<std::pair<unsigned, std::string>> top;
        for (auto& [fn, n] : hist) top.emplace_back(n, fn);
        std::sort(top.rbegin(), top.rend());
        std::ostringstream o;
        o << "work pass by function:";
        for (size_t i = 0; i < top.size() && i < 8; ++i) {
            const double share = 100.0 * top[i].first / std::max(1u, samples);
            r.pass_by_function.emplace_back(top[i].second, share);
            char buf[128];
            std::snprintf(buf, sizeof buf, " %s %.0f%%;", top[i].second.c_str(), share);
            o << buf;
        }
        r.notes.push_back(o.str());
    }

    // PTT edges: from the interrupt entry to the last attenuator line written.
    const PttTiming press_edge = ptt_edge(b, true);
    b.run_for_ms(400);
    pass("transmitting");
    for (int i = 0; i < 3; ++i) press(b, ladder::ACTION.nominal());  // steps 1..3
    const PttTiming release_edge = ptt_edge(b, false);
    add("ptt_press", "PTT press: entry to last attenuator line", static_cast<double>(press_edge.to_last_line), "instr",
        "whole interrupt " + std::to_string(press_edge.whole) + " instr");
    add("ptt_release", "PTT release: entry to last attenuator line", static_cast<double>(release_edge.to_last_line),
        "instr", "whole interrupt " + std::to_string(release_edge.whole) + " instr");

    // What the amplifier meets: the attenuation after key-down at moments
    // spread over a receiving work pass, and how soon the filter follows a
    // change of the band data.
    {
        b.run_for_ms(100);
        const unsigned att = b.read_symbol("att_data", 1) & 0x3Fu;
        if (!b.run_to(delay, 50 * ms)) return r;
        b.run_to(b.reg(14) & ~1u, 50 * ms);
        const auto start = b.save();
        const uint64_t i0 = b.instructions();
        b.run_to(delay, 50 * ms);
        const uint64_t length = b.instructions() - i0;
        constexpr unsigned MOMENTS = 200;
        uint64_t worst = 0;
        for (unsigned k = 0; k < MOMENTS; ++k) {
            b.restore(*start);
            b.run_instructions(length * k / MOMENTS);
            const uint64_t edge = b.cycles();
            b.drive(PTT_IN, true);
            if (!b.run_until([&] { return code_of(b, ::ATT_LINES) == att; }, 10 * ms, 1)) return r;
            worst = std::max(worst, b.cycles() - edge);
        }
        char us[32];
        std::snprintf(us, sizeof us, "%.2f", static_cast<double>(worst) * 1e6 / static_cast<double>(CPU_HZ));
        add("keydown_att", "key-down edge to the attenuation on the lines, most", static_cast<double>(worst), "instr",
            std::to_string(MOMENTS) + " moments over a work pass, " + std::to_string(att) + " steps set; " + us +
                " us at one cycle an instruction");
        b.restore(*start);
        b.drive(PTT_IN, false);
        constexpr unsigned CHANGES = 50;
        uint64_t slowest = 0, seed = 0x5EED;
        for (unsigned k = 0; k < CHANGES; ++k) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            b.run_for(1 + (seed >> 33) % (30 * ms));
            const unsigned code = 1 + k % 2;
            drive_code(b, BAND_LINES, code);
            const uint64_t at = b.cycles();
            if (!b.run_until([&] { return code_of(b, LPF_LINES) == code; }, 100 * ms, 72)) return r;
            slowest = std::max(slowest, b.cycles() - at);
        }
        add("band_follow", "band data change to the filter lines, receiving, most",
            static_cast<double>(slowest) / static_cast<double>(ms), "ms",
            std::to_string(CHANGES) + " changes at random moments on the work screen");
        r.figures.back().decimals = 2;

        // Keyed at power-up, start-up's own choice of filter is what RF meets.
        Emulator fresh(image);
        fresh.drive(PTT_IN, true);
        const unsigned band = 5;
        drive_code(fresh, BAND_LINES, band);
        if (fresh.run_until([&] { return code_of(fresh, LPF_LINES) == band; }, 1000 * ms, 72)) {
            add("first_band", "reset to the band data's filter, keyed at power-up",
                static_cast<double>(fresh.cycles()) / static_cast<double>(ms), "ms");
            r.figures.back().decimals = 2;
        }
    }

    // Scan completion: the whole DMA interrupt and the hook within it.
    {
        uint64_t entry = 0, exit = 0;
        b.on_exception([&](int e) {
            if (e == EXC_DMA && entry == 0) entry = b.cycles();
            if (e == -EXC_DMA && entry != 0 && exit == 0) exit = b.cycles();
        });
        const uint64_t hook = one_call(b, require_symbol(b, "HAL_ADC_ConvCpltCallback"), 50 * ms);
        b.run_for_ms(1);
        b.clear_exception_hooks();
        add("", "DMA completion interrupt", static_cast<double>(exit - entry), "instr");
        add("", "  of which HAL_ADC_ConvCpltCallback", static_cast<double>(hook), "instr");
    }
    // The filter step: the calls of ADC_1_start_conversion that run it and
    // start a scan too, without an interrupt within them (its instructions
    // would count as the step's). The median's insertion work depends on the
    // readings, so the most over a number of steps.
    {
        const uint32_t fn = require_symbol(b, "ADC_1_start_conversion");
        constexpr unsigned STEPS = 16;
        uint64_t most = 0, least = UINT64_MAX;
        unsigned steps = 0;
        bool interrupted = false;
        b.on_exception([&interrupted](int) { interrupted = true; });
        for (int tries = 0; tries < 4000 && steps < STEPS; ++tries) {
            if (!b.run_to(fn, 250 * ms)) break;
            const bool starts_scan = b.read_symbol("start_adc_cnt", 4) == 0 && b.read_symbol("end_adc_flag", 1) == 1;
            if (b.read_symbol("calc_adc_cnt", 4) != 0 || !starts_scan) {
                b.run_instructions(1);
                continue;
            }
            const uint64_t i0 = b.instructions();
            interrupted = false;
            b.run_to(b.reg(14) & ~1u, 10 * ms);
            if (interrupted) continue;
            const uint64_t n = b.instructions() - i0;
            most = std::max(most, n);
            least = std::min(least, n);
            ++steps;
        }
        b.clear_exception_hooks();
        add("", "filter step (ADC_1_start_conversion with scan start), most", static_cast<double>(most), "instr",
            "least " + std::to_string(steps != 0 ? least : 0) + " over " + std::to_string(steps) + " steps");
    }

    // Stack: exercise the mode ring and the buttons, then read the high-water mark.
    for (int i = 0; i < 3; ++i) press(b, ladder::MODE.nominal());
    press(b, ladder::NEXT.nominal());
    press(b, ladder::ACTION.nominal());
    b.drive(PTT_IN, true);
    b.run_for_ms(300);
    b.drive(PTT_IN, false);
    b.run_for_ms(300);
    const uint32_t measured = b.stack_high_water();
    try {
        StackAnalysis sa(image, build_dir);
        const StackBound bound = stack_bound(sa);
        r.notes.push_back("calls through pointers resolved by hand: Reset_Handler -> static constructors (none)");
        add("stack_bound", "stack worst case (main + tick + DMA/PTT, from .su and call graph)", bound.bytes, "B",
            "reserved stack " + std::to_string(static_cast<long>(stack_reserved)) + " B; " +
                std::to_string(sa.su_entries()) + " .su entries");
        add("stack_margin", "stack reserved beyond the worst case (negative: too little)", stack_reserved - bound.bytes,
            "B");
        r.figures.back().floor = true;
        add("", "stack high-water measured on the emulator", measured, "B");
        auto path = [&sa](const char* what, const StackPath& p) {
            std::string s = std::string(what) + " " + std::to_string(p.bytes) + " B:";
            for (const auto& f : p.functions) s += " " + f + " " + std::to_string(sa.frame(f));
            return s;
        };
        r.notes.push_back(path("deepest main-loop path", bound.main_loop));
        r.notes.push_back(path("tick", bound.tick));
        r.notes.push_back(path("DMA", bound.dma));
        r.notes.push_back(path("PTT", bound.ptt));
        for (const auto& p : sa.problems()) r.notes.push_back("stack analysis: " + p);
    } catch (const std::exception& e) {
        r.notes.push_back(std::string("stack analysis failed: ") + e.what());
        add("", "stack high-water measured on the emulator", measured, "B");
    }
    if (!b.error().empty()) r.notes.push_back("emulation error: " + b.error());
    return r;
}

std::vector<std::string> apply_budget(FiguresReport& r, const std::string& text) {
    std::vector<std::string> faults;
    std::istringstream in(text);
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        if (const auto comment = line.find('#'); comment != std::string::npos) line.resize(comment);
        std::istringstream words(line);
        std::string key, rest;
        if (!(words >> key)) continue;
        double limit = 0, target = 0;
        if (!(words >> limit) || (!(words >> target) && !words.eof()) || (words >> rest)) {
            faults.push_back("budget line " + std::to_string(n) + ": want 'key limit [target]': " + line);
            continue;
        }
        auto f = std::find_if(r.figures.begin(), r.figures.end(), [&](const Figure& x) { return x.key == key; });
        if (f == r.figures.end()) {
            faults.push_back("budget line " + std::to_string(n) + ": no figure '" + key + "' was measured");
            continue;
        }
        f->has_budget = true;
        f->budget = limit;
        f->target = target;
        if (!f->within_budget()) {
            char m[160];
            std::snprintf(m, sizeof m, "%s: %.*f %s, limit %.*f", f->name.c_str(), f->decimals, f->value,
                          f->unit.c_str(), f->decimals == 1 ? 0 : f->decimals, limit);
            faults.emplace_back(m);
        }
    }
    return faults;
}

namespace {

std::string number(double v, int decimals) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

std::string verdict_of(const Figure& f) {
    if (!f.has_budget) return "";
    std::string verdict = f.within_budget() ? "ok" : (f.floor ? "UNDER THE LIMIT" : "OVER THE LIMIT");
    if (f.target != 0 && !f.floor && f.value > f.target) {
        verdict += ", target missed by " + number(f.value - f.target, f.decimals) + " (" +
                   number(100.0 * (f.value - f.target) / f.target, 0) + "%)";
    }
    return verdict;
}

}  // namespace

std::string format_figures(const FiguresReport& r) {
    std::ostringstream o;
    char buf[512];
    std::snprintf(buf, sizeof buf, "%-66s %10s %-6s %8s %8s\n", "figure", "value", "unit", "limit", "target");
    o << buf;
    for (const auto& f : r.figures) {
        const std::string limit = f.has_budget ? number(f.budget, f.decimals == 1 ? 0 : f.decimals) : "-";
        const std::string target = f.target != 0 ? number(f.target, f.decimals == 1 ? 0 : f.decimals) : "-";
        const std::string verdict = verdict_of(f);
        std::snprintf(buf, sizeof buf, "%-66s %10s %-6s %8s %8s  %s%s%s\n", f.name.c_str(),
                      number(f.value, f.decimals).c_str(), f.unit.c_str(), limit.c_str(), target.c_str(),
                      verdict.c_str(), f.note.empty() ? "" : "  ", f.note.c_str());
        o << buf;
    }
    for (const auto& n : r.notes) o << "  " << n << "\n";
    return o.str();
}

const Figure* FiguresReport::find(const std::string& name) const {
    for (const auto& f : figures)
        if (f.name == name) return &f;
    return nullptr;
}

std::string format_figures_summary(const FiguresReport& r) {
    std::ostringstream o;
    const Figure* ratio = r.find("LCD_Update instructions over the wire time of its bytes");
    const Figure* per_byte = r.find("LCD_Update per data byte");
    if (ratio && per_byte) {
        o << "- `LCD_Update`: " << number(per_byte->value, 1) << " instructions per data byte against "
          << r.spi_cycles_per_byte << " cycles of wire time a byte: " << number(ratio->value, 2)
          << " times the wire time";
        if (ratio->target != 0) o << " (target " << number(ratio->target, 2) << ")";
        o << ".\n";
    }
    const Figure* rx = r.find("work pass, receiving, without the wait");
    const Figure* tx = r.find("work pass, transmitting, without the wait");
    if (rx && tx) {
        const double hz = static_cast<double>(CPU_HZ);
        o << "- A work pass, besides its wait: " << number(rx->value, 0) << " instructions receiving ("
          << number(rx->value / hz * 1000.0, 2) << " ms at " << number(hz / 1e6, 0) << " MHz), " << number(tx->value, 0)
          << " transmitting";
        if (r.pass_by_function.size() >= 2) {
            const auto& [f1, s1] = r.pass_by_function[0];
            const auto& [f2, s2] = r.pass_by_function[1];
            o << "; `" << f1 << "` " << number(s1, 0) << " % and `" << f2 << "` " << number(s2, 0) << " % of it";
        }
        o << ".\n";
    }
    return o.str();
}

std::string format_figures_safety(const FiguresReport& r) {
    static constexpr std::array<std::string_view, 5> KEYS{"keydown_att", "ptt_press", "ptt_release", "band_follow",
                                                          "first_band"};
    std::ostringstream o;
    o << "| Figure | Value | Limit | Note |\n|---|---|---|---|\n";
    for (const std::string_view key : KEYS) {
        const auto f = std::find_if(r.figures.begin(), r.figures.end(), [&](const Figure& x) { return x.key == key; });
        if (f == r.figures.end()) continue;
        const int d = f->decimals == 1 ? 0 : f->decimals;
        o << "| " << f->name << " | " << number(f->value, f->decimals) << " " << f->unit << " | "
          << (f->has_budget ? number(f->budget, d) : "—") << " | " << (f->note.empty() ? "—" : f->note) << " |\n";
    }
    return o.str();
}

std::string format_figures_markdown(const FiguresReport& r) {
    std::ostringstream o;
    o << "| Figure | Value | Limit | Target | Verdict | Note |\n|---|---|---|---|---|---|\n";
    auto cell = [](std::string s) {
        for (std::size_t at = 0; (at = s.find('|', at)) != std::string::npos; at += 2) s.replace(at, 1, "\\|");
        return s.empty() ? std::string("—") : s;
    };
    for (const auto& f : r.figures) {
        const int d = f.decimals == 1 ? 0 : f.decimals;
        o << "| " << cell(f.name) << " | " << number(f.value, f.decimals) << (f.unit.empty() ? "" : " " + f.unit)
          << " | " << (f.has_budget ? number(f.budget, d) : "—") << " | " << (f.target != 0 ? number(f.target, d) : "—")
          << " | " << cell(verdict_of(f)) << " | " << cell(f.note) << " |\n";
    }
    return o.str();
}

namespace {

// The text between a begin marker and the next end marker, replaced by the new text.
std::string replace_blocks(const std::string& doc, const std::string& kind, const std::string& body, int& found) {
    const std::string begin = "<!-- amp_emu figures " + kind + ": generated, do not edit -->\n";
    const std::string end = "<!-- end of amp_emu figures " + kind + " -->";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = doc.find(begin, from)) != std::string::npos;) {
        const std::size_t stop = doc.find(end, at + begin.size());
        if (stop == std::string::npos) throw std::runtime_error("a figures " + kind + " block has no end marker");
        out += doc.substr(from, at - from) + begin + body;
        from = stop;
        ++found;
    }
    return out + doc.substr(from);
}

}  // namespace

std::string rewrite_figure_blocks(const std::string& doc, const FiguresReport& r, const std::string& budget_verdict,
                                  int& blocks) {
    blocks = 0;
    std::string text = format_figures(r) + budget_verdict;
    std::string out = replace_blocks(doc, "table", format_figures_markdown(r), blocks);
    out = replace_blocks(out, "summary", format_figures_summary(r), blocks);
    out = replace_blocks(out, "safety", format_figures_safety(r), blocks);
    return replace_blocks(out, "text", "```\n" + text + "```\n", blocks);
}

}  // namespace emu
