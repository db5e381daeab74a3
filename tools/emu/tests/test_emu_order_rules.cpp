// The emulated chip refuses what the reference manual's sequences forbid,
// and the firmware keeps to them. Each rule is shown by a short register
// program run from here on the chip (the image parked in a loop) in the
// manual's order, which passes, and in the slipped order, which stops the
// run with the rule named; the image's own transfers pass every rule.
#include "emu_support.h"

#include <functional>
#include <vector>

using namespace emu_test;

namespace {

// RM0008 register addresses and bits.
constexpr uint32_t I2C1 = 0x40005400u, I2C_CR1 = I2C1, I2C_DR = I2C1 + 0x10, I2C_SR1 = I2C1 + 0x14,
                   I2C_SR2 = I2C1 + 0x18;
constexpr uint32_t CR1_START = 1u << 8, CR1_STOP = 1u << 9, CR1_ACK = 1u << 10, CR1_POS = 1u << 11;
constexpr uint32_t SR1_SB = 1u << 0, SR1_ADDR = 1u << 1, SR1_BTF = 1u << 2, SR1_RXNE = 1u << 6;
constexpr uint32_t ADC_CR2 = 0x40012400u + 0x08;
constexpr uint32_t ADON = 1u << 0, CAL = 1u << 2, RSTCAL = 1u << 3;
constexpr uint32_t SPI_CR1 = 0x40013000u, SPI_SR = SPI_CR1 + 0x08, SPI_DR = SPI_CR1 + 0x0C;
constexpr uint32_t SPE = 1u << 6, BR_MASK = 7u << 3, SR_TXE = 1u << 1, SR_BSY = 1u << 7;

constexpr uint8_t SENSOR_READ = 0x40 << 1 | 1;  // bus-voltage register 9600 = 0x25 0x80

// A run stopped by the rule that names `what`.
::testing::AssertionResult refused(const std::string& error, const char* what) {
    if (error.find(what) != std::string::npos) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected the rule \"" << what << "\", the run ended with \"" << error
                                         << "\"";
}

class EmuOrder : public ::testing::Test {
protected:
    void SetUp() override {
        b_ = make_board();
        b_->attach_ina226(0x40, 9600);
        b_->set_adc(CH_KEYS, KEY_NONE);
        run_ms(*b_, 50);  // start-up done, the sensor found and read
        // Between two passes: no transfer in flight, the pointer on the bus voltage.
        ASSERT_TRUE(b_->run_to(fn_address(*b_, "HAL_Delay"), 72'000'000));
        park_ = (0x20000000u + b_->ram_static() + 15u) & ~7u;
        b_->write16(park_, 0xE7FE);  // b .
        b_->set_reg(15, park_);
        start_ = b_->save();
    }

    // Runs one register program from the parked state; the run's error ("" if none).
    std::string run(const std::function<void()>& program) {
        b_->restore(*start_);
        program();
        return b_->error();
    }

    uint32_t rd(uint32_t a) { return b_->read32(a); }
    void wr(uint32_t a, uint32_t v) { b_->write32(a, v); }
    void set(uint32_t a, uint32_t bits) { wr(a, rd(a) | bits); }
    void clear(uint32_t a, uint32_t bits) { wr(a, rd(a) & ~bits); }
    // Polls as a program would (an SR1 read is the first half of its clearing sequences).
    void wait(uint32_t a, uint32_t bits, bool set_ = true) {
        for (int i = 0; i < 2000; ++i) {
            if (!b_->error().empty() || ((rd(a) & bits) != 0) == set_) return;
            b_->run_for(36);
        }
        ADD_FAILURE() << "register " << std::hex << a << " bits " << bits << " never " << (set_ ? "set" : "clear");
    }
    void address_for_read() {
        set(I2C_CR1, CR1_ACK);
        set(I2C_CR1, CR1_START);
        wait(I2C_SR1, SR1_SB);
        wr(I2C_DR, SENSOR_READ);
        wait(I2C_SR1, SR1_ADDR);
    }
    void clear_addr() { (void)rd(I2C_SR2); }  // SR1 was read by the wait
    uint8_t take() { return static_cast<uint8_t>(rd(I2C_DR)); }

