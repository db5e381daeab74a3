// Simulated board: register blocks reduced to what the firmware touches
// directly. A store to a port's BSRR goes to the board model, which applies
// it to the lines and logs every change with its virtual time.
#pragma once

#include <cstdint>

namespace sim {
void gpio_bsrr_write(unsigned port, uint32_t value);
}

struct SimBsrr {
    uint8_t port;
    void operator=(uint32_t value) const { sim::gpio_bsrr_write(port, value); }
};

struct GPIO_TypeDef {
    SimBsrr BSRR;
};
struct ADC_TypeDef {
    uint8_t id;
};
struct DMA_Channel_TypeDef {
    uint8_t id;
};
struct I2C_TypeDef {
    uint8_t id;
};
struct SPI_TypeDef {
    uint8_t id;
};

extern GPIO_TypeDef sim_gpio_ports[4];
extern ADC_TypeDef sim_adc1;
extern DMA_Channel_TypeDef sim_dma1_channel1;
extern I2C_TypeDef sim_i2c1;
extern SPI_TypeDef sim_spi1;

inline GPIO_TypeDef* const GPIOA = &sim_gpio_ports[0];
inline GPIO_TypeDef* const GPIOB = &sim_gpio_ports[1];
inline GPIO_TypeDef* const GPIOC = &sim_gpio_ports[2];
inline GPIO_TypeDef* const GPIOD = &sim_gpio_ports[3];
inline ADC_TypeDef* const ADC1 = &sim_adc1;
inline DMA_Channel_TypeDef* const DMA1_Channel1 = &sim_dma1_channel1;
inline I2C_TypeDef* const I2C1 = &sim_i2c1;
inline SPI_TypeDef* const SPI1 = &sim_spi1;
