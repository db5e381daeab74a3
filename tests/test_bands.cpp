// Low-pass filter bands: filter lines, band data, manual stepping and the label.
#include <gtest/gtest.h>

#include <algorithm>

#include <app/corvel.h>
#include <board/board.h>
#include <support/firmware.h>

namespace {

constexpr std::string_view BAND_CHARS = "0123456789м";

// Reads at the label position of the band in LPF_active, so a test must check or settle the band
// first. A highlighted label is read as unlit ink on lit ground, and one drawn with the other
// polarity does not read back as its text.
fw::TextRead band_label_read(bool highlighted = false) {
    return fw::read_text(fw::glass, BANDS[LPF_active].label_x, 25, highlighted, BAND_CHARS);
}
std::string band_label(bool highlighted = false) {
    return band_label_read(highlighted).text;
}

// Counts exact matches of operation and arguments since the last clear_trace, so a line written
// high and the same line written low are counted apart.
unsigned count_in_trace(const sim::Call& entry) {
    const auto& t = sim::trace();
    return static_cast<unsigned>(std::count(t.begin(), t.end(), entry));
}

}  // namespace

TEST(Bands, StartUpStepsToFortyMetresWithFourSingleLineWrites) {
    MX_GPIO_Init();
    // Tracing starts after the GPIO setup, so that only what LPF_change_band does is recorded.
    sim::enable_trace(true);
    sim::clear_trace();
    LPF_change_band();
    EXPECT_EQ(LPF_active, 2);
    // Code 2 is binary 0010, so D1 alone is high.
    EXPECT_EQ(lpf_lines_code(), 2u);
    // One write per line, D0..D3 (PB0, PB1, PB3, PB4), nothing else.
    std::vector<sim::Call> writes;
    for (const auto& e : sim::trace())
        if (e.op == sim::Op::LineWrite) writes.push_back(e);
    // Vector equality checks the order D0 to D3 as well as the levels, and fails on a repeated or
    // extra line write.
    EXPECT_EQ(writes, (std::vector<sim::Call>{line_write(LPF_D0, false), line_write(LPF_D1, true),
                                              line_write(LPF_D2, false), line_write(LPF_D3, false)}));
}

// The nine bands as they stand on the glass and on the lines.
TEST(Bands, NineBandsFromOneSixtyToTenMetres) {
    ASSERT_EQ(BAND_COUNT, 9u);
    const char* labels[] = {"160м", "80м", "40м", "30м", "20м", "17м", "15м", "12м", "10м"};
    const uint8_t xs[] = {96, 98, 98, 98, 98, 100, 100, 100, 100};
    for (unsigned i = 0; i < BAND_COUNT; ++i) {
        EXPECT_STREQ(BANDS[i].label, labels[i]);
        EXPECT_EQ(BANDS[i].label_x, xs[i]);
    }
    EXPECT_EQ(LAST_BAND, 8) << "10 m is the last band";
}

TEST(Bands, ManualSteppingWrapsFromTheLastBandToTheFirst) {
    MX_GPIO_Init();
    // Starting one below the end covers both cases: the first call goes 7 to 8, the second 8 to 0.
    LPF_active = LAST_BAND - 1;
    LPF_change_band();
    EXPECT_EQ(LPF_active, LAST_BAND);
    EXPECT_EQ(lpf_lines_code(), unsigned{LAST_BAND});
    LPF_change_band();
    EXPECT_EQ(LPF_active, 0);
    EXPECT_EQ(lpf_lines_code(), 0u);
}

TEST(Bands, BandDataFollowedEveryCodeAndCodesPastTheLastBandIgnored) {
    fw::power_up();
    EXPECT_EQ(LPF_active, 0) << "inputs pulled low select 160 m";
    EXPECT_EQ(lpf_lines_code(), 0u);
    EXPECT_EQ(band_label(), "160м");

    // The same code is the input, the expected LPF_active and the line pattern, so this holds only
    // while each table entry sits at the index equal to its code.
    for (const auto& band : BANDS) {
        SCOPED_TRACE(band.label);
        drive_band_code(band.code);
        // A pass takes a little over 10 ms, so 40 ms gives the new code about three passes to
        // reach the lines and the glass.
        sim::run_for_ms(40);
        EXPECT_EQ(LPF_active, band.code);
        EXPECT_EQ(lpf_lines_code(), band.code);
        // Start plus width gives the end: "80м" runs from 98 to 116 and "17м" from 100 to 116,
        // while "160м" runs from 96 to 118.
        const auto label = band_label_read();
        EXPECT_EQ(label.text, band.label);
        // Labels are right-aligned at 116; "160м" is one column too wide.
        EXPECT_EQ(label.end_x, label.text == "160м" ? 118 : 116);
    }
    // The loop above ends on the last band. Moving to 5 first tells an ignored code apart from one
    // clamped to the last band.
    drive_band_code(5);
    sim::run_for_ms(40);
    for (unsigned code = BAND_COUNT; code < BAND_CODES; ++code) {
        drive_band_code(code);
        sim::run_for_ms(40);
        EXPECT_EQ(LPF_active, 5) << "code " << code;
        EXPECT_EQ(lpf_lines_code(), 5u) << "code " << code;
        EXPECT_EQ(band_label(), "17м") << "code " << code;
    }
}

