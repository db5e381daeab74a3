// States the chip can be in when the image starts other than fresh out of
// reset: what the ROM bootloader's "Go" leaves behind, and random values in
// the configuration registers the image writes (a previous program, a
// debugger). The CPU side (PRIMASK, VTOR, the core-only reset) is emulator.cpp's.
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "chip.h"
#include "chip_map.h"

namespace emu {

namespace {

constexpr uint32_t RCC_CR_HSION = 1u << 0, RCC_CR_HSIRDY = 1u << 1, RCC_CR_HSEON = 1u << 16, RCC_CR_CSSON = 1u << 19,
                   RCC_CR_PLLON = 1u << 24;
// HSITRIM and HSICAL: trimming the part sets, not a state the hook resets.
constexpr uint32_t RCC_CR_HSITRIM_CAL = 0xFFF8u;
constexpr uint32_t RCC_CFGR_PLLSRC = 1u << 16, RCC_CFGR_PLLXTPRE = 1u << 17;
constexpr unsigned RCC_CFGR_PLLMUL_POS = 18;
constexpr uint32_t SW_HSI = 0, SW_HSE = 1, SW_PLL = 2;
constexpr uint32_t APB2ENR_IOPAEN = 1u << 2, APB2ENR_USART1EN = 1u << 14;
constexpr uint64_t HSI_HZ = 8'000'000;

uint32_t with_source(uint32_t cfgr, uint32_t sw) {
    return (cfgr & ~0xFu) | sw | (sw << 2);
}

// A pin's four configuration bits replaced in CRL/CRH.
void set_pin_cfg(GpioPort& g, unsigned pin, uint32_t cfg) {
    uint32_t& reg = pin < 8 ? g.crl : g.crh;
    const unsigned shift = (pin % 8) * 4;
    reg = (reg & ~(0xFu << shift)) | (cfg << shift);
}

}  // namespace

// A reset of the chip (NRST, a system reset request): every register back
// to its reset value. What is outside the chip keeps its state (the display,
// the sensor, the lines' outside drive, the analog inputs); a sensor stopped
// in mid-byte keeps holding SDA. The counters the tests read stay counting.
void Chip::system_reset() {
    i2c_abandon();
    static const ChipState pristine;  // static: its padding is zero, so states compare as bytes
    ChipState fresh = pristine;
    fresh.ina = s.ina;
    fresh.lcd = s.lcd;
    for (unsigned p = 0; p < 4; ++p) fresh.gpio[p].ext = s.gpio[p].ext;
    fresh.adc.input = s.adc.input;
    fresh.adc.scans_started = s.adc.scans_started;
    fresh.dma.transfers_complete = s.dma.transfers_complete;
    fresh.dma.stuck = s.dma.stuck;
    fresh.spi.bytes = s.spi.bytes;
    fresh.i2c_bus = s.i2c_bus;
    fresh.hse_never_ready = s.hse_never_ready;
    fresh.manual_adc = s.manual_adc;
    fresh.odr_writes = s.odr_writes;
    s = fresh;
    update_irq_lines();
}

// The ROM bootloader of this part, as its application notes describe it
// when it starts an image with "Go": system clock 24 MHz from HSI through
// the PLL, USART1 on with TX (PA9) an alternate-function push-pull output
// idling high and RX (PA10) an input with pull-up, SysTick counting with
// its interrupt on. (PRIMASK set and VTOR on its own table: emulator.cpp.)
void Chip::rom_loader_state(uint32_t tick_phase) {
    Rcc& r = s.rcc;
    r.cr = RCC_CR_HSION | RCC_CR_HSIRDY | RCC_CR_PLLON | 0x80u;
    r.pll_ready_at = 0;
    r.cfgr = with_source((6u - 2u) << RCC_CFGR_PLLMUL_POS, SW_PLL);  // HSI / 2 x 6
    r.apb2enr = APB2ENR_IOPAEN | APB2ENR_USART1EN;
    GpioPort& a = s.gpio[0];
    set_pin_cfg(a, 9, 0xBu);   // alternate push-pull, 50 MHz
    set_pin_cfg(a, 10, 0x8u);  // input with pull-up/-down; ODR picks up
    a.odr |= 1u << 10;
    s.usart1.transmitter_on = true;
    SysTick& t = s.systick;
    t.load = 24'000u - 1u;  // 1 ms at 24 MHz
    t.ctrl = 7u;            // on, interrupt, processor clock
    t.div = 1;
    t.next_wrap = now() + tick_phase % (t.load + 1u) + 1u;
}

// Random values where the image (or a previous program) writes
// configuration: a clock tree the chip can run (with the flash wait states
// it needs), port and AFIO configuration, EXTI, NVIC enables, pendings and
// priorities, SysTick, the SCB's grouping and alignment, ADC, DMA channel 1
// (aimed into RAM), I2C and SPI registers, USART1's transmitter.
void Chip::scramble_configuration(uint64_t seed) {
    std::mt19937_64 rng(seed);
    auto bits = [&rng](uint32_t mask) { return static_cast<uint32_t>(rng()) & mask; };
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };

