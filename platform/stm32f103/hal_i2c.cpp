// I2C master, polled: probe, transmit, receive. Flag sequences as the F1's
// I2C needs them: SB is cleared by reading SR1 then writing DR, ADDR by
// reading SR1 then SR2, AF by writing 0 to it; short reads set ACK/POS/STOP
// around the ADDR clear so the last byte gets its NACK in time.
//
// A stuck bus is freed here, not reported: a device stopped mid-byte holds
// SDA low until it is clocked, a misplaced STOP blocks further STARTs until a
// software reset, and the F1's analog filter can lock BUSY (after power-up or
// an ESD event) so that no START is ever made; SWRST alone does not clear
// that. Initialisation, a bus found busy, a START that does not come, a bus
// error and lost arbitration all lead to the recovery below, which costs a
// fraction of a millisecond, so a bus that stays stuck never stalls the caller.
#include "hal_internal.h"

using namespace stm32f1;
using namespace stm32f1::i2c_bits;

namespace {

constexpr uint32_t STANDARD_MODE_MAX_HZ = 100000u;
constexpr uint32_t FAST_MODE_MAX_HZ = 400000u;

// A START or a STOP on a free bus takes about one bit time (10 us at
// 100 kHz); ten of them are the limit before the bus counts as stuck.
constexpr uint32_t BUS_EDGE_WAIT_US = 100u;

// I2C1's pins without remap (a fact of the chip): SCL PB6, SDA PB7.
constexpr uint32_t SCL_PIN = 6u;
constexpr uint32_t SDA_PIN = 7u;
static_assert(SCL_PIN < 8u && SDA_PIN < 8u, "both pins are configured in CRL");
constexpr uint32_t SCL = 1u << SCL_PIN;
constexpr uint32_t SDA = 1u << SDA_PIN;
constexpr uint32_t CRL_PINS = (0xFu << (4u * SCL_PIN)) | (0xFu << (4u * SDA_PIN));
// General-purpose open-drain output, 50 MHz (CNF 01, MODE 11), for both pins.
constexpr uint32_t CRL_GP_OPEN_DRAIN = (0x7u << (4u * SCL_PIN)) | (0x7u << (4u * SDA_PIN));
// A device stopped inside a byte lets SDA go within its 8 bits and the acknowledge.
constexpr uint32_t RECOVERY_PULSES = 9u;
constexpr uint32_t HALF_BIT_US = 5u;  // 100 kHz

enum class Wait { Ok, Nack, Timeout, BusError };

// Core cycles counted on the tick's down-counter: exact whatever the flash
// wait states, and cheap. Needs a look at least once per tick period.
class CycleCount {
public:
    CycleCount() : last_(read(systick().VAL)) {}
    uint32_t elapsed() {
        if ((read(systick().CTRL) & core_bits::SYSTICK_ENABLE) == 0u) {
            total_ += STOPPED_STEP;  // no tick yet: each look counts as a few cycles
            return total_;
        }
        const uint32_t now = read(systick().VAL);
        const uint32_t period = read(systick().LOAD) + 1u;
        total_ += last_ >= now ? last_ - now : last_ + period - now;
        last_ = now;
        return total_;
    }

private:
    static constexpr uint32_t STOPPED_STEP = 16u;
    uint32_t last_;
    uint32_t total_ = 0;
};

uint32_t us_to_cycles(uint32_t us) {
    return us * (hclk_hz() / 1000000u);
}

// Polls `done` for at most `us` microseconds, with a last look at the end.
template <typename Done>
bool wait_us(Done done, uint32_t us) {
    const uint32_t limit = us_to_cycles(us);
    CycleCount clock;
    for (;;) {
        if (done()) return true;
        if (clock.elapsed() > limit) return done();
    }
}

struct Timing {
    uint32_t freq_mhz;
    uint32_t ccr;
    uint32_t trise;
};

// Register values for the requested speed on the current APB1 clock; false
// when that clock cannot make it.
bool timing_for(const I2C_InitTypeDef& init, Timing& t) {
    const uint32_t pclk1 = pclk1_hz();
    const uint32_t freq_mhz = pclk1 / 1000000u;
    const uint32_t speed = init.ClockSpeed;
    if (speed == 0u || speed > FAST_MODE_MAX_HZ) return false;
    if (freq_mhz < 2u || freq_mhz > 36u || (speed > STANDARD_MODE_MAX_HZ && freq_mhz < 4u)) return false;
    t.freq_mhz = freq_mhz;
    if (speed <= STANDARD_MODE_MAX_HZ) {
        t.ccr = pclk1 / (2u * speed);  // SCL high = low = CCR * tPCLK1
        if (t.ccr < 4u) t.ccr = 4u;
        t.trise = freq_mhz + 1u;  // 1000 ns maximum rise time
    } else {
        t.ccr = pclk1 / (3u * speed);  // duty cycle 2: low = 2 * high
        if (t.ccr < 1u) t.ccr = 1u;
        t.ccr |= CCR_FS;
        t.trise = freq_mhz * 300u / 1000u + 1u;  // 300 ns
    }
    return true;
}

// Software reset (it leaves every register at its reset value, BUSY
// included), then the set-up written again and the peripheral on.
void reset_and_program(I2C_TypeDef* i2c, const I2C_InitTypeDef& init, const Timing& t) {
    clear_bits(i2c->CR1, CR1_PE);
    set_bits(i2c->CR1, CR1_SWRST);
    clear_bits(i2c->CR1, CR1_SWRST);
    // Timing registers are written with the peripheral off.
    i2c->CR2 = t.freq_mhz & CR2_FREQ;
    i2c->CCR = t.ccr & ~CCR_DUTY;
    i2c->TRISE = t.trise;
    i2c->CR1 = init.GeneralCallMode | init.NoStretchMode;
    i2c->OAR1 = init.AddressingMode | init.OwnAddress1;
    i2c->OAR2 = init.DualAddressMode | init.OwnAddress2;
    set_bits(i2c->CR1, CR1_PE);
}

// One step of the recovery on the pins: each line in `levels` released
// (high), the other pulled low; the lines in `checked` must then read so.
// The step lasts half a bit time, longer while the levels do not show, up
// to two bit times (a device may stretch SCL; a shorted line never comes up).
bool line_step(uint32_t levels, uint32_t checked) {
    GPIO_TypeDef* const port = GPIOB;
    port->BSRR = levels | ((~levels & (SCL | SDA)) << 16u);
    const uint32_t half_bit = us_to_cycles(HALF_BIT_US);
    CycleCount clock;
    for (;;) {
        const bool ok = (read(port->IDR) & checked) == (levels & checked);
        const uint32_t elapsed = clock.elapsed();
        if ((ok && elapsed >= half_bit) || elapsed > 4u * half_bit) return ok;
    }
}

// The pins as open-drain outputs: SCL clocked until SDA is free (at most
// RECOVERY_PULSES), then SDA falls and rises while SCL is high, a START and
// a STOP that end any device's transfer and unlock the analog filter. Each
// step is read back from the pins, and the first that does not show gives
// up: a line held low for good costs a few bit times, not a time-out. The
// pins' own configuration is put back at the end. True when both lines
// ended high, the bus free.
bool free_lines() {
    GPIO_TypeDef* const port = GPIOB;
    const uint32_t peripheral_config = read(port->CRL) & CRL_PINS;
    port->BSRR = SCL | SDA;
    modify(port->CRL, CRL_PINS, CRL_GP_OPEN_DRAIN);
    bool ok = line_step(SCL | SDA, SCL);
    for (uint32_t n = 0; ok && n < RECOVERY_PULSES && (read(port->IDR) & SDA) == 0u; ++n) {
        ok = line_step(SDA, SCL) && line_step(SCL | SDA, SCL);
    }
    static constexpr uint8_t START_STOP[] = {SCL, 0u, SCL, SCL | SDA};
    for (const uint32_t levels : START_STOP) ok = ok && line_step(levels, SCL | SDA);
    port->BSRR = SCL | SDA;
    modify(port->CRL, CRL_PINS, peripheral_config);
    return ok;
}

// Frees the bus and restarts the peripheral; true when the pins showed the
// bus free before the peripheral was enabled again.
bool recover(I2C_HandleTypeDef* hi2c) {
    I2C_TypeDef* i2c = hi2c->Instance;
    Timing t{};
    if (!timing_for(hi2c->Init, t)) return false;
    clear_bits(i2c->CR1, CR1_PE);
    const bool free = free_lines();
    reset_and_program(i2c, hi2c->Init, t);
    return free;
}

// Waits for an SR1 flag; with `watch_nack` an acknowledge failure ends the
// wait. A bus error or lost arbitration ends it at once.
Wait wait_sr1(I2C_TypeDef* i2c, uint32_t flag, bool watch_nack, uint32_t start, uint32_t timeout) {
    for (;;) {
        const uint32_t sr1 = read(i2c->SR1);
        if ((sr1 & flag) != 0u) return Wait::Ok;
        if ((sr1 & (SR1_BERR | SR1_ARLO)) != 0u) return Wait::BusError;
        if (watch_nack && (sr1 & SR1_AF) != 0u) return Wait::Nack;
        if (expired(start, timeout)) return (read(i2c->SR1) & flag) != 0u ? Wait::Ok : Wait::Timeout;
    }
}

// The START asked for: SB within a few bit times, or the bus is stuck.
// The last SR1 read here is the first half of clearing SB.
Wait wait_start(I2C_TypeDef* i2c) {
    uint32_t sr1 = 0;
    const bool seen = wait_us(
        [i2c, &sr1] {
            sr1 = read(i2c->SR1);
            return (sr1 & (SR1_SB | SR1_BERR | SR1_ARLO)) != 0u;
        },
        BUS_EDGE_WAIT_US);
    if (!seen) return Wait::Timeout;
    return (sr1 & SR1_SB) != 0u ? Wait::Ok : Wait::BusError;
}

// No transfer on the bus and no STOP still pending (CR1 is not written
// while it is).
bool wait_idle(I2C_TypeDef* i2c) {
    return wait_us([i2c] { return (read(i2c->SR2) & SR2_BUSY) == 0u && (read(i2c->CR1) & CR1_STOP) == 0u; },
                   BUS_EDGE_WAIT_US);
}

void clear_addr(I2C_TypeDef* i2c) {
    (void)read(i2c->SR1);
    (void)read(i2c->SR2);
}

// AF is rc_w0: write 0 to it, 1 to every other flag (no effect on them).
void clear_af(I2C_TypeDef* i2c) {
    i2c->SR1 = 0xFFFFu & ~SR1_AF;
}

void stop(I2C_TypeDef* i2c) {
    set_bits(i2c->CR1, CR1_STOP);
}

// Ends a transfer that failed after its START. A NACK leaves a working bus:
// a STOP releases it. Anything else leaves it in an unknown state: recover.
HAL_StatusTypeDef fail(I2C_HandleTypeDef* hi2c, Wait why) {
    if (why == Wait::Nack) {
        stop(hi2c->Instance);
        clear_af(hi2c->Instance);
        return HAL_ERROR;
    }
    (void)recover(hi2c);
    return why == Wait::Timeout ? HAL_TIMEOUT : HAL_ERROR;
}

// Bus free (recovered if need be), peripheral on, POS off: the common
// opening of every transfer.
HAL_StatusTypeDef open(I2C_HandleTypeDef* hi2c) {
    I2C_TypeDef* i2c = hi2c->Instance;
    if (!wait_idle(i2c) && !recover(hi2c)) return HAL_BUSY;
    if ((read(i2c->CR1) & CR1_PE) == 0u) set_bits(i2c->CR1, CR1_PE);
    clear_bits(i2c->CR1, CR1_POS);
    return HAL_OK;
}

// START, then the address byte; returns with ADDR set and not yet cleared.
HAL_StatusTypeDef address(I2C_HandleTypeDef* hi2c, uint8_t address_byte, uint32_t start, uint32_t timeout) {
    I2C_TypeDef* i2c = hi2c->Instance;
    set_bits(i2c->CR1, CR1_START);
    const Wait sb = wait_start(i2c);
    if (sb != Wait::Ok) return fail(hi2c, sb);
    i2c->DR = address_byte;  // after the SR1 read above: clears SB
    const Wait addr = wait_sr1(i2c, SR1_ADDR, true, start, timeout);
    if (addr != Wait::Ok) return fail(hi2c, addr);
    return HAL_OK;
}

// Interrupts masked for the few register accesses that must follow each
// other before the current byte ends on the bus.
// PRIMASK is restored, not cleared, so a caller that had masked stays masked.
uint32_t read_primask() {
    uint32_t value = 0u;
    asm volatile("mrs %0, primask" : "=r"(value));
    return value;
}

struct MaskInterrupts {
    const uint32_t primask = read_primask();
    MaskInterrupts() { asm volatile("cpsid i" ::: "memory"); }
    ~MaskInterrupts() { asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }
    MaskInterrupts(const MaskInterrupts&) = delete;
    MaskInterrupts& operator=(const MaskInterrupts&) = delete;
};

}  // namespace