TEST(Bands, FilterLinesRewrittenOnEveryPass) {
    // The code is set before power-up, so the band is already settled when tracing begins and no
    // write of another pattern is counted.
    drive_band_code(6);
    fw::power_up();
    sim::enable_trace(true);
    sim::clear_trace();
    sim::run_for_ms(200);
    // Each pass waits 10 ms once, so the delay entries count the passes.
    const unsigned passes = count_in_trace({sim::Op::Delay, {10}});
    ASSERT_GE(passes, 10u);
    // D1 and D2 high, D0 and D3 low, all four written in each pass.
    for (const auto& write :
         {line_write(LPF_D0, false), line_write(LPF_D1, true), line_write(LPF_D2, true), line_write(LPF_D3, false)}) {
        const unsigned n = count_in_trace(write);
        // The traced window can open or close in the middle of a pass, so the write count may
        // differ from the pass count by one either way. With 19 passes, 18 to 20 writes are
        // accepted.
        EXPECT_GE(n + 1, passes) << sim::to_string(write);
        EXPECT_LE(n, passes + 1) << sim::to_string(write);
    }
}

TEST(Bands, FrozenWhileTransmittingAndAppliedAfter) {
    drive_band_code(3);
    fw::power_up();
    drive(PTT_IN, true);
    // The transmit state must be seen before the band data changes, or the new code could still be
    // taken while receiving.
    sim::run_for_ms(30);
    drive_band_code(6);
    sim::run_for_ms(300);
    EXPECT_EQ(LPF_active, 3);
    EXPECT_EQ(lpf_lines_code(), 3u);
    drive(PTT_IN, false);
    sim::run_for_ms(30);
    EXPECT_EQ(LPF_active, 6);
    EXPECT_EQ(lpf_lines_code(), 6u);
}

TEST(Bands, LabelHighlightOnlyForManualBandRowWhileReceiving) {
    struct Case {
        uint8_t selected_row, lpf_mode, ptt;
        bool highlighted;
    };
    const Case cases[] = {
        {1, 0, 0, true},   // manual, band row, receiving
        {1, 1, 0, false},  // band data followed
        {1, 0, 1, false},  // transmitting
        {0, 0, 0, false},  // power row selected
    };
    // Band 0 fixes the label to "160м" at column 96, which the reads below rely on.
    LPF_active = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "row " << int{c.selected_row} << " mode " << int{c.lpf_mode} << " ptt "
                                        << int{c.ptt});
        sel_work_param = c.selected_row;
        Settings_PA[SET_LPF_MODE] = c.lpf_mode;
        flag_ptt_on = c.ptt;
        // Clearing removes the previous case's pixels, so the ground checked below comes from this
        // call alone.
        LCD_Clean_Buffer_Frame();
        LPF_label_display();
        // Read from the frame buffer, because the label is drawn directly here and nothing sends
        // it to the glass.
        const auto r = fw::read_text(fw::frame, 96, 25, c.highlighted, BAND_CHARS);
        EXPECT_EQ(r.text, "160м");
        EXPECT_EQ(r.end_x, 118);
        // The highlight must fill the whole field, so the ground left of the label (87 to 95) and
        // right of it (118 to 127) is lit or dark along with it.
        EXPECT_TRUE(fw::area_is(fw::frame, 87, 25, 95, 35, c.highlighted));
        EXPECT_TRUE(fw::area_is(fw::frame, r.end_x, 25, 127, 35, c.highlighted));
        EXPECT_TRUE(fw::area_is(fw::frame, 87, 24, 127, 24, false)) << "nothing above the field";
    }
}