    // Clock tree: HSI, the crystal, or the PLL from either, at most 72 MHz.
    Rcc& r = s.rcc;
    const uint32_t source = pick(3);
    uint32_t cfgr = bits(0x3FF0u) | (bits(1u) << 22);  // HPRE, PPRE1, PPRE2, ADCPRE, USBPRE
    uint32_t cr = RCC_CR_HSION | RCC_CR_HSIRDY | 0x80u | (bits(1u) ? RCC_CR_CSSON : 0u);
    uint64_t hz = HSI_HZ;
    if (source != SW_HSI || bits(1u)) {
        cr |= RCC_CR_HSEON;
        r.hse_ready_at = 0;
    }
    if (source == SW_HSE) hz = clocks::HSE_HZ;
    if (source == SW_PLL) {
        const bool from_hse = (cr & RCC_CR_HSEON) != 0 && bits(1u);
        const bool half = from_hse && bits(1u);
        const uint64_t input = from_hse ? (half ? clocks::HSE_HZ / 2 : clocks::HSE_HZ) : HSI_HZ / 2;
        const uint32_t max_mul = static_cast<uint32_t>(std::min<uint64_t>(16, 72'000'000 / input));
        const uint32_t mul = 2 + pick(max_mul - 1);
        cfgr |=
            (from_hse ? RCC_CFGR_PLLSRC : 0u) | (half ? RCC_CFGR_PLLXTPRE : 0u) | ((mul - 2) << RCC_CFGR_PLLMUL_POS);
        cr |= RCC_CR_PLLON;
        r.pll_ready_at = 0;
        hz = input * mul;
    }
    r.cr = cr;
    r.cfgr = with_source(cfgr, source);
    const uint32_t need = hz > 48'000'000 ? 2 : hz > 24'000'000 ? 1 : 0;
    s.flash.acr = (need + pick(3 - need)) | bits(0x18u);
    r.cir = bits(0x1F00u);
    // Clocks of the image's peripherals on, as its run leaves them (a handler
    // taken before the reset hook reads its port); USART1's as it comes.
    r.ahbenr = 0x15u;
    r.apb2enr = 0x123Du | bits(APB2ENR_USART1EN);
    r.apb1enr = (1u << 21) | (1u << 28);

    // Ports: any configuration and output latch (the outside drive stays).
    for (unsigned p = 0; p < 4; ++p) {
        s.gpio[p].crl = bits(~0u);
        s.gpio[p].crh = bits(~0u);
        s.gpio[p].odr = bits(0xFFFFu);
    }
    const uint32_t swj[] = {0u, 1u, 2u, 4u};
    s.afio.mapr = (swj[pick(4)] << 24) | bits(0x1FFFFFu);
    for (auto& e : s.afio.exticr) e = bits(0x3333u);  // ports A..D
    // Unmasked: the image's line (PTT) only, as its run leaves it. Another
    // line unmasked on IRQ 40 would pend the PTT handler for ever, before the
    // reset hook could run, were it taken at the first instruction.
    s.exti = Exti{bits(::PTT_IN.mask()), bits(0x7FFFFu), bits(0x7FFFFu), bits(0x7FFFFu), bits(0x7FFFFu)};

    // Enabled: the lines the image enables; pending: any.
    Nvic& n = s.nvic;
    for (int i = 0; i < NUM_IRQ; ++i) {
        n.pending[static_cast<size_t>(i)] = bits(1u);
        n.priority[static_cast<size_t>(i)] = static_cast<uint8_t>(bits(0xF0u));
    }
    for (int irq : {IRQ_DMA1_CH1, IRQ_EXTI15_10}) n.enabled[static_cast<size_t>(irq)] = bits(1u);
    n.pri_systick = static_cast<uint8_t>(bits(0xF0u));
    n.pri_pendsv = static_cast<uint8_t>(bits(0xF0u));
    n.pend_systick = bits(1u);
    n.prigroup = pick(8);
    n.ccr = bits(1u << 9) | bits(1u << 3) | bits(1u << 4);
    SysTick& t = s.systick;
    t.load = bits(0xFFFFFFu) | 1u;
    t.ctrl = bits(7u);
    t.div = (t.ctrl & 4u) ? 1 : 8;
    t.val = bits(0xFFFFFFu) % (t.load + 1u);
    t.next_wrap = (t.ctrl & 1u) ? now() + (uint64_t{t.val} + 1) * t.div : NEVER;

