// INA226 driver on the simulated I2C bus: search, register read, conversion.
#include <gtest/gtest.h>

#include <acquisition/ina226.h>
#include <board/board.h>
#include <sim/board.h>

namespace {

class Ina226 : public ::testing::Test {
protected:
    void SetUp() override { MX_I2C1_Init(); }
};

}  // namespace

TEST_F(Ina226, FoundByTheFirstProbeAt0x40) {
    sim::attach_ina226(0x40, 9600);
    EXPECT_EQ(INA226_init(), HAL_OK);
    EXPECT_EQ(INA226_I2C_ADDRESS, 0x40);
    EXPECT_EQ(flag_ina226, 1);
    EXPECT_EQ(sim::i2c_probes(), 1u);
}

TEST_F(Ina226, FoundAt0x45AfterFiveFailedProbesAndReadThere) {
    sim::attach_ina226(0x45, 9600);
    EXPECT_EQ(INA226_search_on_i2c_bus(), HAL_OK);
    EXPECT_EQ(INA226_I2C_ADDRESS, 0x45);
    EXPECT_EQ(flag_ina226, 1);
    EXPECT_EQ(sim::i2c_probes(), 6u);
    const auto& log = sim::i2c_log();
    ASSERT_EQ(log.size(), 5u * 4u + 1u);  // four trials at each of 0x40..0x44, then one ack
    for (size_t k = 0; k < 20; ++k) {
        EXPECT_EQ(log[k].address_byte, (0x40 + k / 4) << 1) << k;
        EXPECT_FALSE(log[k].acknowledged) << k;
    }
    EXPECT_EQ(log[20].address_byte, 0x8A);
    EXPECT_TRUE(log[20].acknowledged);

    const float v = INA226_vbus();
    EXPECT_FLOAT_EQ(v, 11.952f);
    ASSERT_EQ(log.size(), 23u);
    EXPECT_EQ(log[21].address_byte, 0x8A);  // pointer write
    EXPECT_EQ(log[21].data, std::vector<uint8_t>{0x02});
    EXPECT_EQ(log[22].address_byte, 0x8B);  // read
    EXPECT_EQ(log[22].data, (std::vector<uint8_t>{0x25, 0x80}));
}

TEST_F(Ina226, AbsentSensorProbesAllSixteenAndReadsNothing) {
    EXPECT_NE(INA226_init(), HAL_OK);
    EXPECT_EQ(flag_ina226, 0);
    EXPECT_EQ(INA226_I2C_ADDRESS, 0);
    EXPECT_EQ(sim::i2c_probes(), 16u);
    EXPECT_EQ(sim::i2c_log().back().address_byte, 0x4F << 1);
    const size_t traffic = sim::i2c_log().size();
    EXPECT_EQ(INA226_vbus(), -1.0f);
    EXPECT_EQ(INA226_vbus(), -1.0f);
    EXPECT_EQ(sim::i2c_log().size(), traffic);
}

TEST_F(Ina226, ConversionUsesTheMultiplierInSinglePrecision) {
    sim::attach_ina226(0x40, 9600);
    INA226_init();
    ASSERT_EQ(vbus_calibrate, 124.5f);
    const float v = INA226_vbus();
    EXPECT_EQ(v, (9600.0f * 124.5f) / 100000.0f);
    EXPECT_NEAR(v, 11.952f, 1e-5f);
    // Every read writes the pointer afresh and follows the register.
    sim::set_ina226_register(0xFFFF);
    EXPECT_EQ(INA226_vbus(), (65535.0f * 124.5f) / 100000.0f);

    vbus_calibrate = 0.0f;
    EXPECT_EQ(INA226_vbus(), 0.0f);
    vbus_calibrate = -124.5f;
    sim::set_ina226_register(9600);
    EXPECT_NEAR(INA226_vbus(), -11.952f, 1e-5f);

    size_t pointer_writes = 0;
    for (const auto& t : sim::i2c_log())
        if (t.address_byte == 0x80 && t.data == std::vector<uint8_t>{0x02}) ++pointer_writes;
    EXPECT_EQ(pointer_writes, 4u);
}

