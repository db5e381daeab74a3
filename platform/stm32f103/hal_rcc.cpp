// Clock tree: oscillators, PLL, bus dividers, flash wait states, peripheral
// clock gates, and the debug-port remap.
#include "hal_internal.h"

using namespace stm32f1;
using namespace stm32f1::rcc_bits;

namespace {

constexpr uint32_t HSE_STARTUP_TIMEOUT_MS = 100u;
constexpr uint32_t HSI_TIMEOUT_MS = 2u;
constexpr uint32_t PLL_TIMEOUT_MS = 2u;
constexpr uint32_t CLOCKSWITCH_TIMEOUT_MS = 5000u;
// Checked against the PLL output only; the caller chooses bus dividers and flash latency that suit
// the resulting clocks.
constexpr uint32_t SYSCLK_MAX_HZ = 72000000u;

// AHB prescaler code (HPRE) to right shift; codes 0..7 do not divide.
constexpr uint8_t AHB_SHIFT[16] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 6, 7, 8, 9};
// APB prescaler code (PPRE1/2) to right shift.
constexpr uint8_t APB_SHIFT[8] = {0, 0, 0, 0, 1, 2, 3, 4};

// Divisor -> HPRE code; 0xFF for a divisor the hardware does not have.
constexpr uint32_t ahb_code(uint32_t divisor) {
    // Several codes mean undivided, so 1 is answered here with code 0 and the search covers only
    // codes that divide. A divisor of 64 matches shift 6 and gives code 12; 32 has no code, as the
    // shifts go from 4 to 6.
    if (divisor == 1u) return 0u;
    for (uint32_t code = 8; code < 16; ++code) {
        if ((1u << AHB_SHIFT[code]) == divisor) return code;
    }
    return 0xFFu;
}
// Same search for the APB fields: a divisor of 8 matches shift 3 and gives code 6.
constexpr uint32_t apb_code(uint32_t divisor) {
    if (divisor == 1u) return 0u;
    for (uint32_t code = 4; code < 8; ++code) {
        if ((1u << APB_SHIFT[code]) == divisor) return code;
    }
    return 0xFFu;
}
static_assert(ahb_code(1) == 0u && ahb_code(2) == 8u && ahb_code(512) == 15u && ahb_code(32) == 0xFFu);
static_assert(apb_code(1) == 0u && apb_code(2) == 4u && apb_code(16) == 7u && apb_code(3) == 0xFFu);

// SWS reports the clock in use, while SW holds only the request, so callers never act on a switch
// that has not happened yet.
uint32_t sysclk_source() {
    return (read(rcc().CFGR) & CFGR_SWS) >> CFGR_SWS_POS;
}

// Tells which oscillator must stay on while the core runs on the PLL.
bool pll_runs_on_hse() {
    return (read(rcc().CFGR) & CFGR_PLLSRC) != 0u;
}

// Waits for `mask` in RCC_CR to read `set`.
HAL_StatusTypeDef wait_cr(uint32_t mask, bool set, uint32_t timeout) {
    const uint32_t start = PLT_GetTick();
    const bool ok = wait_until([mask, set] { return ((read(rcc().CR) & mask) != 0u) == set; }, start, timeout);
    return ok ? HAL_OK : HAL_TIMEOUT;
}

// Stopping the oscillator that feeds the core, directly or through the PLL, is refused before any
// register is touched. States other than on and off are errors.
HAL_StatusTypeDef config_hse(uint32_t state) {
    const uint32_t source = sysclk_source();
    if (source == SW_HSE || (source == SW_PLL && pll_runs_on_hse())) {
        // Running on it: it can only stay on.
        return state == RCC_HSE_ON ? HAL_OK : HAL_ERROR;
    }
    if (state == RCC_HSE_ON) {
        // HSEBYP can be written only while the HSE is off, so it is cleared before HSEON is set.
        clear_bits(rcc().CR, CR_HSEBYP);
        set_bits(rcc().CR, CR_HSEON);
        return wait_cr(CR_HSERDY, true, HSE_STARTUP_TIMEOUT_MS);
    }
    if (state == RCC_HSE_OFF) {
        clear_bits(rcc().CR, CR_HSEON | CR_HSEBYP);
        return wait_cr(CR_HSERDY, false, HSE_STARTUP_TIMEOUT_MS);
    }
    return HAL_ERROR;
}

