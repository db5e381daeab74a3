// How a part model meets the engine that hosts it: the few calls an engine
// makes at a part's pins and bus. Concepts rather than virtual classes: the
// models stay plain data, so the emulator copies its whole machine (snapshot)
// and compares it as bytes (state keys).
#pragma once

#include <concepts>
#include <cstdint>

namespace parts {

// A device on I2C, one call per step of a transaction as the master makes
// it, and the SDA line it may hold low (a stuck sensor) until SCL pulses.
template <class D>
concept I2cDevice = requires(D d, const D cd, uint8_t byte) {
    { d.start(byte) } -> std::same_as<bool>;  // address byte after a START: acknowledged?
    d.write(byte);                            // a byte the master writes
    { d.read() } -> std::same_as<uint8_t>;    // a byte the master reads
    { cd.holds_sda() } -> std::same_as<bool>;
    { d.scl_pulse() } -> std::same_as<bool>;  // one SCL pulse; true when SDA is let go
};

// A module on SPI with select, data/command and reset lines, taken by meaning.
template <class M>
concept SpiModule = requires(M m, uint8_t byte, bool level) {
    m.reset_line(level);                    // a write to the reset line: asserted?
    m.spi_byte(byte, level, level, level);  // byte, selected, data (not command), in reset
};

}  // namespace parts
