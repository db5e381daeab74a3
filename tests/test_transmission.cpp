// One transmission from start to end: PTT high, two attenuator steps, PTT low.
#include <gtest/gtest.h>

#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

// Mixes three sources: firmware variables, board lines and text read off the glass. The line code
// and the stored code are separate fields because they part after release, when the lines read 0
// and att_data still holds 2.
struct Seen {
    bool transmitting;
    bool lamp_lit;
    unsigned att_lines;
    unsigned att_code;
    std::string attenuation, power, swr;
};

// The flag counts as transmitting only at exactly 1, and the same value is passed on when the
// power field is read.
Seen seen() {
    const bool tx = flag_ptt_on == 1;
    return Seen{tx,
                active(PTT_LED),
                att_lines_code(),
                att_data,
                fw::glass_text_at(58, 1),
                fw::glass_text_at(90, 1, tx),
                fw::glass_text_at(90, 13)};
}

// Uses EXPECT throughout, so one wrong field does not hide the others. A failure is reported from
// inside this helper, so callers set a SCOPED_TRACE to tell which stage it belongs to.
void expect_seen(const Seen& want) {
    const Seen have = seen();
    EXPECT_EQ(have.transmitting, want.transmitting);
    EXPECT_EQ(have.lamp_lit, want.lamp_lit);
    EXPECT_EQ(have.att_lines, want.att_lines);
    EXPECT_EQ(have.att_code, want.att_code);
    EXPECT_EQ(have.attenuation, want.attenuation);
    EXPECT_EQ(have.power, want.power);
    EXPECT_EQ(have.swr, want.swr);
}

}  // namespace

// The stages share one running board and must stay in order: band 4 has to be active before 7 is
// offered, and the last check needs the two steps made earlier.
TEST(Transmission, WalkThrough) {
    sim::set_adc(fw::CH_FORWARD, 2000);
    sim::set_adc(fw::CH_REFLECTED, 1000);
    drive_band_code(4);
    fw::power_up(fw::FILTER_FILLED_MS);
    {
        SCOPED_TRACE("receiving");
        expect_seen({false, false, 0, 0, "-0.0", "---", "---"});
    }

    drive(PTT_IN, true);
    sim::run_for_ms(0.05);  // the edge handler runs at once, before the next pass
    EXPECT_EQ(flag_ptt_on, 1);
    EXPECT_TRUE(active(PTT_LED)) << "lamp lit";
    sim::run_for_ms(30);
    {
        SCOPED_TRACE("transmitting");
        expect_seen({true, true, 0, 0, "-0.0", "13.6", "3.30"});
    }
    // Code 7 stays on the band lines from here on, so the filter must hold 4 now and move to 7
    // after release without a new drive.
    drive_band_code(7);
    sim::run_for_ms(50);
    EXPECT_EQ(LPF_active, 4) << "band data not followed while transmitting";

    fw::press(fw::KEY_ACTION);
    {
        SCOPED_TRACE("first step");
        expect_seen({true, true, 1, 1, "-0.5", "13.6", "3.30"});
    }
    // Each step adds one to the code and 0.5 dB to the text, so code 2 reads "-1.0".
    fw::press(fw::KEY_ACTION);
    {
        SCOPED_TRACE("second step");
        expect_seen({true, true, 2, 2, "-1.0", "13.6", "3.30"});
    }

    drive(PTT_IN, false);
    sim::run_for_ms(0.05);
    EXPECT_EQ(att_lines_code(), 0u) << "0 dB at once on release";
    EXPECT_FALSE(active(PTT_LED)) << "lamp dark";
    sim::run_for_ms(30);
    {
        SCOPED_TRACE("released");
        // The attenuation text follows the stored code, not the lines: it still reads "-1.0" with
        // the lines at 0.
        expect_seen({false, false, 0, 2, "-1.0", "---", "---"});
    }
    EXPECT_EQ(LPF_active, 7) << "band data followed again";

    drive(PTT_IN, true);
    sim::run_for_ms(0.05);
    EXPECT_EQ(att_lines_code(), 2u) << "the stepped code comes back with the next transmission";
}
