// INA226 current and power monitor as a device on the I2C bus: its register
// table with the datasheet's reset values, the register pointer, big-endian
// reads, writes of the writable registers, and the bus faults a sensor can
// cause (not answering, holding SDA low). Shared by the simulated board and
// the emulator of the real image, so both answer the same way. Plain data: a
// copy is a snapshot.
#pragma once

#include <array>
#include <cstdint>

#include <parts/bus.h>

namespace parts {

struct Ina226 {
    Ina226() { reset_registers(); }
    // A freshly powered sensor at the 7-bit address, measuring this bus voltage.
    void attach(uint8_t address7, uint16_t bus_voltage_register);
    // Power-on values of the settings (also what the configuration's reset bit does).
    void reset_registers();
    // What the sensor measures: the shunt and bus voltage registers. Current
    // and power follow from them and the calibration.
    void set_measurement(uint8_t reg, uint16_t value);

    // Bus side, one call per step of a transaction as the master makes it.
    // The address byte after a START (7-bit address and R/W): true = acknowledged.
    bool start(uint8_t address_byte);
    // A byte the master writes: the register pointer, then a register's MSB and LSB.
    void write(uint8_t byte);
    // A byte the master reads: the pointed register MSB first (taken whole
    // with the first byte); after the two, SDA stays high (0xFF).
    uint8_t read();

    // The register as a read returns it; 0 where there is none.
    uint16_t register_value(uint8_t reg) const;

    // Stopped mid-byte: SDA held low until `pulses` more SCL pulses.
    void hold_sda(unsigned pulses) { sda_hold_pulses = pulses; }
    bool holds_sda() const { return sda_hold_pulses > 0; }
    // One SCL pulse while SDA is held; true when SDA is let go with it.
    bool scl_pulse();

    bool attached = false;
    bool answering = true;  // false: acknowledges nothing
    uint8_t address = 0x40;
    std::array<uint16_t, 8> regs{};  // pointers 0x00..0x07
    uint8_t pointer = 0;
    unsigned byte_index = 0;  // bytes since the acknowledged address
    uint16_t out = 0;         // the register being read
    uint8_t write_msb = 0;
    unsigned sda_hold_pulses = 0;
};
static_assert(I2cDevice<Ina226>);

}  // namespace parts