    std::unique_ptr<emu::Emulator> b_;
    std::unique_ptr<emu::Snapshot> start_;
    uint32_t park_ = 0;
    std::vector<uint8_t> got_;
};

}  // namespace

// Two bytes: ACK off and POS on before ADDR is cleared. Done after it, they
// act on the first byte only if they land before its end: the same bytes
// come back unless an interrupt comes in between.
TEST_F(EmuOrder, TwoByteReadSetsAckAndPosBeforeAddrIsCleared) {
    auto two_bytes = [this](bool pos_first) {
        return run([this, pos_first] {
            address_for_read();
            if (!pos_first) clear_addr();
            wr(I2C_CR1, (rd(I2C_CR1) & ~CR1_ACK) | CR1_POS);
            if (pos_first) clear_addr();
            wait(I2C_SR1, SR1_BTF);
            set(I2C_CR1, CR1_STOP);
            got_ = {take(), take()};
            wait(I2C_CR1, CR1_STOP, false);
            clear(I2C_CR1, CR1_POS);
        });
    };
    EXPECT_EQ(two_bytes(true), "");
    EXPECT_EQ(got_, (std::vector<uint8_t>{0x25, 0x80}));
    EXPECT_TRUE(refused(two_bytes(false), "ACK/POS changed while a byte is being received"));
}

// One byte: ACK off before ADDR is cleared, STOP right after it, before the
// byte ends; a STOP before ADDR is cleared ends the read with no byte.
TEST_F(EmuOrder, OneByteReadSetsStopRightAfterAddrIsCleared) {
    enum class Stop { RightAfterAddr, AfterTheByte, BeforeAddr };
    auto one_byte = [this](Stop when) {
        return run([this, when] {
            address_for_read();
            clear(I2C_CR1, CR1_ACK);
            if (when == Stop::BeforeAddr) set(I2C_CR1, CR1_STOP);
            clear_addr();
            if (when == Stop::AfterTheByte) b_->run_for(72 * 120);  // an interrupt of 120 us
            set(I2C_CR1, CR1_STOP);
            wait(I2C_SR1, SR1_RXNE);
            got_ = {take()};
        });
    };
    EXPECT_EQ(one_byte(Stop::RightAfterAddr), "");
    EXPECT_EQ(got_, std::vector<uint8_t>{0x25});
    EXPECT_TRUE(refused(one_byte(Stop::AfterTheByte), "NACKed with no STOP set in time"));
    EXPECT_TRUE(refused(one_byte(Stop::BeforeAddr), "STOP set before ADDR is cleared in a read"));
}

// Three or more: with bytes N-2 and N-1 in (BTF), ACK off, then N-2 read so
// that byte N is NACKed; STOP when N-1 and N are in.
TEST_F(EmuOrder, LongerReadNacksTheLastByteBeforeItsStop) {
    auto three_bytes = [this](bool ack_off) {
        return run([this, ack_off] {
            address_for_read();
            clear_addr();
            wait(I2C_SR1, SR1_BTF);
            if (ack_off) clear(I2C_CR1, CR1_ACK);
            const uint8_t first = take();
            wait(I2C_SR1, SR1_BTF);
            set(I2C_CR1, CR1_STOP);
            const uint8_t second = take();
            wait(I2C_SR1, SR1_RXNE);
            got_ = {first, second, take()};
        });
    };
    EXPECT_EQ(three_bytes(true), "");
    EXPECT_EQ(got_, (std::vector<uint8_t>{0x25, 0x80, 0xFF}));
    EXPECT_TRUE(refused(three_bytes(false), "STOP after an acknowledged byte"));
}

