// The chip's bus: address decoding, access sizes, clock gating, interrupt
// lines from the peripherals' flags, and the peripherals' events in time.
// Each peripheral's registers are modelled in a file of its own.
#include "chip.h"

#include <algorithm>

#include "chip_map.h"

namespace emu {

void Chip::bad(const std::string& what) {
    host->fail(what + " (instruction at " + hex32(host->pc()) + ")");
}

void Chip::unknown(uint32_t addr, bool write) {
    bad(std::string(write ? "write to" : "read of") + " unmodelled address " + hex32(addr));
}

bool Chip::clock_on(uint32_t addr) const {
    const auto& r = s.rcc;
    if (addr >= GPIOA_BASE && addr < GPIOA_BASE + 0x1000) return (r.apb2enr >> (2 + (addr - GPIOA_BASE) / 0x400)) & 1u;
    if (addr >= AFIO_BASE && addr < AFIO_BASE + 0x400) return r.apb2enr & 1u;
    if (addr >= ADC1_BASE && addr < ADC1_BASE + 0x400) return (r.apb2enr >> 9) & 1u;
    if (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400) return (r.apb2enr >> 12) & 1u;
    if (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) return (r.apb1enr >> 21) & 1u;
    if (addr >= PWR_BASE && addr < PWR_BASE + 0x400) return (r.apb1enr >> 28) & 1u;
    if (addr >= DMA1_BASE && addr < DMA1_BASE + 0x400) return r.ahbenr & 1u;
    return true;
}

// ---- dispatch ------------------------------------------------------------------------

uint32_t Chip::read(uint32_t addr, unsigned size) {
    if (addr >= SCS_BASE && addr < SCS_BASE + 0x1000) return scs_read(addr - SCS_BASE, size);
    const uint32_t base = addr & ~3u;
    const unsigned shift = (addr & 3u) * 8;
    const bool half_ok =
        (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) || (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400);
    if (size != 4 && !(size == 2 && half_ok && (addr & 1u) == 0)) {
        bad(std::to_string(size * 8) + "-bit read of " + hex32(addr) + ": this register takes word accesses only");
        return 0;
    }
    if (!clock_on(addr)) {
        bad("read of " + hex32(addr) + " while the peripheral's clock is off");
        return 0;
    }
    uint32_t v = 0;
    if (addr >= GPIOA_BASE && addr < GPIOA_BASE + 0x1000) {
        v = gpio_read((addr - GPIOA_BASE) / 0x400, (addr - GPIOA_BASE) % 0x400 & ~3u);
    } else if (addr >= RCC_BASE && addr < RCC_BASE + 0x400) {
        v = rcc_read(base - RCC_BASE);
    } else if (base == FLASH_BASE) {
        v = flash_read();
    } else if (addr >= AFIO_BASE && addr < AFIO_BASE + 0x400) {
        v = afio_read(base - AFIO_BASE);
    } else if (addr >= EXTI_BASE && addr < EXTI_BASE + 0x400) {
        v = exti_read(base - EXTI_BASE);
    } else if (addr >= ADC1_BASE && addr < ADC1_BASE + 0x400) {
        v = adc_read(base - ADC1_BASE);
    } else if (addr >= DMA1_BASE && addr < DMA1_BASE + 0x400) {
        v = dma_read(base - DMA1_BASE);
    } else if (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) {
        v = i2c_read(base - I2C1_BASE);
    } else if (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400) {
        v = spi_read(base - SPI1_BASE);
    } else {
        unknown(addr, false);
    }
    return v >> shift;
}

void Chip::write(uint32_t addr, unsigned size, uint32_t value) {
    if (addr >= SCS_BASE && addr < SCS_BASE + 0x1000) {
        scs_write(addr - SCS_BASE, size, value);
        update_irq_lines();
        return;
    }
    const uint32_t base = addr & ~3u;
    const bool half_ok =
        (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) || (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400);
    if (size != 4 && !(size == 2 && half_ok && (addr & 3u) == 0)) {
        bad(std::to_string(size * 8) + "-bit write to " + hex32(addr) + ": this register takes word accesses only");
        return;
    }
    if (size == 2) value &= 0xFFFFu;
    if (!clock_on(addr)) {
        bad("write to " + hex32(addr) + " while the peripheral's clock is off");
        return;
    }
    if (addr >= GPIOA_BASE && addr < GPIOA_BASE + 0x1000) {
        gpio_write((addr - GPIOA_BASE) / 0x400, (addr - GPIOA_BASE) % 0x400, value);
    } else if (addr >= RCC_BASE && addr < RCC_BASE + 0x400) {
        rcc_write(base - RCC_BASE, value);
    } else if (base == FLASH_BASE) {
        flash_write(value);
    } else if (addr >= AFIO_BASE && addr < AFIO_BASE + 0x400) {
        afio_write(base - AFIO_BASE, value);
    } else if (addr >= EXTI_BASE && addr < EXTI_BASE + 0x400) {
        exti_write(base - EXTI_BASE, value);
    } else if (addr >= ADC1_BASE && addr < ADC1_BASE + 0x400) {
        adc_write(base - ADC1_BASE, value);
    } else if (addr >= DMA1_BASE && addr < DMA1_BASE + 0x400) {
        dma_write(base - DMA1_BASE, value);
    } else if (addr >= I2C1_BASE && addr < I2C1_BASE + 0x400) {
        i2c_write(base - I2C1_BASE, value);
    } else if (addr >= SPI1_BASE && addr < SPI1_BASE + 0x400) {
        spi_write(base - SPI1_BASE, value);
    } else {
        unknown(addr, true);
    }
    update_irq_lines();
}

// ---- interrupt lines -------------------------------------------------------------------------

void Chip::update_irq_lines() {
    Nvic& n = s.nvic;
    n.line.fill(false);
    const uint32_t ext = s.exti.pr & s.exti.imr;
    for (unsigned l = 0; l < 5; ++l)
        if ((ext >> l) & 1u) n.line[6 + l] = true;
    if (ext & 0x03E0u) n.line[IRQ_EXTI9_5] = true;
    if (ext & 0xFC00u) n.line[IRQ_EXTI15_10] = true;
    for (unsigned c = 0; c < 7; ++c) {
        const uint32_t flags = (s.dma.isr >> (4 * c)) & 0xFu;
        const uint32_t ccr = s.dma.ch[c].ccr;
        if (((flags & 2u) && (ccr & DMA_TCIE)) || ((flags & 4u) && (ccr & DMA_HTIE)) ||
            ((flags & 8u) && (ccr & DMA_TEIE)))
            n.line[IRQ_DMA1_CH1 + c] = true;
    }
    if ((s.adc.sr & ADC_SR_EOC) && (s.adc.cr1 & (1u << 5))) n.line[18] = true;
    const uint32_t spi_cr2 = s.spi.cr2;
    if (((spi_cr2 >> 7) & 1u && s.spi.txe) || ((spi_cr2 >> 6) & 1u && s.spi.rxne)) n.line[35] = true;
    if ((s.i2c.cr2 >> 9) & 1u && (s.i2c.sr1 & 0x1Fu)) n.line[31] = true;
    if ((s.i2c.cr2 >> 8) & 1u && (s.i2c.sr1 & 0xDF00u)) n.line[32] = true;
    for (int i = 0; i < NUM_IRQ; ++i)
        if (n.line[i] && !n.active[IRQ_BASE + i]) n.pending[i] = true;
}

// ---- time ------------------------------------------------------------------------------------

uint64_t Chip::next_event() const {
    uint64_t t = NEVER;
    t = std::min(t, s.systick.next_wrap);
    t = std::min(t, s.adc.next_conv);
    t = std::min(t, s.i2c.due);
    t = std::min(t, s.spi.shift_done);
    return t;
}

void Chip::service(uint64_t t) {
    bool any = true;
    while (any) {
        any = false;
        SysTick& st = s.systick;
        if (st.next_wrap <= t) {
            st.countflag = true;
            if (st.ctrl & 2u) s.nvic.pend_systick = true;
            st.next_wrap = st.load == 0 ? NEVER : st.next_wrap + (uint64_t{st.load} + 1) * st.div;
            any = true;
        }
        if (s.adc.next_conv <= t) {
            adc_convert_rank();
            any = true;
        }
        if (s.i2c.due <= t) {
            i2c_step(t);
            any = true;
        }
        if (s.spi.shift_done <= t) {
            spi_shift_done();
            any = true;
        }
    }
    update_irq_lines();
}

}  // namespace emu