    Adc& a = s.adc;
    a.cr1 = bits(0xC0FFFFu);
    a.cr2 = bits(0xFE0903u) & ~0x0Cu;  // CAL and RSTCAL are not left set
    a.powered = (a.cr2 & 1u) != 0;
    a.powered_at = a.powered ? 0 : NEVER;
    a.smpr1 = bits(0xFFFFFFu);
    a.smpr2 = bits(0x3FFFFFFFu);
    a.sqr1 = bits(0xFFFFFFu);
    a.sqr2 = bits(0x3FFFFFFFu);
    a.sqr3 = bits(0x3FFFFFFFu);
    DmaChannel& ch = s.dma.ch[0];
    ch.ccr = bits(0x7FFEu);  // not running: a transfer needs its request set up too
    ch.cndtr = bits(0xFFu);
    ch.cpar = 0x40012400u + 0x4Cu;
    ch.cmar = 0x20000000u + bits(0x3FFCu);
    s.dma.isr = bits(0xFu);

    I2c& c = s.i2c;
    c.cr1 = bits(0x0CC1u);  // PE, ENGC, NOSTRETCH, ACK, POS
    c.cr2 = bits(0x1F3Fu);
    c.oar1 = bits(0x83FFu);
    c.ccr = bits(0xCFFFu);
    c.trise = bits(0x3Fu);
    Spi& sp = s.spi;
    sp.cr1 = bits(0xFFFFu) & ~(1u << 6);  // SPE left off: enabled as a slave it would wait for a clock
    sp.cr1 |= (sp.cr1 & (1u << 2)) ? bits(1u << 6) : 0u;
    sp.cr2 = bits(0xE7u);
    s.usart1.transmitter_on = bits(1u);
}

}  // namespace emu

namespace emu {

// The models' state as far as it decides what happens next, with times
// relative to `now` (any time already past is the same as any other) and
// without counters. The display is taken as its glass: the firmware never
// reads it back, so RAM it does not show (and never scrolls into view, its
// settings being part of the state) cannot matter.
ChipState Chip::behaviour_state() const {
    ChipState c = s;
    const uint64_t t = now();
    auto rel = [t](uint64_t& at) {
        if (at != NEVER) at = at > t ? at - t : 0;
    };
    rel(c.rcc.hse_ready_at);
    rel(c.rcc.pll_ready_at);
    rel(c.systick.next_wrap);
    rel(c.adc.powered_at);
    rel(c.adc.cal_done_at);
    rel(c.adc.rstcal_done_at);
    rel(c.adc.next_conv);
    rel(c.i2c.due);
    rel(c.spi.shift_done);
    // A disabled DMA channel's count and addresses (the image writes them
    // before every start) and latched count, and the priority of an
    // interrupt that is off (the image sets a priority before it enables),
    // or of a system handler the image never pends, decide nothing.
    for (auto& ch : c.dma.ch)
        if (!(ch.ccr & DMA_EN)) ch.cndtr = ch.cpar = ch.cmar = ch.initial = ch.done = 0;
    for (size_t i = 0; i < c.nvic.priority.size(); ++i)
        if (!c.nvic.enabled[i]) c.nvic.priority[i] = 0;
    c.nvic.shpr1 = {};
    c.nvic.pri_svcall = 0;
    if (!c.nvic.pend_pendsv) c.nvic.pri_pendsv = 0;
    c.adc.scans_started = 0;
    c.dma.transfers_complete = 0;
    c.spi.bytes = 0;
    c.odr_writes = 0;
    c.i2c_bus.scl_pulses = 0;
    c.i2c_bus.swrst = 0;
    parts::St7565& lcd = c.lcd;
    for (auto& page : lcd.ram) page.fill(0);
    for (int y = 0; y < GLASS_H; ++y)
        for (int x = 0; x < GLASS_W; ++x)
            if (s.lcd.pixel(x, y)) lcd.ram[static_cast<size_t>(y / 8)][static_cast<size_t>(x)] |= 1u << (y % 8);
    lcd.data_bytes = lcd.command_bytes = lcd.frames = 0;
    __builtin_clear_padding(&c);  // compared as bytes
    return c;
}

}  // namespace emu

