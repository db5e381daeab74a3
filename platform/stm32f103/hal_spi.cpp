// SPI master, polled transmit.
#include "hal_internal.h"

using namespace stm32f1;
using namespace stm32f1::spi_bits;

namespace {

constexpr uint32_t SPI_NSS_SSM = 0x0200u;  // SSM bit within the NSS setting

bool wait_sr(SPI_TypeDef* spi, uint32_t mask, bool set, uint32_t start, uint32_t timeout) {
    return wait_until([spi, mask, set] { return ((read(spi->SR) & mask) != 0u) == set; }, start, timeout);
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
    if (hspi->State != HAL_SPI_STATE_READY) return HAL_BUSY;
    if (pData == nullptr || Size == 0u) return HAL_ERROR;
    hspi->State = HAL_SPI_STATE_BUSY_TX;
    SPI_TypeDef* spi = hspi->Instance;
    const uint32_t start = PLT_GetTick();
    HAL_StatusTypeDef status = HAL_OK;

    if ((read(spi->CR1) & CR1_SPE) == 0u) set_bits(spi->CR1, CR1_SPE);
    for (uint16_t i = 0; i < Size; ++i) {
        if (!wait_sr(spi, SR_TXE, true, start, Timeout)) {
            status = HAL_TIMEOUT;
            break;
        }
        spi->DR = pData[i];
    }
    // Done when the last frame has left the shift register.
    if (status == HAL_OK &&
        (!wait_sr(spi, SR_TXE, true, start, Timeout) || !wait_sr(spi, SR_BSY, false, start, Timeout))) {
        status = HAL_TIMEOUT;
    }
    // Full duplex: the bytes clocked in meanwhile set OVR; DR then SR clears it.
    (void)read(spi->DR);
    (void)read(spi->SR);

    hspi->State = HAL_SPI_STATE_READY;
    return status;
}

HAL_SPI_StateTypeDef HAL_SPI_GetState(SPI_HandleTypeDef* hspi) {
    return hspi->State;
}

}  // extern "C"
