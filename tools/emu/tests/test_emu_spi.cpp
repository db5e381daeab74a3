// The SPI transmit of the register backend, called in the image the way the
// display calls it and the ways it does not: the result, the handle's state
// (its lock), and a byte that has left the wire by the time the call returns.
#include "emu_support.h"

#include <array>
#include <optional>

using namespace emu_test;

namespace {

// The handle as the 32-bit image lays it out: Instance, eleven init words, State.
constexpr uint32_t INIT_MODE = 4, STATE = 4 + 11 * 4;
constexpr uint32_t READY = 1, BUSY_TX = 3;
constexpr uint32_t OK = 0, ERROR = 1, BUSY = 2, TIMEOUT = 3;
constexpr uint32_t NO_LIMIT = 0xFFFFFFFFu;

class EmuSpi : public ::testing::Test {
protected:
    void SetUp() override {
        b_ = make_board();
        b_->attach_ina226(0x40, 9600);
        b_->set_adc(CH_KEYS, KEY_NONE);
        run_ms(*b_, 300);
        // The foreground at the start of a wait: the display is deselected and idle.
        ASSERT_TRUE(b_->run_to(fn_address(*b_, "HAL_Delay"), 72'000'000));
        hspi_ = require_symbol(*b_, "hspi1");
        data_ = require_symbol(*b_, "Buffer_Frame");
    }

    // Calls fn(args) from here and runs until it returns (its result) or the limit passes.
    std::optional<uint32_t> call(const char* fn, std::array<uint32_t, 4> args, double limit_ms) {
        const uint32_t back = fn_address(*b_, "HAL_Delay");
        for (int r = 0; r < 4; ++r) b_->set_reg(r, args[r]);
        b_->set_reg(14, back | 1u);
        b_->set_reg(15, fn_address(*b_, fn));
        if (!b_->run_to(back, static_cast<uint64_t>(limit_ms * 72'000))) return std::nullopt;
        EXPECT_EQ(b_->error(), "");
        return b_->reg(0);
    }

    std::optional<uint32_t> transmit(uint32_t data, uint32_t size, uint32_t timeout, double limit_ms = 5) {
        bytes_before_ = b_->spi_bytes();
        return call("HAL_SPI_Transmit", {hspi_, data, size, timeout}, limit_ms);
    }
    unsigned bytes_sent() const { return b_->spi_bytes() - bytes_before_; }
    uint32_t state() const { return b_->read8(hspi_ + STATE); }

    std::unique_ptr<emu::Emulator> b_;
    uint32_t hspi_ = 0, data_ = 0;
    unsigned bytes_before_ = 0;
};

}  // namespace

TEST_F(EmuSpi, BytesHaveLeftTheWireWhenTheCallReturnsReady) {
    struct Case {
        uint32_t size, timeout;
    };
    for (const Case c : {Case{1, NO_LIMIT}, Case{3, NO_LIMIT}, Case{1, 10}, Case{4, 10}}) {
        EXPECT_EQ(transmit(data_, c.size, c.timeout), OK) << c.size << " bytes, limit " << c.timeout;
        // spi_bytes counts frames whose last bit has been shifted out.
        EXPECT_EQ(bytes_sent(), c.size) << c.size << " bytes, limit " << c.timeout;
        EXPECT_EQ(state(), READY);
        EXPECT_EQ(call("HAL_SPI_GetState", {hspi_, 0, 0, 0}, 1), READY);
    }
}

TEST_F(EmuSpi, RefusesABusyHandleAndBadArgumentsWithoutSending) {
    b_->write8(hspi_ + STATE, BUSY_TX);
    EXPECT_EQ(transmit(data_, 1, NO_LIMIT), BUSY);
    EXPECT_EQ(state(), BUSY_TX) << "the holder's state stays";
    b_->write8(hspi_ + STATE, READY);
    EXPECT_EQ(transmit(0, 1, NO_LIMIT), ERROR);
    EXPECT_EQ(transmit(data_, 0, NO_LIMIT), ERROR);
    EXPECT_EQ(transmit(data_, 0, 10), ERROR);
    EXPECT_EQ(bytes_sent(), 0u);
    EXPECT_EQ(state(), READY);
}

// A peripheral that never sends (set up as a slave, no clock comes): a time
// limit ends the call with a time-out and a free handle; without one it waits.
TEST_F(EmuSpi, AStalledLinkTimesOutUnderALimitAndWaitsWithoutOne) {
    b_->write32(hspi_ + INIT_MODE, 0);
    ASSERT_EQ(call("HAL_SPI_Init", {hspi_, 0, 0, 0}, 1), OK);
    const double t0 = b_->now_ms();
    EXPECT_EQ(transmit(data_, 2, 5, 20), TIMEOUT);
    EXPECT_GE(b_->now_ms() - t0, 5.0);
    EXPECT_EQ(bytes_sent(), 0u);
    EXPECT_EQ(state(), READY);
    EXPECT_EQ(transmit(data_, 1, NO_LIMIT, 20), std::nullopt) << "returned without its byte sent";
}