// The same guard as for the HSE, here also covering a PLL fed from HSI / 2. Any state other than
// RCC_HSI_ON counts as a request to switch off.
HAL_StatusTypeDef config_hsi(uint32_t state) {
    const uint32_t source = sysclk_source();
    if (source == SW_HSI || (source == SW_PLL && !pll_runs_on_hse())) {
        return state == RCC_HSI_ON ? HAL_OK : HAL_ERROR;
    }
    if (state == RCC_HSI_ON) {
        set_bits(rcc().CR, CR_HSION);
        return wait_cr(CR_HSIRDY, true, HSI_TIMEOUT_MS);
    }
    clear_bits(rcc().CR, CR_HSION);
    return wait_cr(CR_HSIRDY, false, HSI_TIMEOUT_MS);
}

// The request is checked in full before the PLL is stopped, so a bad one leaves the clock tree as
// it was. RCC_PLL_NONE means leave the PLL alone.
HAL_StatusTypeDef config_pll(const RCC_OscInitTypeDef& osc) {
    const RCC_PLLInitTypeDef& pll = osc.PLL;
    if (pll.PLLState == RCC_PLL_NONE) return HAL_OK;
    if (pll.PLLState != RCC_PLL_ON && pll.PLLState != RCC_PLL_OFF) return HAL_ERROR;
    if (pll.PLLState == RCC_PLL_ON) {
        if (pll.PLLMUL < 2u || pll.PLLMUL > 16u) return HAL_ERROR;
        if (pll.PLLSource != RCC_PLLSOURCE_HSE && pll.PLLSource != RCC_PLLSOURCE_HSI_DIV2) return HAL_ERROR;
    }

    const bool from_hse = pll.PLLSource == RCC_PLLSOURCE_HSE;
    const bool hse_half = osc.HSEPredivValue == RCC_HSE_PREDIV_DIV2;
    // The field holds the multiplier minus 2: x9 is code 7. For RCC_PLL_OFF the multiplier is
    // unchecked and this may wrap, but the value is then never used. PLLXTPRE stays 0 with the HSI
    // as source.
    const uint32_t wanted_cfgr = (from_hse ? CFGR_PLLSRC : 0u) | (from_hse && hse_half ? CFGR_PLLXTPRE : 0u) |
                                 (((pll.PLLMUL - 2u) << CFGR_PLLMUL_POS) & CFGR_PLLMUL);
    const uint32_t pll_fields = CFGR_PLLSRC | CFGR_PLLXTPRE | CFGR_PLLMUL;
    // The HSI always enters halved, so its highest output is 4 MHz * 16 = 64 MHz.
    const uint32_t input_hz = from_hse ? (hse_half ? HSE_VALUE / 2u : HSE_VALUE) : HSI_VALUE / 2u;
    if (pll.PLLState == RCC_PLL_ON && input_hz * pll.PLLMUL > SYSCLK_MAX_HZ) return HAL_ERROR;

    if (sysclk_source() == SW_PLL) {
        // The core runs on the PLL: it can be neither stopped nor changed.
        if (pll.PLLState == RCC_PLL_OFF) return HAL_ERROR;
        // Asking again for the settings already running succeeds, so a repeated set-up does no
        // harm.
        return (read(rcc().CFGR) & pll_fields) == wanted_cfgr ? HAL_OK : HAL_ERROR;
    }

    // The source and multiplier fields can be written only while the PLL is off, hence the stop
    // and the wait for PLLRDY to drop before CFGR changes.
    clear_bits(rcc().CR, CR_PLLON);
    if (wait_cr(CR_PLLRDY, false, PLL_TIMEOUT_MS) != HAL_OK) return HAL_TIMEOUT;
    if (pll.PLLState == RCC_PLL_OFF) return HAL_OK;

    modify(rcc().CFGR, pll_fields, wanted_cfgr);
    set_bits(rcc().CR, CR_PLLON);
    return wait_cr(CR_PLLRDY, true, PLL_TIMEOUT_MS);
}

