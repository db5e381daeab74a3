// ADC1 regular group with DMA1 transfers, calibration, and the DMA dispatch.
#include "hal_internal.h"

using namespace stm32f1;
using namespace stm32f1::adc_bits;

namespace {

constexpr uint32_t CALIBRATION_TIMEOUT_MS = 10u;
constexpr uint32_t ADC_STABILISATION_US = 1u;  // tSTAB
constexpr uint32_t ADC_CLOCKS_BEFORE_CALIBRATION = 2u;
// Bounds that hold at any clock setting: the core at most 72 MHz, APB2 at
// most HCLK / 16, the ADC prescaler at most / 8.
constexpr uint32_t MAX_CORE_MHZ = 72u;
constexpr uint32_t MAX_CORE_CYCLES_PER_ADC_CLOCK = 16u * 8u;
constexpr uint32_t DMA_CHANNEL_INIT_BITS = dma_bits::CCR_DIR | dma_bits::CCR_CIRC | dma_bits::CCR_PINC |
                                           dma_bits::CCR_MINC | dma_bits::CCR_PSIZE | dma_bits::CCR_MSIZE |
                                           dma_bits::CCR_PL | dma_bits::CCR_MEM2MEM;

// 0-based channel number of a DMA1 channel block, for its ISR/IFCR flags.
uint32_t dma_channel_index(const DMA_Channel_TypeDef* channel) {
    return static_cast<uint32_t>(channel - &dma1().channel[0]);
}

uint32_t dma_flags(const DMA_Channel_TypeDef* channel, uint32_t flags) {
    return flags << (4u * dma_channel_index(channel));
}

// Powers the ADC up (ADON from 0 to 1) and waits out its stabilisation time.
// Writing ADON = 1 when it already is 1 would start a conversion, so only
// write it when the converter is off.
void adc_power_up(ADC_TypeDef* adc) {
    if ((read(adc->CR2) & CR2_ADON) != 0u) return;
    set_bits(adc->CR2, CR2_ADON);
    spin_us(ADC_STABILISATION_US);
}

// Waits for a self-clearing CR2 bit to drop.
bool wait_cr2_clear(ADC_TypeDef* adc, uint32_t bit) {
    const uint32_t start = PLT_GetTick();
    return wait_until([adc, bit] { return (read(adc->CR2) & bit) == 0u; }, start, CALIBRATION_TIMEOUT_MS);
}

}  // namespace

