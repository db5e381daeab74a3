// ADC acquisition: scan start from the main loop, per-scan sums from the DMA
// completion, the 200 ms filter step and the running median of ten.
#include <acquisition/adc.h>
#include <board/board.h>

volatile uint16_t adc_values[4];
volatile uint32_t adc_sum[3];
volatile uint32_t adc_samples_cnt;
volatile uint16_t adc_out[3];
volatile uint32_t start_adc_cnt = 1;
volatile uint32_t calc_adc_cnt = 200;
volatile uint8_t end_adc_flag = 1;
volatile uint8_t end_adc_filter_flag;

namespace {

constexpr uint32_t FILTER_PERIOD_MS = 200;
constexpr uint16_t MEDIAN_LEN = 10;

// Milliseconds the scan in flight has been running. Touched by the tick only
// while end_adc_flag is 0 and by the main loop only while it is 1.
volatile uint32_t scan_age_ms;

}  // namespace

void ADC_1_start_conversion(void) {
    if (start_adc_cnt == 0 && end_adc_flag == 1) {
        scan_age_ms = 0;
        end_adc_flag = 0;
        start_adc_cnt = 1;
        HAL_ADC_Start_DMA(&hadc1, reinterpret_cast<uint32_t*>(const_cast<uint16_t*>(adc_values)), 4);
    }

    if (calc_adc_cnt != 0) return;

    // The scan just started may complete any moment: take the period's sums
    // and count with its completion held off, so both cover the same scans.
    const bool scans_were_on = SCAN_Hold();
    const uint32_t sums[3] = {adc_sum[0], adc_sum[1], adc_sum[2]};
    const uint32_t samples = adc_samples_cnt;
    adc_sum[0] = 0;
    adc_sum[1] = 0;
    adc_sum[2] = 0;
    adc_samples_cnt = 0;
    SCAN_Release(scans_were_on);

    for (uint16_t ch = 0; ch < 3; ++ch) {
        const uint16_t average = samples == 0 ? 0 : static_cast<uint16_t>(sums[ch] / samples);
        adc_out[ch] = findMedianN_optim_mod(ch, average);
    }
    calc_adc_cnt = FILTER_PERIOD_MS;
    end_adc_filter_flag = 1;
}

extern "C" void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef* hadc) {
    if (hadc->Instance != ADC1) return;
    // No scan in flight: this is the late end of a scan already given up as
    // lost. Its count would belong to no start, so it is dropped.
    if (end_adc_flag != 0) return;
    adc_sum[0] = adc_sum[0] + adc_values[1];
    adc_values[1] = 0;
    adc_sum[1] = adc_sum[1] + adc_values[2];
    adc_values[2] = 0;
    adc_sum[2] = adc_sum[2] + adc_values[3];
    adc_values[3] = 0;
    adc_samples_cnt = adc_samples_cnt + 1;
    end_adc_flag = 1;
}

void ADC_tick(void) {
    if (start_adc_cnt != 0) start_adc_cnt = start_adc_cnt - 1;
    if (calc_adc_cnt != 0) calc_adc_cnt = calc_adc_cnt - 1;
    // A scan takes 18 us; one still running after a few ticks never ends
    // (stalled DMA). Give it up so the loops start scans again.
    if (end_adc_flag == 0) {
        const uint32_t age = scan_age_ms + 1;
        scan_age_ms = age;
        if (age >= ADC_SCAN_LOST_MS) end_adc_flag = 1;
    }
}

uint16_t findMedianN_optim_mod(uint16_t channel, uint16_t value) {
    static uint16_t buffer[3][MEDIAN_LEN];
    static uint16_t count;  // one write position shared by all rows

    uint16_t* const r = buffer[channel];
    const uint16_t c = count;
    r[c] = value;
    if (c <= MEDIAN_LEN - 2 && r[c + 1] < value) {
        for (uint16_t i = c; i <= MEDIAN_LEN - 2; ++i) {
            if (r[i] > r[i + 1]) {
                const uint16_t t = r[i];
                r[i] = r[i + 1];
                r[i + 1] = t;
            }
        }
    } else if (c != 0 && r[c - 1] > value) {
        for (uint16_t i = c; i >= 1; --i) {
            if (r[i] < r[i - 1]) {
                const uint16_t t = r[i];
                r[i] = r[i - 1];
                r[i - 1] = t;
            }
        }
    }
    count = c + 1 >= MEDIAN_LEN ? 0 : c + 1;
    return r[5];
}