// The image's own reads of one, two and more bytes keep every rule above.
TEST_F(EmuOrder, FirmwareReadsOfOneTwoAndMoreBytesKeepTheRules) {
    const uint32_t hi2c = require_symbol(*b_, "hi2c1"), buffer = park_ + 8, back = fn_address(*b_, "HAL_Delay");
    for (uint32_t size : {1u, 2u, 3u, 4u}) {
        b_->restore(*start_);
        for (uint32_t i = 0; i < 4; ++i) b_->write8(buffer + i, 0);
        for (const auto& [r, v] : {std::pair{0, hi2c}, {1, uint32_t{SENSOR_READ & 0xFEu}}, {2, buffer}, {3, size}})
            b_->set_reg(r, v);
        b_->write32(b_->sp() - 4, 10);  // fifth argument on the stack: 10 ms
        b_->set_reg(13, b_->sp() - 4);
        b_->set_reg(14, back | 1u);
        b_->set_reg(15, fn_address(*b_, "HAL_I2C_Master_Receive"));
        ASSERT_TRUE(b_->run_to(back, 72'000'000 / 50)) << size << " bytes: " << b_->error();
        EXPECT_EQ(b_->error(), "") << size << " bytes";
        EXPECT_EQ(b_->reg(0), 0u) << size << " bytes";
        const std::vector<uint8_t> expected{0x25, 0x80, 0xFF, 0xFF};
        for (uint32_t i = 0; i < size; ++i)
            EXPECT_EQ(b_->read8(buffer + i), expected[i]) << size << " bytes, byte " << i;
        EXPECT_EQ(b_->i2c_log().back().data.size(), size) << "no byte read beyond the asked ones";
    }
}

// Calibration only with the converter on and past its stabilisation time.
TEST_F(EmuOrder, AdcCalibratesOnlyOnceOnAndStable) {
    auto calibrate = [this](bool power_up, uint64_t settle_cycles) {
        return run([this, power_up, settle_cycles] {
            wr(ADC_CR2, 0);  // off, as after reset
            b_->run_for(1000);
            if (power_up) wr(ADC_CR2, ADON);
            b_->run_for(settle_cycles);
            wr(ADC_CR2, ADON | RSTCAL);
            wait(ADC_CR2, RSTCAL, false);
            wr(ADC_CR2, ADON | CAL);
            wait(ADC_CR2, CAL, false);
        });
    };
    EXPECT_EQ(calibrate(true, 72 + 12), "") << "tSTAB (1 us) and two ADC clocks";
    EXPECT_TRUE(refused(calibrate(true, 0), "before the converter has stabilised"));
    EXPECT_TRUE(refused(calibrate(false, 100), "with the converter off"));
}

// The link's format and speed are set with SPE off, and SPE goes off only
// once the last frame has left.
TEST_F(EmuOrder, SpiConfiguredOnlyWhileDisabled) {
    enum class Slip { None, ConfigWhileOn, OffDuringFrame };
    auto reconfigure = [this](Slip slip) {
        return run([this, slip] {
            const uint32_t cr1 = rd(SPI_CR1);
            EXPECT_TRUE(cr1 & SPE) << "the image leaves the link enabled";
            wr(SPI_DR, 0x00);
            if (slip != Slip::OffDuringFrame) {
                wait(SPI_SR, SR_TXE);
                wait(SPI_SR, SR_BSY, false);
            }
            if (slip != Slip::ConfigWhileOn) wr(SPI_CR1, cr1 & ~SPE);
            wr(SPI_CR1, ((cr1 & ~SPE) ^ BR_MASK) | (slip == Slip::ConfigWhileOn ? SPE : 0u));
            wr(SPI_CR1, (cr1 ^ BR_MASK) | SPE);
        });
    };
    EXPECT_EQ(reconfigure(Slip::None), "");
    EXPECT_TRUE(refused(reconfigure(Slip::ConfigWhileOn), "configuration changed while the SPI is enabled"));
    EXPECT_TRUE(refused(reconfigure(Slip::OffDuringFrame), "disabled while a frame is being sent"));
}