TEST_F(Ina226, SensorThatStopsAnsweringReadsAsNoReading) {
    sim::attach_ina226(0x41, 9600);
    INA226_init();
    ASSERT_NEAR(INA226_vbus(), 11.952f, 1e-5f);
    sim::set_ina226_answering(false);
    EXPECT_EQ(INA226_vbus(), -1.0f);
    EXPECT_EQ(flag_ina226, 1);  // still marked present
    sim::set_ina226_answering(true);
    EXPECT_NEAR(INA226_vbus(), 11.952f, 1e-5f);
}

// A stuck bus at set-up: the bus recovery of the platform's initialisation
// frees it and the search finds the sensor.
TEST(Ina226StuckBus, SearchAfterAStuckStartUpFindsTheSensor) {
    const struct {
        const char* name;
        void (*fault)();
    } cases[] = {
        {"analog filter locked BUSY", [] { sim::lock_i2c_filter(); }},
        {"sensor holds SDA for 7 pulses", [] { sim::hold_i2c_sda(7); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::attach_ina226(0x40, 9600);
        c.fault();
        const unsigned recoveries = sim::i2c_recoveries();
        MX_I2C1_Init();
        EXPECT_EQ(sim::i2c_recoveries(), recoveries + 1);
        EXPECT_EQ(INA226_init(), HAL_OK);
        EXPECT_EQ(INA226_I2C_ADDRESS, 0x40);
        EXPECT_EQ(flag_ina226, 1);
        EXPECT_FALSE(sim::i2c_filter_locked());
    }
}

// A stuck bus in operation: a read that finds it busy costs a recovery (well
// under 2 ms, no time-outs), gives no reading while the bus stays held, and
// reads again once the sensor has been clocked free.
TEST(Ina226StuckBus, ReadOnAStuckBusIsShortAndRecovers) {
    sim::attach_ina226(0x40, 9600);
    MX_I2C1_Init();
    INA226_init();
    auto timed_read = [](sim::Cycles& took) {
        const sim::Cycles t0 = sim::now();
        const float v = INA226_vbus();
        took = sim::now() - t0;
        return v;
    };
    sim::Cycles healthy = 0, faulted = 0;
    ASSERT_NEAR(timed_read(healthy), 11.952f, 1e-5f);

    // The filter lock: the read's recovery frees the bus and the read goes on.
    sim::lock_i2c_filter();
    EXPECT_NEAR(timed_read(faulted), 11.952f, 1e-5f);
    EXPECT_FALSE(sim::i2c_filter_locked());
    EXPECT_LE(faulted, healthy + sim::ms(2));

    // 25 pulses: each of the read's two transfers recovers with 10, which
    // leaves 5; the next read frees the bus and reads.
    sim::hold_i2c_sda(25);
    EXPECT_EQ(timed_read(faulted), -1.0f);
    EXPECT_LE(faulted, healthy + sim::ms(2));
    EXPECT_EQ(flag_ina226, 1);
    sim::set_ina226_register(11044);
    EXPECT_NEAR(timed_read(faulted), 13.7498f, 1e-4f);
}

// A line shorted to ground for good: a read gives up within a few bit
// times (no time-outs), gives no reading, leaves the sensor marked present,
// and reads again by itself once the short is gone.
TEST(Ina226StuckBus, ShortedLineGivesUpPromptlyAndRecovers) {
    for (const Line line : {I2C_SCL, I2C_SDA}) {
        SCOPED_TRACE(line == I2C_SCL ? "SCL shorted" : "SDA shorted");
        sim::attach_ina226(0x40, 9600);
        MX_I2C1_Init();
        ASSERT_EQ(INA226_init(), HAL_OK);
        sim::Cycles t0 = sim::now();
        ASSERT_NEAR(INA226_vbus(), 11.952f, 1e-5f);
        const sim::Cycles healthy = sim::now() - t0;

        sim::short_i2c_line(line, true);
        t0 = sim::now();
        EXPECT_EQ(INA226_vbus(), -1.0f);
        EXPECT_LE(sim::now() - t0, healthy + sim::ms(2));
        EXPECT_EQ(flag_ina226, 1);

        sim::short_i2c_line(line, false);
        sim::set_ina226_register(11044);
        EXPECT_NEAR(INA226_vbus(), 13.7498f, 1e-4f);
    }
}
