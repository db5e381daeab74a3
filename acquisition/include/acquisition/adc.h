// ADC acquisition: one four-channel scan at a time into adc_values, per-scan
// sums from the DMA completion, and every 200 ms an average per channel
// through a running median of ten into adc_out.
#pragma once

#include <cstdint>

// Scan buffer, written by DMA: [0] keys, [1] current, [2] forward, [3] reflected.
extern volatile uint16_t adc_values[4];
// Period totals of ranks 2..4. 32 bits wide: a period of ~20 full-scale scans
// passes 65535.
extern volatile uint32_t adc_sum[3];
extern volatile uint32_t adc_samples_cnt;
// Filtered counts: [0] current, [1] forward, [2] reflected.
extern volatile uint16_t adc_out[3];
extern volatile uint32_t start_adc_cnt;
extern volatile uint32_t calc_adc_cnt;
extern volatile uint8_t end_adc_flag;
extern volatile uint8_t end_adc_filter_flag;

// Scan start (when allowed), then the filter step (when due).
void ADC_1_start_conversion(void);
// Running median of ten per channel (0..2); called by the filter step only.
uint16_t findMedianN_optim_mod(uint16_t channel, uint16_t value);
// The millisecond countdowns, run by SysTick_Handler after the HAL tick. It
// also gives up a scan still in flight after ADC_SCAN_LOST_MS ticks (a stalled
// DMA), setting end_adc_flag again so the mode loops go on scanning.
void ADC_tick(void);

inline constexpr uint32_t ADC_SCAN_LOST_MS = 5;