namespace emu {

// What the reset hook promises to leave: the peripherals it resets or stops
// at their reset values, the clock tree on HSI with every peripheral clock
// off, nothing enabled or pending. What lies outside the chip, the counters
// and the SCB (the hook writes VTOR and CCR on purpose) are not compared.
std::vector<std::string> Chip::off_reset_state() const {
    std::vector<std::string> off;
    auto check = [&off](const std::string& name, uint64_t value, uint64_t reset) {
        if (value == reset) return;
        char text[64];
        std::snprintf(text, sizeof text, " 0x%llx (reset 0x%llx)", static_cast<unsigned long long>(value),
                      static_cast<unsigned long long>(reset));
        off.push_back(name + text);
    };
    for (unsigned p = 0; p < 4; ++p) {
        const GpioPort& g = s.gpio[p];
        const GpioPort r = gpio_reset_value(p);
        const std::string port = std::string("GPIO") + static_cast<char>('A' + p);
        check(port + ".CRL", g.crl, r.crl);
        check(port + ".CRH", g.crh, r.crh);
        check(port + ".ODR", g.odr, r.odr);
        check(port + ".LCKR", g.lckr, r.lckr);
    }
    const Afio afio{};
    check("AFIO.EVCR", s.afio.evcr, afio.evcr);
    check("AFIO.MAPR", s.afio.mapr, afio.mapr);
    for (unsigned i = 0; i < 4; ++i) check("AFIO.EXTICR" + std::to_string(i + 1), s.afio.exticr[i], 0);
    const Adc adc{};
    check("ADC1.SR", s.adc.sr, adc.sr);
    check("ADC1.CR1", s.adc.cr1, adc.cr1);
    check("ADC1.CR2", s.adc.cr2, adc.cr2);
    check("ADC1.SMPR1", s.adc.smpr1, adc.smpr1);
    check("ADC1.SMPR2", s.adc.smpr2, adc.smpr2);
    check("ADC1.SQR1", s.adc.sqr1, adc.sqr1);
    check("ADC1.SQR2", s.adc.sqr2, adc.sqr2);
    check("ADC1.SQR3", s.adc.sqr3, adc.sqr3);
    check("ADC1 powered", s.adc.powered, adc.powered);
    check("ADC1 scanning", s.adc.scanning, adc.scanning);
    const Spi spi{};
    check("SPI1.CR1", s.spi.cr1, spi.cr1);
    check("SPI1.CR2", s.spi.cr2, spi.cr2);
    check("SPI1 shifting", s.spi.shifting, spi.shifting);
    check("USART1 transmitter", s.usart1.transmitter_on, false);
    const I2c i2c{};
    check("I2C1.CR1", s.i2c.cr1, i2c.cr1);
    check("I2C1.CR2", s.i2c.cr2, i2c.cr2);
    check("I2C1.OAR1", s.i2c.oar1, i2c.oar1);
    check("I2C1.CCR", s.i2c.ccr, i2c.ccr);
    check("I2C1.TRISE", s.i2c.trise, i2c.trise);
    check("I2C1 state", static_cast<unsigned>(s.i2c.st), static_cast<unsigned>(i2c.st));
    check("EXTI.IMR", s.exti.imr, 0);
    check("EXTI.EMR", s.exti.emr, 0);
    check("EXTI.RTSR", s.exti.rtsr, 0);
    check("EXTI.FTSR", s.exti.ftsr, 0);
    check("EXTI.PR", s.exti.pr, 0);
    check("DMA1.CCR1", s.dma.ch[0].ccr, 0);
    check("DMA1.ISR", s.dma.isr, 0);
    check("SysTick.CTRL", s.systick.ctrl, 0);
    for (unsigned i = 0; i < NUM_IRQ; ++i) {
        check("NVIC enable " + std::to_string(i), s.nvic.enabled[i], false);
        check("NVIC pending " + std::to_string(i), s.nvic.pending[i], false);
    }
    check("SysTick pending", s.nvic.pend_systick, false);
    const Rcc rcc{};
    check("RCC.CR", s.rcc.cr & ~RCC_CR_HSITRIM_CAL, rcc.cr & ~RCC_CR_HSITRIM_CAL);
    check("RCC.CFGR", s.rcc.cfgr, rcc.cfgr);
    check("RCC.CIR", s.rcc.cir, rcc.cir);
    check("RCC.AHBENR", s.rcc.ahbenr, rcc.ahbenr);
    check("RCC.APB2ENR", s.rcc.apb2enr, rcc.apb2enr);
    check("RCC.APB1ENR", s.rcc.apb1enr, rcc.apb1enr);
    check("RCC.APB2RSTR", s.rcc.apb2rstr, rcc.apb2rstr);
    check("RCC.APB1RSTR", s.rcc.apb1rstr, rcc.apb1rstr);
    return off;
}

}  // namespace emu