extern "C" {

// A bus that stays stuck is not a set-up failure: the peripheral is ready
// and every later transfer tries the recovery again.
HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
    if (hi2c == nullptr || hi2c->Instance == nullptr) return HAL_ERROR;
    HAL_I2C_MspInit(hi2c);
    Timing t{};
    if (!timing_for(hi2c->Init, t)) return HAL_ERROR;
    (void)recover(hi2c);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_IsDeviceReady(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint32_t Trials,
                                        uint32_t Timeout) {
    if (hi2c == nullptr) return HAL_ERROR;
    I2C_TypeDef* i2c = hi2c->Instance;
    const HAL_StatusTypeDef opened = open(hi2c);
    if (opened != HAL_OK) return opened;

    const auto write_address = static_cast<uint8_t>(DevAddress & 0xFEu);
    uint32_t trial = 0;
    do {
        const uint32_t start = PLT_GetTick();
        set_bits(i2c->CR1, CR1_START);
        const Wait sb = wait_start(i2c);
        if (sb != Wait::Ok) return fail(hi2c, sb);
        i2c->DR = write_address;

        // Acknowledged (ADDR) or not (AF); a silent time-out counts as no answer.
        constexpr uint32_t answers = SR1_ADDR | SR1_AF | SR1_BERR | SR1_ARLO;
        while ((read(i2c->SR1) & answers) == 0u && !expired(start, Timeout)) {
        }
        // Read again: an answer may have come with the time-out.
        const uint32_t sr1 = read(i2c->SR1);
        if ((sr1 & (SR1_BERR | SR1_ARLO)) != 0u) return fail(hi2c, Wait::BusError);
        stop(i2c);
        if ((sr1 & SR1_ADDR) != 0u) {
            clear_addr(i2c);
            return wait_idle(i2c) || recover(hi2c) ? HAL_OK : HAL_ERROR;
        }
        clear_af(i2c);
        if (!wait_idle(i2c) && !recover(hi2c)) return HAL_ERROR;
    } while (++trial < Trials);
    return HAL_ERROR;
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                          uint32_t Timeout) {
    if (hi2c == nullptr || (pData == nullptr && Size != 0u)) return HAL_ERROR;
    const uint32_t start = PLT_GetTick();
    I2C_TypeDef* i2c = hi2c->Instance;
    HAL_StatusTypeDef status = open(hi2c);
    if (status != HAL_OK) return status;
    status = address(hi2c, static_cast<uint8_t>(DevAddress & 0xFEu), start, Timeout);
    if (status != HAL_OK) return status;
    clear_addr(i2c);

    for (uint16_t i = 0; i < Size; ++i) {
        const Wait txe = wait_sr1(i2c, SR1_TXE, true, start, Timeout);
        if (txe != Wait::Ok) return fail(hi2c, txe);
        i2c->DR = pData[i];
    }
    // Last byte out of the shift register and acknowledged.
    const Wait btf = wait_sr1(i2c, SR1_BTF, true, start, Timeout);
    if (btf != Wait::Ok) return fail(hi2c, btf);
    stop(i2c);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Master_Receive(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                         uint32_t Timeout) {
    if (hi2c == nullptr || pData == nullptr || Size == 0u) return HAL_ERROR;
    const uint32_t start = PLT_GetTick();
    I2C_TypeDef* i2c = hi2c->Instance;
    HAL_StatusTypeDef status = open(hi2c);
    if (status != HAL_OK) return status;
    set_bits(i2c->CR1, CR1_ACK);
    status = address(hi2c, static_cast<uint8_t>(DevAddress | 0x01u), start, Timeout);
    if (status != HAL_OK) return status;

    uint16_t left = Size;
    uint8_t* out = pData;
    auto take = [i2c, &out, &left] {
        *out++ = static_cast<uint8_t>(read(i2c->DR));
        --left;
    };

    if (Size == 1u) {
        // NACK the only byte: ACK off before ADDR is cleared, STOP right after.
        clear_bits(i2c->CR1, CR1_ACK);
        {
            MaskInterrupts masked;
            clear_addr(i2c);
            stop(i2c);
        }
        const Wait rxne = wait_sr1(i2c, SR1_RXNE, false, start, Timeout);
        if (rxne != Wait::Ok) return fail(hi2c, rxne);
        take();
        return HAL_OK;
    }

    if (Size == 2u) {
        // ACK off with POS on: the NACK goes to the second byte.
        modify(i2c->CR1, CR1_ACK, CR1_POS);
        clear_addr(i2c);
        // Both bytes in (DR and shift register), the clock held low.
        const Wait btf = wait_sr1(i2c, SR1_BTF, false, start, Timeout);
        if (btf != Wait::Ok) return fail(hi2c, btf);
        {
            MaskInterrupts masked;
            stop(i2c);
            take();
        }
        take();
        // CR1 is written again only once the STOP is out; if it never goes
        // out, the next transfer's opening deals with the bus.
        if (wait_us([i2c] { return (read(i2c->CR1) & CR1_STOP) == 0u; }, BUS_EDGE_WAIT_US)) {
            clear_bits(i2c->CR1, CR1_POS);
        }
        return HAL_OK;
    }

    clear_addr(i2c);
    while (left > 3u) {
        const Wait rxne = wait_sr1(i2c, SR1_RXNE, false, start, Timeout);
        if (rxne != Wait::Ok) return fail(hi2c, rxne);
        take();
    }
    // Three left: byte N-2 in DR, N-1 in the shift register.
    Wait btf = wait_sr1(i2c, SR1_BTF, false, start, Timeout);
    if (btf != Wait::Ok) return fail(hi2c, btf);
    clear_bits(i2c->CR1, CR1_ACK);  // NACK the last byte
    take();
    // N-1 in DR, N in the shift register.
    btf = wait_sr1(i2c, SR1_BTF, false, start, Timeout);
    if (btf != Wait::Ok) return fail(hi2c, btf);
    {
        MaskInterrupts masked;
        stop(i2c);
        take();
    }
    const Wait rxne = wait_sr1(i2c, SR1_RXNE, false, start, Timeout);
    if (rxne != Wait::Ok) return fail(hi2c, rxne);
    take();
    return HAL_OK;
}

}  // extern "C"