// The read-back proves the new wait states are in force before the caller goes on to raise the
// clock.
HAL_StatusTypeDef set_flash_latency(uint32_t latency) {
    modify(flash().ACR, flash_bits::ACR_LATENCY, latency);
    return (read(flash().ACR) & flash_bits::ACR_LATENCY) == latency ? HAL_OK : HAL_ERROR;
}

// An unknown source counts as not ready.
bool source_ready(uint32_t source) {
    const uint32_t cr = read(rcc().CR);
    switch (source) {
        case RCC_SYSCLKSOURCE_HSI:
            return (cr & CR_HSIRDY) != 0u;
        case RCC_SYSCLKSOURCE_HSE:
            return (cr & CR_HSERDY) != 0u;
        case RCC_SYSCLKSOURCE_PLLCLK:
            return (cr & CR_PLLRDY) != 0u;
        default:
            return false;
    }
}

}  // namespace

// ---- clock-tree read-back ---------------------------------------------------------------

uint32_t stm32f1::sysclk_hz() {
    // One read serves both source and PLL fields, so they belong to the same moment.
    const uint32_t cfgr = read(rcc().CFGR);
    switch ((cfgr & CFGR_SWS) >> CFGR_SWS_POS) {
        case SW_HSE:
            return HSE_VALUE;
        case SW_PLL: {
            // Code 7 gives 9; code 15 would give 17 and is held at 16.
            uint32_t multiplier = ((cfgr & CFGR_PLLMUL) >> CFGR_PLLMUL_POS) + 2u;
            if (multiplier > 16u) multiplier = 16u;  // code 1111 is x16 too
            uint32_t input = HSI_VALUE / 2u;
            if ((cfgr & CFGR_PLLSRC) != 0u) input = (cfgr & CFGR_PLLXTPRE) != 0u ? HSE_VALUE / 2u : HSE_VALUE;
            return input * multiplier;
        }
        default:
            return HSI_VALUE;
    }
}

// A shift does the division, as every divisor is a power of two: 64 MHz with HPRE code 8 gives 32
// MHz.
uint32_t stm32f1::hclk_hz() {
    return sysclk_hz() >> AHB_SHIFT[(read(rcc().CFGR) & CFGR_HPRE) >> CFGR_HPRE_POS];
}

// Starts from HCLK, so the AHB and APB dividers add up: 64 MHz with HPRE code 8 and PPRE1 code 4
// gives 16 MHz.
uint32_t stm32f1::pclk1_hz() {
    return hclk_hz() >> APB_SHIFT[(read(rcc().CFGR) & CFGR_PPRE1) >> CFGR_PPRE1_POS];
}

uint32_t stm32f1::pclk2_hz() {
    return hclk_hz() >> APB_SHIFT[(read(rcc().CFGR) & CFGR_PPRE2) >> CFGR_PPRE2_POS];
}

extern "C" {

// Oscillators come before the PLL, so one that is to feed it is already running. The first failure
// ends the call, with earlier steps kept. The PLL step runs whatever OscillatorType says.
HAL_StatusTypeDef HAL_RCC_OscConfig(RCC_OscInitTypeDef* RCC_OscInitStruct) {
    if (RCC_OscInitStruct == nullptr) return HAL_ERROR;
    const RCC_OscInitTypeDef& osc = *RCC_OscInitStruct;
    if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSE) != 0u) {
        const HAL_StatusTypeDef status = config_hse(osc.HSEState);
        if (status != HAL_OK) return status;
    }
    if ((osc.OscillatorType & RCC_OSCILLATORTYPE_HSI) != 0u) {
        const HAL_StatusTypeDef status = config_hsi(osc.HSIState);
        if (status != HAL_OK) return status;
    }
    return config_pll(osc);
}

