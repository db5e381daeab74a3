// TEMPORARY during parallel development: replaced by the acquisition module.
#include <cstdio>
#include <cstdlib>
#include <acquisition/adc.h>
#include <acquisition/ina226.h>
#include <acquisition/float_transform.h>
#include <board/board.h>
// Supplies the globals of the three acquisition headers with their start values, while a call to
// any function but ADC_tick prints that function's name to stderr and aborts. Data can therefore
// be read and written freely, but no scan, filter step or sensor read completes.
[[noreturn]] static void pending(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }
volatile uint16_t adc_values[4];
volatile uint32_t adc_sum[3];
volatile uint32_t adc_samples_cnt;
volatile uint16_t adc_out[3];
volatile uint32_t start_adc_cnt = 1;
volatile uint32_t calc_adc_cnt = 200;
volatile uint8_t end_adc_flag = 1;
volatile uint8_t end_adc_filter_flag;
uint8_t INA226_I2C_ADDRESS;
uint8_t flag_ina226;
float vbus_calibrate = 124.5f;
uint8_t sign_number;
int32_t integer_number;
uint32_t fractional_number;
void ADC_1_start_conversion(void) { pending(__func__); }
uint16_t findMedianN_optim_mod(uint16_t, uint16_t) { pending(__func__); }
// Returns without aborting, so a periodic tick may run; both countdowns keep their values, 1 and
// 200 at start.
void ADC_tick(void) {}
extern "C" void HAL_ADC_ConvCpltCallback(ADC_HandleTypeDef*) { pending(__func__); }
HAL_StatusTypeDef INA226_init(void) { pending(__func__); }
HAL_StatusTypeDef INA226_search_on_i2c_bus(void) { pending(__func__); }
float INA226_vbus(void) { pending(__func__); }
void Float_transform(float, uint8_t, uint8_t*, int32_t*, uint32_t*) { pending(__func__); }