extern "C" {

// ---- DMA --------------------------------------------------------------------------

HAL_StatusTypeDef HAL_DMA_Init(DMA_HandleTypeDef* hdma) {
    if (hdma == nullptr || hdma->Instance == nullptr) return HAL_ERROR;
    const DMA_InitTypeDef& init = hdma->Init;
    const uint32_t ccr = init.Direction | init.PeriphInc | init.MemInc | init.PeriphDataAlignment |
                         init.MemDataAlignment | init.Mode | init.Priority;
    if ((ccr & ~DMA_CHANNEL_INIT_BITS) != 0u) return HAL_ERROR;
    // Channel off and its interrupts off until a transfer is started.
    hdma->Instance->CCR = ccr;
    dma1().IFCR = dma_flags(hdma->Instance, dma_bits::FLAGS_ALL);
    return HAL_OK;
}

void HAL_DMA_IRQHandler(DMA_HandleTypeDef* hdma) {
    DMA_Channel_TypeDef* channel = hdma->Instance;
    const uint32_t isr = read(dma1().ISR);
    const uint32_t ccr = read(channel->CCR);
    if ((isr & dma_flags(channel, dma_bits::FLAG_TCIF)) != 0u && (ccr & dma_bits::CCR_TCIE) != 0u) {
        dma1().IFCR = dma_flags(channel, dma_bits::FLAGS_ALL);
        // One-shot transfer done: the channel stays off until the next start.
        if ((ccr & dma_bits::CCR_CIRC) == 0u) clear_bits(channel->CCR, dma_bits::CCR_EN);
        HAL_ADC_ConvCpltCallback(static_cast<ADC_HandleTypeDef*>(hdma->Parent));
    } else if ((isr & dma_flags(channel, dma_bits::FLAG_HTIF)) != 0u && (ccr & dma_bits::CCR_HTIE) != 0u) {
        // Half transfer: the callback is the empty default; the flag must go,
        // or the interrupt comes back at once for ever.
        dma1().IFCR = dma_flags(channel, dma_bits::FLAG_HTIF);
    } else if ((isr & dma_flags(channel, dma_bits::FLAG_TEIF)) != 0u && (ccr & dma_bits::CCR_TEIE) != 0u) {
        // Transfer error (the hardware has already disabled the channel).
        dma1().IFCR = dma_flags(channel, dma_bits::FLAGS_ALL);
        clear_bits(channel->CCR, dma_bits::CCR_EN | dma_bits::CCR_TEIE | dma_bits::CCR_TCIE);
    }
}

// ---- ADC --------------------------------------------------------------------------

HAL_StatusTypeDef HAL_ADC_Init(ADC_HandleTypeDef* hadc) {
    if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
    HAL_ADC_MspInit(hadc);

    const ADC_InitTypeDef& init = hadc->Init;
    const bool scan = init.ScanConvMode != ADC_SCAN_DISABLE;
    if (init.NbrOfConversion < 1u || init.NbrOfConversion > 16u) return HAL_ERROR;
    if ((init.ExternalTrigConv & ~CR2_EXTSEL) != 0u) return HAL_ERROR;
    ADC_TypeDef* adc = hadc->Instance;

    uint32_t cr1 = scan ? CR1_SCAN : 0u;
    if (init.DiscontinuousConvMode != 0u && scan && init.ContinuousConvMode == 0u) {
        if (init.NbrOfDiscConversion < 1u || init.NbrOfDiscConversion > 8u) return HAL_ERROR;
        cr1 |= CR1_DISCEN | ((init.NbrOfDiscConversion - 1u) << CR1_DISCNUM_POS);
    }
    // Converter off (ADON = 0) while it is set up; right alignment is ALIGN = 0.
    uint32_t cr2 = init.ExternalTrigConv | CR2_EXTTRIG;
    if (init.DataAlign != ADC_DATAALIGN_RIGHT) cr2 |= CR2_ALIGN;
    if (init.ContinuousConvMode != 0u) cr2 |= CR2_CONT;
    adc->CR2 = cr2;
    adc->CR1 = cr1;
    modify(adc->SQR1, SQR1_L, (scan ? init.NbrOfConversion - 1u : 0u) << SQR1_L_POS);

    adc_power_up(adc);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_ConfigChannel(ADC_HandleTypeDef* hadc, ADC_ChannelConfTypeDef* sConfig) {
    if (hadc == nullptr || sConfig == nullptr) return HAL_ERROR;
    const uint32_t channel = sConfig->Channel;
    const uint32_t rank = sConfig->Rank;
    if (channel > 17u || rank < 1u || rank > 16u || sConfig->SamplingTime > 7u) return HAL_ERROR;
    ADC_TypeDef* adc = hadc->Instance;

    // Scan position: ranks 1..6 in SQR3, 7..12 in SQR2, 13..16 in SQR1; 5 bits each.
    volatile uint32_t& sqr = rank <= 6u ? adc->SQR3 : rank <= 12u ? adc->SQR2 : adc->SQR1;
    const uint32_t sq_shift = 5u * ((rank - 1u) % 6u);
    modify(sqr, 0x1Fu << sq_shift, channel << sq_shift);

    // Sample time: channels 0..9 in SMPR2, 10..17 in SMPR1; 3 bits each.
    volatile uint32_t& smpr = channel <= 9u ? adc->SMPR2 : adc->SMPR1;
    const uint32_t smp_shift = 3u * (channel % 10u);
    modify(smpr, 7u << smp_shift, sConfig->SamplingTime << smp_shift);

    // Temperature sensor and VREFINT need their switch on.
    if (channel >= 16u && (read(adc->CR2) & CR2_TSVREFE) == 0u) set_bits(adc->CR2, CR2_TSVREFE);
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADCEx_Calibration_Start(ADC_HandleTypeDef* hadc) {
    if (hadc == nullptr || hadc->Instance == nullptr) return HAL_ERROR;
    ADC_TypeDef* adc = hadc->Instance;
    adc_power_up(adc);
    // Its own stabilisation time, whenever the converter was switched on
    // (parts differ in how long the set-up before this call takes), and two
    // ADC clock cycles on.
    spin_cycles(ADC_STABILISATION_US * MAX_CORE_MHZ + ADC_CLOCKS_BEFORE_CALIBRATION * MAX_CORE_CYCLES_PER_ADC_CLOCK);

    set_bits(adc->CR2, CR2_RSTCAL);
    if (!wait_cr2_clear(adc, CR2_RSTCAL)) return HAL_ERROR;
    set_bits(adc->CR2, CR2_CAL);
    if (!wait_cr2_clear(adc, CR2_CAL)) return HAL_ERROR;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_ADC_Start_DMA(ADC_HandleTypeDef* hadc, uint32_t* pData, uint32_t Length) {
    if (hadc == nullptr || hadc->DMA_Handle == nullptr || pData == nullptr || Length == 0u || Length > 0xFFFFu) {
        return HAL_ERROR;
    }
    ADC_TypeDef* adc = hadc->Instance;
    DMA_Channel_TypeDef* channel = hadc->DMA_Handle->Instance;
    adc_power_up(adc);

    // DMA channel: counter and addresses may only be written while it is off.
    clear_bits(channel->CCR, dma_bits::CCR_EN);
    dma1().IFCR = dma_flags(channel, dma_bits::FLAGS_ALL);
    channel->CNDTR = Length;
    channel->CPAR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&adc->DR));
    channel->CMAR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pData));
    set_bits(channel->CCR, dma_bits::CCR_TCIE);
    set_bits(channel->CCR, dma_bits::CCR_EN);

    // DMA requests from the ADC. Only written when it changes: a CR2 store that
    // changes nothing but rewrites ADON = 1 would start a conversion.
    if ((read(adc->CR2) & CR2_DMA) == 0u) set_bits(adc->CR2, CR2_DMA);
    // One scan of the regular group (EXTSEL = SWSTART, EXTTRIG set at init).
    set_bits(adc->CR2, CR2_SWSTART);
    return HAL_OK;
}

}  // extern "C"
