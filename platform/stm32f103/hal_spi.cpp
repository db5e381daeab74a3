// SPI master, polled transmit.
#include "hal_internal.h"

using namespace stm32f1;
using namespace stm32f1::spi_bits;

namespace {

constexpr uint32_t SPI_NSS_SSM = 0x0200u;  // SSM bit within the NSS setting

bool wait_sr(SPI_TypeDef* spi, uint32_t mask, bool set, uint32_t start, uint32_t timeout) {
    return wait_until([spi, mask, set] { return ((read(spi->SR) & mask) != 0u) == set; }, start, timeout);
}

// Full duplex: the bytes clocked in meanwhile set RXNE or OVR; DR then SR
// clears them. Then the handle is free again.
inline void finish(SPI_HandleTypeDef* hspi) {
    (void)read(hspi->Instance->DR);
    (void)read(hspi->Instance->SR);
    hspi->State = HAL_SPI_STATE_READY;
}

// A transfer under a time limit (measured from the call), or one that has to
// enable the peripheral first.
[[gnu::noinline]] HAL_StatusTypeDef transmit_other(SPI_HandleTypeDef* hspi, const uint8_t* data, uint16_t size,
                                                   uint32_t timeout) {
    hspi->State = HAL_SPI_STATE_BUSY_TX;
    SPI_TypeDef* const spi = hspi->Instance;
    const uint32_t start = PLT_GetTick();
    HAL_StatusTypeDef status = HAL_OK;
    if ((read(spi->CR1) & CR1_SPE) == 0u) set_bits(spi->CR1, CR1_SPE);
    for (uint16_t i = 0; i < size && status == HAL_OK; ++i) {
        if (wait_sr(spi, SR_TXE, true, start, timeout))
            spi->DR = data[i];
        else
            status = HAL_TIMEOUT;
    }
    // Done when the last frame has left the shift register.
    if (status == HAL_OK &&
        (!wait_sr(spi, SR_TXE, true, start, timeout) || !wait_sr(spi, SR_BSY, false, start, timeout)))
        status = HAL_TIMEOUT;
    finish(hspi);
    return status;
}

}  // namespace

extern "C" {

HAL_StatusTypeDef HAL_SPI_Init(SPI_HandleTypeDef* hspi) {
    if (hspi == nullptr || hspi->Instance == nullptr) return HAL_ERROR;
    HAL_SPI_MspInit(hspi);
    hspi->State = HAL_SPI_STATE_BUSY;
    SPI_TypeDef* spi = hspi->Instance;
    const SPI_InitTypeDef& init = hspi->Init;

    // Configured with SPE off; master and SSI are in place before it goes on,
    // so the internal slave select never signals a mode fault.
    clear_bits(spi->CR1, CR1_SPE);
    spi->CR1 = init.Mode | init.Direction | init.DataSize | init.CLKPolarity | init.CLKPhase |
               (init.NSS & SPI_NSS_SSM) | init.BaudRatePrescaler | init.FirstBit | init.CRCCalculation;
    spi->CR2 = 0u;
    if (init.CRCPolynomial != 0u) spi->CRCPR = init.CRCPolynomial;
    set_bits(spi->CR1, CR1_SPE);

    hspi->State = HAL_SPI_STATE_READY;
    return HAL_OK;
}

HAL_StatusTypeDef HAL_SPI_Transmit(SPI_HandleTypeDef* hspi, uint8_t* pData, uint16_t Size, uint32_t Timeout) {
    if (hspi == nullptr) return HAL_ERROR;
    // The state is the handle's lock: a second caller finds it busy.
    if (hspi->State != HAL_SPI_STATE_READY) return HAL_BUSY;
    if (pData == nullptr || Size == 0u) return HAL_ERROR;
    SPI_TypeDef* const spi = hspi->Instance;
    if (Timeout != HAL_MAX_DELAY || (read(spi->CR1) & CR1_SPE) == 0u) return transmit_other(hspi, pData, Size, Timeout);

    // An enabled peripheral and no time limit, so no tick to read: the display's
    // bytes come this way, one a call, and each costs little more than its time
    // on the wire. Every step between one byte leaving and the next entering
    // the data register counts.
    hspi->State = HAL_SPI_STATE_BUSY_TX;
    const uint8_t* const end = pData + Size;
    do {
        while ((read(spi->SR) & SR_TXE) == 0u) {
        }
        spi->DR = *pData++;
    } while (pData != end);
    while ((read(spi->SR) & SR_TXE) == 0u) {
    }
    while ((read(spi->SR) & SR_BSY) != 0u) {
    }
    finish(hspi);
    return HAL_OK;
}

HAL_SPI_StateTypeDef HAL_SPI_GetState(SPI_HandleTypeDef* hspi) {
    return hspi->State;
}

}  // extern "C"