// Arguments are checked before the first register write. The order then keeps flash and buses
// within their limits on the way up and down: wait states up, dividers, source, wait states down,
// final APB dividers.
HAL_StatusTypeDef HAL_RCC_ClockConfig(RCC_ClkInitTypeDef* RCC_ClkInitStruct, uint32_t FLatency) {
    if (RCC_ClkInitStruct == nullptr || FLatency > FLASH_LATENCY_2) return HAL_ERROR;
    const RCC_ClkInitTypeDef& clk = *RCC_ClkInitStruct;
    const uint32_t type = clk.ClockType;
    const uint32_t hpre = ahb_code(clk.AHBCLKDivider);
    const uint32_t ppre1 = apb_code(clk.APB1CLKDivider);
    const uint32_t ppre2 = apb_code(clk.APB2CLKDivider);
    // A code of 0xFF matters only for a clock that ClockType selects; the other dividers may hold
    // anything.
    if ((type & RCC_CLOCKTYPE_HCLK) != 0u && hpre == 0xFFu) return HAL_ERROR;
    if ((type & RCC_CLOCKTYPE_PCLK1) != 0u && ppre1 == 0xFFu) return HAL_ERROR;
    if ((type & RCC_CLOCKTYPE_PCLK2) != 0u && ppre2 == 0xFFu) return HAL_ERROR;
    if ((type & RCC_CLOCKTYPE_SYSCLK) != 0u && clk.SYSCLKSource > RCC_SYSCLKSOURCE_PLLCLK) return HAL_ERROR;

    // More wait states before the clock goes up.
    if (FLatency > (read(flash().ACR) & flash_bits::ACR_LATENCY)) {
        if (set_flash_latency(FLatency) != HAL_OK) return HAL_ERROR;
    }

    if ((type & RCC_CLOCKTYPE_HCLK) != 0u) {
        // APB buses at their slowest while HCLK changes, so neither runs too fast.
        if ((type & RCC_CLOCKTYPE_PCLK1) != 0u) modify(rcc().CFGR, CFGR_PPRE1, 7u << CFGR_PPRE1_POS);
        // Code 7 divides by 16, so even a 64 MHz HCLK leaves the bus at 4 MHz until its final
        // divider is written below.
        if ((type & RCC_CLOCKTYPE_PCLK2) != 0u) modify(rcc().CFGR, CFGR_PPRE2, 7u << CFGR_PPRE2_POS);
        // Set before the source switch, so a faster source meets its divider already in place.
        modify(rcc().CFGR, CFGR_HPRE, hpre << CFGR_HPRE_POS);
    }

    if ((type & RCC_CLOCKTYPE_SYSCLK) != 0u) {
        const uint32_t source = clk.SYSCLKSource;
        // The hardware would hold back a switch to a source that is not ready, so this fails at
        // once instead of waiting out the five-second limit.
        if (!source_ready(source)) return HAL_ERROR;
        modify(rcc().CFGR, CFGR_SW, source << CFGR_SW_POS);
        const uint32_t start = PLT_GetTick();
        // Waits for the real switch, because lowering the wait states below is sound only once the
        // old clock is gone.
        if (!wait_until([source] { return sysclk_source() == source; }, start, CLOCKSWITCH_TIMEOUT_MS)) {
            return HAL_TIMEOUT;
        }
    }

    // Fewer wait states only once the clock has come down.
    if (FLatency < (read(flash().ACR) & flash_bits::ACR_LATENCY)) {
        if (set_flash_latency(FLatency) != HAL_OK) return HAL_ERROR;
    }

    // Final APB dividers, written once HCLK has settled; this is also the only APB write when HCLK
    // is not selected.
    if ((type & RCC_CLOCKTYPE_PCLK1) != 0u) modify(rcc().CFGR, CFGR_PPRE1, ppre1 << CFGR_PPRE1_POS);
    if ((type & RCC_CLOCKTYPE_PCLK2) != 0u) modify(rcc().CFGR, CFGR_PPRE2, ppre2 << CFGR_PPRE2_POS);

    // The tick counted core cycles of the old clock.
    retime_tick();
    return HAL_OK;
}

