// I2C master, polled: probe, transmit, receive. Flag sequences as the F1's
// I2C needs them: SB is cleared by reading SR1 then writing DR, ADDR by
// reading SR1 then SR2, AF by writing 0 to it; short reads set ACK/POS/STOP
// around the ADDR clear so the last byte gets its NACK in time.
#include "hal_internal.h"

using namespace stm32f1;
using namespace stm32f1::i2c_bits;

namespace {

constexpr uint32_t BUSY_TIMEOUT_MS = 25u;
constexpr uint32_t STANDARD_MODE_MAX_HZ = 100000u;
constexpr uint32_t FAST_MODE_MAX_HZ = 400000u;

enum class Wait { Ok, Nack, Timeout };

// Waits for an SR1 flag; with `watch_nack` an acknowledge failure ends the wait.
Wait wait_sr1(I2C_TypeDef* i2c, uint32_t flag, bool watch_nack, uint32_t start, uint32_t timeout) {
    for (;;) {
        const uint32_t sr1 = read(i2c->SR1);
        if ((sr1 & flag) != 0u) return Wait::Ok;
        if (watch_nack && (sr1 & SR1_AF) != 0u) return Wait::Nack;
        if (expired(start, timeout)) return (read(i2c->SR1) & flag) != 0u ? Wait::Ok : Wait::Timeout;
    }
}

bool wait_bus_free(I2C_TypeDef* i2c) {
    const uint32_t start = HAL_GetTick();
    return wait_until([i2c] { return (read(i2c->SR2) & SR2_BUSY) == 0u; }, start, BUSY_TIMEOUT_MS);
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

// Ends a transfer that failed after its START: a STOP releases the bus.
HAL_StatusTypeDef fail(I2C_TypeDef* i2c, Wait why) {
    stop(i2c);
    if (why == Wait::Nack) {
        clear_af(i2c);
        return HAL_ERROR;
    }
    return HAL_TIMEOUT;
}

// Bus free, peripheral on, POS off: the common opening of every transfer.
HAL_StatusTypeDef open(I2C_TypeDef* i2c) {
    if (!wait_bus_free(i2c)) return HAL_BUSY;
    if ((read(i2c->CR1) & CR1_PE) == 0u) set_bits(i2c->CR1, CR1_PE);
    clear_bits(i2c->CR1, CR1_POS);
    return HAL_OK;
}

// START, then the address byte; returns with ADDR set and not yet cleared.
HAL_StatusTypeDef address(I2C_TypeDef* i2c, uint8_t address_byte, uint32_t start, uint32_t timeout) {
    set_bits(i2c->CR1, CR1_START);
    const Wait sb = wait_sr1(i2c, SR1_SB, false, start, timeout);
    if (sb != Wait::Ok) return fail(i2c, sb);
    i2c->DR = address_byte;  // after the SR1 read above: clears SB
    const Wait addr = wait_sr1(i2c, SR1_ADDR, true, start, timeout);
    if (addr != Wait::Ok) return fail(i2c, addr);
    return HAL_OK;
}

// Interrupts masked for the few register accesses that must follow each
// other before the current byte ends on the bus.
// PRIMASK is restored, not cleared, so a caller that had masked stays masked.
struct MaskInterrupts {
    uint32_t primask;
    MaskInterrupts() {
        asm volatile("mrs %0, primask" : "=r"(primask));
        asm volatile("cpsid i" ::: "memory");
    }
    ~MaskInterrupts() { asm volatile("msr primask, %0" ::"r"(primask) : "memory"); }
    MaskInterrupts(const MaskInterrupts&) = delete;
    MaskInterrupts& operator=(const MaskInterrupts&) = delete;
};

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_I2C_Init(I2C_HandleTypeDef* hi2c) {
    if (hi2c == nullptr || hi2c->Instance == nullptr) return HAL_ERROR;
    HAL_I2C_MspInit(hi2c);
    I2C_TypeDef* i2c = hi2c->Instance;
    const I2C_InitTypeDef& init = hi2c->Init;

    const uint32_t pclk1 = pclk1_hz();
    const uint32_t freq_mhz = pclk1 / 1000000u;
    const uint32_t speed = init.ClockSpeed;
    if (speed == 0u || speed > FAST_MODE_MAX_HZ) return HAL_ERROR;
    if (freq_mhz < 2u || freq_mhz > 36u || (speed > STANDARD_MODE_MAX_HZ && freq_mhz < 4u)) return HAL_ERROR;

    // Software reset: leaves every register at its reset value.
    clear_bits(i2c->CR1, CR1_PE);
    set_bits(i2c->CR1, CR1_SWRST);
    clear_bits(i2c->CR1, CR1_SWRST);

    // Timing registers are written with the peripheral off.
    i2c->CR2 = freq_mhz & CR2_FREQ;
    uint32_t ccr = 0;
    uint32_t trise = 0;
    if (speed <= STANDARD_MODE_MAX_HZ) {
        ccr = pclk1 / (2u * speed);  // SCL high = low = CCR * tPCLK1
        if (ccr < 4u) ccr = 4u;
        trise = freq_mhz + 1u;  // 1000 ns maximum rise time
    } else {
        ccr = pclk1 / (3u * speed);  // duty cycle 2: low = 2 * high
        if (ccr < 1u) ccr = 1u;
        ccr |= CCR_FS;
        trise = freq_mhz * 300u / 1000u + 1u;  // 300 ns
    }
    i2c->CCR = ccr & ~CCR_DUTY;
    i2c->TRISE = trise;
    i2c->CR1 = init.GeneralCallMode | init.NoStretchMode;
    i2c->OAR1 = init.AddressingMode | init.OwnAddress1;
    i2c->OAR2 = init.DualAddressMode | init.OwnAddress2;
    set_bits(i2c->CR1, CR1_PE);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_IsDeviceReady(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint32_t Trials,
                                        uint32_t Timeout) {
    if (hi2c == nullptr) return HAL_ERROR;
    I2C_TypeDef* i2c = hi2c->Instance;
    const HAL_StatusTypeDef opened = open(i2c);
    if (opened != HAL_OK) return opened;

    const auto write_address = static_cast<uint8_t>(DevAddress & 0xFEu);
    uint32_t trial = 0;
    do {
        const uint32_t start = HAL_GetTick();
        set_bits(i2c->CR1, CR1_START);
        const Wait sb = wait_sr1(i2c, SR1_SB, false, start, Timeout);
        if (sb != Wait::Ok) return fail(i2c, sb);
        i2c->DR = write_address;

        // Acknowledged (ADDR) or not (AF); a silent time-out counts as no answer.
        uint32_t sr1 = 0;
        while (((sr1 = read(i2c->SR1)) & (SR1_ADDR | SR1_AF)) == 0u && !expired(start, Timeout)) {
        }
        sr1 = read(i2c->SR1);
        stop(i2c);
        if ((sr1 & SR1_ADDR) != 0u) {
            clear_addr(i2c);
            return wait_bus_free(i2c) ? HAL_OK : HAL_ERROR;
        }
        clear_af(i2c);
        if (!wait_bus_free(i2c)) return HAL_ERROR;
    } while (++trial < Trials);
    return HAL_ERROR;
}

HAL_StatusTypeDef HAL_I2C_Master_Transmit(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                          uint32_t Timeout) {
    if (hi2c == nullptr || (pData == nullptr && Size != 0u)) return HAL_ERROR;
    const uint32_t start = HAL_GetTick();
    I2C_TypeDef* i2c = hi2c->Instance;
    HAL_StatusTypeDef status = open(i2c);
    if (status != HAL_OK) return status;
    status = address(i2c, static_cast<uint8_t>(DevAddress & 0xFEu), start, Timeout);
    if (status != HAL_OK) return status;
    clear_addr(i2c);

    for (uint16_t i = 0; i < Size; ++i) {
        const Wait txe = wait_sr1(i2c, SR1_TXE, true, start, Timeout);
        if (txe != Wait::Ok) return fail(i2c, txe);
        i2c->DR = pData[i];
    }
    // Last byte out of the shift register and acknowledged.
    const Wait btf = wait_sr1(i2c, SR1_BTF, true, start, Timeout);
    if (btf != Wait::Ok) return fail(i2c, btf);
    stop(i2c);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_I2C_Master_Receive(I2C_HandleTypeDef* hi2c, uint16_t DevAddress, uint8_t* pData, uint16_t Size,
                                         uint32_t Timeout) {
    if (hi2c == nullptr || pData == nullptr || Size == 0u) return HAL_ERROR;
    const uint32_t start = HAL_GetTick();
    I2C_TypeDef* i2c = hi2c->Instance;
    HAL_StatusTypeDef status = open(i2c);
    if (status != HAL_OK) return status;
    set_bits(i2c->CR1, CR1_ACK);
    status = address(i2c, static_cast<uint8_t>(DevAddress | 0x01u), start, Timeout);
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
        if (rxne != Wait::Ok) return HAL_TIMEOUT;  // STOP is already set
        take();
        return HAL_OK;
    }

    if (Size == 2u) {
        // ACK off with POS on: the NACK goes to the second byte.
        modify(i2c->CR1, CR1_ACK, CR1_POS);
        clear_addr(i2c);
        // Both bytes in (DR and shift register), the clock held low.
        const Wait btf = wait_sr1(i2c, SR1_BTF, false, start, Timeout);
        if (btf != Wait::Ok) return fail(i2c, btf);
        {
            MaskInterrupts masked;
            stop(i2c);
            take();
        }
        take();
        clear_bits(i2c->CR1, CR1_POS);
        return HAL_OK;
    }

    clear_addr(i2c);
    while (left > 3u) {
        const Wait rxne = wait_sr1(i2c, SR1_RXNE, false, start, Timeout);
        if (rxne != Wait::Ok) return fail(i2c, rxne);
        take();
    }
    // Three left: byte N-2 in DR, N-1 in the shift register.
    Wait btf = wait_sr1(i2c, SR1_BTF, false, start, Timeout);
    if (btf != Wait::Ok) return fail(i2c, btf);
    clear_bits(i2c->CR1, CR1_ACK);  // NACK the last byte
    take();
    // N-1 in DR, N in the shift register.
    btf = wait_sr1(i2c, SR1_BTF, false, start, Timeout);
    if (btf != Wait::Ok) return fail(i2c, btf);
    {
        MaskInterrupts masked;
        stop(i2c);
        take();
    }
    const Wait rxne = wait_sr1(i2c, SR1_RXNE, false, start, Timeout);
    if (rxne != Wait::Ok) return HAL_TIMEOUT;
    take();
    return HAL_OK;
}

}  // extern "C"
