// The INA226 model both engines put on the I2C bus: register table, pointer,
// big-endian transfers, writable registers, and the faults it can cause.
#include <gtest/gtest.h>

#include <acquisition/ina226_registers.h>
#include <parts/ina226.h>

namespace {

using namespace ina226;

constexpr uint8_t ADDRESS = 0x44;
constexpr uint8_t WRITE = ADDRESS << 1;
constexpr uint8_t READ = (ADDRESS << 1) | 1;

// The driver's read: a pointer write, then a two-byte read.
uint16_t read_register(parts::Ina226& s, uint8_t reg) {
    EXPECT_TRUE(s.start(WRITE));
    s.write(reg);
    EXPECT_TRUE(s.start(READ));
    const uint8_t msb = s.read();
    const uint8_t lsb = s.read();
    return static_cast<uint16_t>(msb << 8 | lsb);
}

void write_register(parts::Ina226& s, uint8_t reg, uint16_t value) {
    ASSERT_TRUE(s.start(WRITE));
    s.write(reg);
    s.write(static_cast<uint8_t>(value >> 8));
    s.write(static_cast<uint8_t>(value & 0xFF));
}

class Ina226Model : public ::testing::Test {
protected:
    void SetUp() override { sensor.attach(ADDRESS, 9600); }
    parts::Ina226 sensor;
};

}  // namespace

TEST_F(Ina226Model, RegistersReadTheirPowerOnValues) {
    const struct {
        uint8_t reg;
        uint16_t value;
    } cases[] = {
        {REG_CONFIGURATION, 0x4127},
        {REG_SHUNT_VOLTAGE, 0},
        {REG_BUS_VOLTAGE, 9600},
        {REG_POWER, 0},
        {REG_CURRENT, 0},
        {REG_CALIBRATION, 0},
        {REG_MASK_ENABLE, 0},
        {REG_ALERT_LIMIT, 0},
        {REG_MANUFACTURER_ID, 0x5449},
        {REG_DIE_ID, 0x2260},
        {0x08, 0},
        {0xFD, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reg));
        EXPECT_EQ(read_register(sensor, c.reg), c.value);
    }
}

TEST_F(Ina226Model, ReadSendsThePointedRegisterMostSignificantByteFirstAndWhole) {
    ASSERT_TRUE(sensor.start(WRITE));
    sensor.write(REG_BUS_VOLTAGE);
    // The pointer holds across transfers: two reads without a new pointer.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ASSERT_TRUE(sensor.start(READ));
        EXPECT_EQ(sensor.read(), 0x25);  // 9600 = 0x2580
        // A new conversion in the middle of a read does not tear it.
        sensor.set_measurement(REG_BUS_VOLTAGE, 0x1234);
        EXPECT_EQ(sensor.read(), 0x80);
        EXPECT_EQ(sensor.read(), 0xFF);  // nothing beyond the register: SDA stays high
        sensor.set_measurement(REG_BUS_VOLTAGE, 9600);
    }
}

TEST_F(Ina226Model, WritesChangeOnlyTheWritableBits) {
    const struct {
        uint8_t reg;
        uint16_t written;
        uint16_t read_back;
    } cases[] = {
        {REG_CONFIGURATION, 0x0000, 0x4000},                                     // bits 14..12 are fixed
        {REG_CONFIGURATION, 0x7FFF, 0x4FFF}, {REG_CALIBRATION, 0xFFFF, 0x7FFF},  // bit 15 unused
        {REG_MASK_ENABLE, 0xFFFF, 0xFC03},                                       // the flags are the sensor's own
        {REG_ALERT_LIMIT, 0xBEEF, 0xBEEF},   {REG_BUS_VOLTAGE, 0x1111, 9600},    // measurements and IDs are read-only
        {REG_SHUNT_VOLTAGE, 0x1111, 0},      {REG_MANUFACTURER_ID, 0x1111, 0x5449}, {REG_DIE_ID, 0x1111, 0x2260},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reg));
        write_register(sensor, c.reg, c.written);
        EXPECT_EQ(read_register(sensor, c.reg), c.read_back);
    }
}

TEST_F(Ina226Model, ConfigurationResetBitRestoresEveryRegister) {
    write_register(sensor, REG_CALIBRATION, 0x0A00);
    write_register(sensor, REG_ALERT_LIMIT, 0x1234);
    write_register(sensor, REG_CONFIGURATION, 0x0123);
    write_register(sensor, REG_CONFIGURATION, 0x8000);
    EXPECT_EQ(read_register(sensor, REG_CONFIGURATION), 0x4127);
    EXPECT_EQ(read_register(sensor, REG_CALIBRATION), 0);
    EXPECT_EQ(read_register(sensor, REG_ALERT_LIMIT), 0);
    EXPECT_EQ(read_register(sensor, REG_BUS_VOLTAGE), 9600);  // a measurement, not a setting
}

TEST_F(Ina226Model, CurrentAndPowerFollowShuntBusAndCalibration) {
    // Current = shunt x calibration / 2048; power = |current| x bus / 20000.
    sensor.set_measurement(REG_SHUNT_VOLTAGE, 1000);
    EXPECT_EQ(read_register(sensor, REG_CURRENT), 0);  // not calibrated
    write_register(sensor, REG_CALIBRATION, 4096);
    EXPECT_EQ(read_register(sensor, REG_CURRENT), 2000);
    EXPECT_EQ(read_register(sensor, REG_POWER), 960);
    sensor.set_measurement(REG_SHUNT_VOLTAGE, static_cast<uint16_t>(-1000));
    EXPECT_EQ(static_cast<int16_t>(read_register(sensor, REG_CURRENT)), -2000);
    EXPECT_EQ(read_register(sensor, REG_POWER), 960);
}

TEST_F(Ina226Model, AcknowledgesOnlyItsAddressWhileAttachedAndAnswering) {
    EXPECT_TRUE(sensor.start(WRITE));
    EXPECT_TRUE(sensor.start(READ));
    EXPECT_FALSE(sensor.start((ADDRESS + 1) << 1));
    EXPECT_FALSE(sensor.start((ADDRESS - 1) << 1 | 1));
    sensor.answering = false;
    EXPECT_FALSE(sensor.start(WRITE));
    sensor.answering = true;
    sensor.attached = false;
    EXPECT_FALSE(sensor.start(READ));
    // Plugged in again: a fresh sensor that answers, whatever it did before.
    sensor.answering = false;
    sensor.attach(0x40, 100);
    EXPECT_TRUE(sensor.start(0x80));
    EXPECT_FALSE(sensor.start(WRITE));
}

TEST_F(Ina226Model, HeldSdaIsLetGoWithTheLastOfItsPulses) {
    EXPECT_FALSE(sensor.holds_sda());
    EXPECT_FALSE(sensor.scl_pulse());
    sensor.hold_sda(3);
    EXPECT_TRUE(sensor.holds_sda());
    EXPECT_FALSE(sensor.scl_pulse());
    EXPECT_FALSE(sensor.scl_pulse());
    EXPECT_TRUE(sensor.scl_pulse());
    EXPECT_FALSE(sensor.holds_sda());
    EXPECT_FALSE(sensor.scl_pulse());
}