// Only the ADC divider can be set; any other selection bit is refused before a write, and an empty
// selection succeeds without one.
HAL_StatusTypeDef HAL_RCCEx_PeriphCLKConfig(RCC_PeriphCLKInitTypeDef* PeriphClkInit) {
    if (PeriphClkInit == nullptr) return HAL_ERROR;
    if ((PeriphClkInit->PeriphClockSelection & ~RCC_PERIPHCLK_ADC) != 0u) return HAL_ERROR;
    if ((PeriphClkInit->PeriphClockSelection & RCC_PERIPHCLK_ADC) != 0u) {
        const uint32_t divisor = PeriphClkInit->AdcClockSelection;
        if (divisor < 2u || divisor > 8u || divisor % 2u != 0u) return HAL_ERROR;
        // Divisors 2, 4, 6 and 8 become codes 0 to 3: 6 / 2 - 1 = 2.
        modify(rcc().CFGR, CFGR_ADCPRE, (divisor / 2u - 1u) << CFGR_ADCPRE_POS);
    }
    return HAL_OK;
}

// Gates are only opened here, so repeated calls are harmless. The register follows the bus the
// peripheral sits on.
void PLT_RCC_EnableClock(RCC_PeriphClock clock) {
    volatile uint32_t* reg = nullptr;
    uint32_t bit = 0;
    switch (clock) {
        case RCC_CLK_AFIO:
            reg = &rcc().APB2ENR, bit = APB2ENR_AFIOEN;
            break;
        case RCC_CLK_PWR:
            reg = &rcc().APB1ENR, bit = APB1ENR_PWREN;
            break;
        case RCC_CLK_GPIOA:
            reg = &rcc().APB2ENR, bit = APB2ENR_IOPAEN;
            break;
        case RCC_CLK_GPIOB:
            reg = &rcc().APB2ENR, bit = APB2ENR_IOPBEN;
            break;
        case RCC_CLK_GPIOC:
            reg = &rcc().APB2ENR, bit = APB2ENR_IOPCEN;
            break;
        case RCC_CLK_GPIOD:
            reg = &rcc().APB2ENR, bit = APB2ENR_IOPDEN;
            break;
        case RCC_CLK_DMA1:
            reg = &rcc().AHBENR, bit = AHBENR_DMA1EN;
            break;
        case RCC_CLK_ADC1:
            reg = &rcc().APB2ENR, bit = APB2ENR_ADC1EN;
            break;
        case RCC_CLK_I2C1:
            reg = &rcc().APB1ENR, bit = APB1ENR_I2C1EN;
            break;
        case RCC_CLK_SPI1:
            reg = &rcc().APB2ENR, bit = APB2ENR_SPI1EN;
            break;
    }
    // A value outside the enum matches no case and changes nothing.
    if (reg == nullptr) return;
    set_bits(*reg, bit);
    // Read back: the clock reaches the peripheral a couple of bus cycles later.
    (void)read(*reg);
}

// Gives the JTAG-only pins back to GPIO and keeps SWD for the debugger. The AFIO clock must be on
// first, or the write is lost.
void PLT_AFIO_Remap_SWJ_NoJTAG(void) {
    // SWJ_CFG reads back undefined: clear the field in the written value.
    modify(afio().MAPR, afio_bits::MAPR_SWJ_CFG, afio_bits::SWJ_CFG_JTAG_OFF_SW_ON);
}

}  // extern "C"
