/*
 * Answers I2C transactions from a small register array. start() matches the address and zeroes the
 * byte count, by which write() and read() tell a transaction's first byte from its second and
 * third. The pointer outlives the transaction, so a write of one byte, a new start and two reads
 * fetch that register. Current and power are computed when read, not taken from the array.
 */
#include <parts/ina226.h>

#include <acquisition/ina226_registers.h>

namespace parts {

namespace {

using namespace ina226;

struct RegisterInfo {
    uint8_t reg;
    uint16_t reset;
    uint16_t writable;  // bits a write changes
};

// After the datasheet's register map. The configuration's bits 14..12 are
// fixed; its bit 15 resets the sensor and reads 0. The mask/enable flags
// (bits 4..2) are the sensor's own.
constexpr std::array<RegisterInfo, 10> REGISTERS{{
    {REG_CONFIGURATION, 0x4127, 0x8FFF},
    {REG_SHUNT_VOLTAGE, 0x0000, 0},
    {REG_BUS_VOLTAGE, 0x0000, 0},
    {REG_POWER, 0x0000, 0},
    {REG_CURRENT, 0x0000, 0},
    {REG_CALIBRATION, 0x0000, 0x7FFF},
    {REG_MASK_ENABLE, 0x0000, 0xFC03},
    {REG_ALERT_LIMIT, 0x0000, 0xFFFF},
    {REG_MANUFACTURER_ID, 0x5449, 0},  // "TI"
    {REG_DIE_ID, 0x2260, 0},
}};

constexpr uint16_t CONFIGURATION_RESET_BIT = 0x8000;

const RegisterInfo* info(uint8_t reg) {
    for (const auto& r : REGISTERS)
        if (r.reg == reg) return &r;
    return nullptr;
}

}  // namespace

// reset_registers() skips both measurements, so they are set here; otherwise a second attach would
// keep the old shunt reading.
void Ina226::attach(uint8_t address7, uint16_t bus_voltage_register) {
    attached = true;
    answering = true;
    address = address7;
    reset_registers();
    regs[REG_SHUNT_VOLTAGE] = 0;
    regs[REG_BUS_VOLTAGE] = bus_voltage_register;
}

// The measurements stay: the conversion that follows a reset at once brings
// back what the sensor sees.
void Ina226::reset_registers() {
    // The size test keeps the identification registers, which lie beyond the array, from being
    // written out of bounds.
    for (const auto& r : REGISTERS)
        if (r.reg < regs.size() && r.reg != REG_SHUNT_VOLTAGE && r.reg != REG_BUS_VOLTAGE) regs[r.reg] = r.reset;
    pointer = 0;
}

void Ina226::set_measurement(uint8_t reg, uint16_t value) {
    if (reg == REG_SHUNT_VOLTAGE || reg == REG_BUS_VOLTAGE) regs[reg] = value;
}

uint16_t Ina226::register_value(uint8_t reg) const {
    const RegisterInfo* r = info(reg);
    if (r == nullptr) return 0;
    if (reg >= regs.size()) return r->reset;  // identification
    // Current and power as the sensor computes them after each conversion.
    const auto current =
        static_cast<int16_t>(static_cast<int16_t>(regs[REG_SHUNT_VOLTAGE]) * int32_t{regs[REG_CALIBRATION]} / 2048);
    if (reg == REG_CURRENT) return static_cast<uint16_t>(current);
    if (reg == REG_POWER) {
        // Widened before negating, so -32768 has a magnitude too. The product below still fits:
        // 32768 * 65535 = 2147450880. For example, current 1000 and bus voltage 10000 give 500.
        const int32_t magnitude = current < 0 ? -int32_t{current} : int32_t{current};
        return static_cast<uint16_t>(magnitude * int32_t{regs[REG_BUS_VOLTAGE]} / 20000);
    }
    return regs[reg];
}

bool Ina226::start(uint8_t address_byte) {
    // The shift drops the R/W bit: 0x80 and 0x81 both match address 0x40.
    if (!attached || !answering || (address_byte >> 1) != address) return false;
    byte_index = 0;
    return true;
}

void Ina226::write(uint8_t byte) {
    const unsigned i = byte_index++;
    if (i == 0) {
        pointer = byte;
    } else if (i == 1) {
        write_msb = byte;
    } else if (i == 2) {
        // Nothing is stored until the LSB arrives, and later bytes are ignored.
        const RegisterInfo* r = info(pointer);
        if (r == nullptr || r->writable == 0) return;
        const auto value = static_cast<uint16_t>(write_msb << 8 | byte);
        if (pointer == REG_CONFIGURATION && (value & CONFIGURATION_RESET_BIT) != 0) {
            reset_registers();
            return;
        }
        // Read-only bits keep their value: 0xFFFF written to a cleared mask/enable register stores
        // 0xFC03.
        regs[pointer] = static_cast<uint16_t>((regs[pointer] & ~r->writable) | (value & r->writable));
    }
}

uint8_t Ina226::read() {
    const unsigned i = byte_index++;
    if (i == 0) {
        out = register_value(pointer);
        return static_cast<uint8_t>(out >> 8);
    }
    if (i == 1) return static_cast<uint8_t>(out & 0xFFu);
    return 0xFF;
}

bool Ina226::scl_pulse() {
    // Guards the unsigned count against wrapping below zero.
    if (sda_hold_pulses == 0) return false;
    return --sda_hold_pulses == 0;
}

}  // namespace parts
