#include "idle_loop.h"

namespace emu {

namespace {

constexpr unsigned FLAGS = 16;

struct Effect {
    bool ok = false;
    uint32_t reads = 0, writes = 0;  // bit per register, bit 16 = flags
    bool load = false;
    IdleLoop::Load ld{};
};

uint32_t bit(unsigned r) {
    return 1u << r;
}

Effect decode(uint16_t h) {
    Effect e;
    e.ok = true;
    const unsigned lo3 = h & 7u, mid3 = (h >> 3) & 7u, hi3 = (h >> 8) & 7u;
    if (h >= 0x6800 && h <= 0x6FFF) {  // LDR Rt, [Rn, #imm5*4]
        e.load = true, e.ld = {mid3, ((h >> 6) & 0x1Fu) * 4, 4};
        e.reads = bit(mid3), e.writes = bit(lo3);
    } else if (h >= 0x7800 && h <= 0x7FFF) {  // LDRB
        e.load = true, e.ld = {mid3, (h >> 6) & 0x1Fu, 1};
        e.reads = bit(mid3), e.writes = bit(lo3);
    } else if (h >= 0x8800 && h <= 0x8FFF) {  // LDRH
        e.load = true, e.ld = {mid3, ((h >> 6) & 0x1Fu) * 2, 2};
        e.reads = bit(mid3), e.writes = bit(lo3);
    } else if (h >= 0x9800 && h <= 0x9FFF) {  // LDR Rt, [SP, #imm8*4]
        e.load = true, e.ld = {13, (h & 0xFFu) * 4, 4};
        e.reads = bit(13), e.writes = bit(hi3);
    } else if (h <= 0x17FF) {  // LSLS/LSRS/ASRS immediate
        e.reads = bit(mid3), e.writes = bit(lo3) | bit(FLAGS);
    } else if (h <= 0x1FFF) {  // ADDS/SUBS register or imm3
        e.reads = bit(mid3) | ((h & 0x400u) ? 0u : bit((h >> 6) & 7u));
        e.writes = bit(lo3) | bit(FLAGS);
    } else if (h <= 0x27FF) {  // MOVS imm8
        e.writes = bit(hi3) | bit(FLAGS);
    } else if (h <= 0x2FFF) {  // CMP imm8
        e.reads = bit(hi3), e.writes = bit(FLAGS);
    } else if (h <= 0x3FFF) {  // ADDS/SUBS imm8
        e.reads = bit(hi3), e.writes = bit(hi3) | bit(FLAGS);
    } else if (h <= 0x43FF) {  // data processing, register
        const unsigned op = (h >> 6) & 0xFu;
        if (op == 8 || op == 10 || op == 11)
            e.reads = bit(lo3) | bit(mid3), e.writes = bit(FLAGS);  // TST CMP CMN
        else if (op == 15)
            e.reads = bit(mid3), e.writes = bit(lo3) | bit(FLAGS);  // MVNS
        else if (op == 5 || op == 6)
            e.ok = false;  // ADCS/SBCS read the carry
        else
            e.reads = bit(lo3) | bit(mid3), e.writes = bit(lo3) | bit(FLAGS);
    } else if ((h & 0xFF00u) == 0x4500u) {  // CMP high registers
        const unsigned rn = ((h >> 4) & 8u) | lo3, rm = (h >> 3) & 0xFu;
        e.reads = bit(rn) | bit(rm), e.writes = bit(FLAGS);
        if (rn == 15 || rm == 15) e.ok = false;
    } else if ((h & 0xFF00u) == 0xB200u) {  // SXTH SXTB UXTH UXTB
        e.reads = bit(mid3), e.writes = bit(lo3);
    } else {
        e.ok = false;
    }
    return e;
}

// 32-bit data processing with a modified immediate (AND, BIC, ORR, EOR, ADD,
// SUB and their flag-only forms TST, TEQ, CMN, CMP); nothing that reads the
// carry or involves SP or PC.
Effect decode_wide(uint16_t h1, uint16_t h2) {
    Effect e;
    if ((h1 & 0xFA00u) != 0xF000u || (h2 & 0x8000u)) return e;
    const unsigned op = (h1 >> 5) & 0xFu, s = (h1 >> 4) & 1u, rn = h1 & 0xFu, rd = (h2 >> 8) & 0xFu;
    if (op != 0 && op != 1 && op != 2 && op != 4 && op != 8 && op != 13) return e;
    if (rn >= 13 || rd == 13 || rd == 14 || (rd == 15 && !s)) return e;
    e.ok = true;
    e.reads = bit(rn);
    e.writes = (rd == 15 ? 0u : bit(rd)) | (s ? bit(FLAGS) : 0u);
    return e;
}

}  // namespace

IdleLoop analyse_loop(uint32_t head, uint32_t branch, const std::function<uint16_t(uint32_t)>& fetch) {
    IdleLoop loop;
    if (branch <= head || branch - head > 16) return loop;
    uint32_t written_in_loop = 0;
    std::vector<Effect> body;
    bool wide = false;
    uint32_t a = head;
    while (a < branch) {
        const uint16_t h = fetch(a);
        Effect e;
        if ((h >> 11) >= 0x1D) {  // 32-bit instruction
            e = decode_wide(h, fetch(a + 2));
            wide = true;
            a += 4;
        } else {
            e = decode(h);
            a += 2;
        }
        if (!e.ok) return loop;
        body.push_back(e);
        written_in_loop |= e.writes;
    }
    if (a != branch) return loop;
    // Everything an iteration reads is either never written in the loop or
    // written earlier in the same iteration: iterations are then identical.
    uint32_t written = 0;
    for (const auto& e : body) {
        if (e.reads & written_in_loop & ~written) return loop;
        written |= e.writes;
        if (e.load) {
            if (written_in_loop & bit(e.ld.base)) return loop;
            loop.loads.push_back(e.ld);
        }
    }
    if (!(written & bit(FLAGS))) return loop;  // the closing branch tests flags set inside
    loop.pure = true;
    loop.wide = wide;
    loop.count = static_cast<unsigned>(body.size()) + 1;
    return loop;
}

}  // namespace emu
