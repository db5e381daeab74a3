// INA226 driver: bus search at start-up, bus-voltage register read on request.
#include <acquisition/ina226.h>
#include <acquisition/ina226_registers.h>
#include <board/board.h>

// Finds the sensor by probing 0x40 to 0x4F and stopping at the first acknowledgement. The search
// leaves the address and flag that each later reading depends on, so INA226_init has to run before
// INA226_vbus, which otherwise returns -1.0f without touching the bus.
uint8_t INA226_I2C_ADDRESS;
uint8_t flag_ina226;
float vbus_calibrate = VBUS_CALIBRATE_DEFAULT;

namespace {

constexpr uint8_t FIRST_ADDRESS = 0x40;
constexpr uint8_t LAST_ADDRESS = 0x4F;
constexpr uint32_t PROBE_TRIALS = 4;
constexpr uint32_t PROBE_TIMEOUT_MS = 100;
constexpr uint32_t TRANSFER_TIMEOUT_MS = 10;
constexpr float NO_READING = -1.0f;

}  // namespace

HAL_StatusTypeDef INA226_init(void) {
    return INA226_search_on_i2c_bus();
}

HAL_StatusTypeDef INA226_search_on_i2c_bus(void) {
    HAL_StatusTypeDef status = HAL_ERROR;
    for (uint8_t a = FIRST_ADDRESS; a <= LAST_ADDRESS; ++a) {
        // The HAL expects the 7-bit address in the upper bits, so 0x40 is passed as 0x80;
        // INA226_I2C_ADDRESS keeps the unshifted form.
        status = HAL_I2C_IsDeviceReady(&hi2c1, static_cast<uint16_t>(a << 1), PROBE_TRIALS, PROBE_TIMEOUT_MS);
        if (status == HAL_OK) {
            INA226_I2C_ADDRESS = a;
            flag_ina226 = 1;
            return status;
        }
        flag_ina226 = 0;
    }
    return status;
}

float INA226_vbus(void) {
    if (flag_ina226 == 0) return NO_READING;
    const auto address = static_cast<uint16_t>(INA226_I2C_ADDRESS << 1);
    uint8_t pointer = ina226::REG_BUS_VOLTAGE;
    uint8_t rx[2] = {0, 0};
    const HAL_StatusTypeDef tx_status = HAL_I2C_Master_Transmit(&hi2c1, address, &pointer, 1, TRANSFER_TIMEOUT_MS);
    const HAL_StatusTypeDef rx_status = HAL_I2C_Master_Receive(&hi2c1, address, rx, 2, TRANSFER_TIMEOUT_MS);
    // A sensor that stopped answering gives no reading, shown as "???".
    if (tx_status != HAL_OK || rx_status != HAL_OK) return NO_READING;
    // The high byte arrives first. Bytes 0x25 and 0x80 give 9600 counts, and 9600 * 124.5 / 100000
    // is 11.952 V.
    const auto raw = static_cast<uint16_t>(rx[0] * 256u + rx[1]);
    return (static_cast<float>(raw) * vbus_calibrate) / VBUS_DIVISOR;
}
