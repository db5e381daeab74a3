// ADC acquisition on the simulated board: scans, sums, the filter step and the
// recovery from a scan that never completes.
#include <gtest/gtest.h>

#include <array>

#include <acquisition/adc.h>
#include <board/board.h>
#include <sim/board.h>

namespace {

struct Inputs {
    uint16_t current;
    uint16_t forward;
    uint16_t reflected;
};

std::array<uint16_t, 3> outputs() {
    return {adc_out[0], adc_out[1], adc_out[2]};
}

// Tick, DMA channel and ADC set up as start-up leaves them; the test then
// plays the part of the mode loops.
class Acquisition : public ::testing::Test {
protected:
    void SetUp() override {
        HAL_Init();
        MX_GPIO_Init();
        MX_DMA_Init();
        MX_ADC1_Init();
    }

    static void set_inputs(Inputs in, uint16_t keys = 0) {
        sim::set_adc(1, keys);
        sim::set_adc(2, in.current);
        sim::set_adc(3, in.forward);
        sim::set_adc(4, in.reflected);
    }

    // One complete scan with these inputs, well inside a filter period.
    static void scan(Inputs in) {
        set_inputs(in);
        while (start_adc_cnt != 0) sim::advance(sim::ms(0.25));
        ASSERT_EQ(end_adc_flag, 1);
        ASSERT_GT(calc_adc_cnt, 0u);
        ADC_1_start_conversion();
        EXPECT_EQ(end_adc_flag, 0);
        sim::advance(sim::ms(0.05));  // a scan takes 18 us
        ASSERT_EQ(end_adc_flag, 1);
    }

    // Waits for the filter step to fall due and runs it without starting a
    // scan, so each period holds exactly the scans the test made.
    static void filter_step() {
        while (calc_adc_cnt != 0) sim::advance(sim::ms(1));
        start_adc_cnt = 1;
        ADC_1_start_conversion();
        EXPECT_EQ(calc_adc_cnt, 200u);
        EXPECT_EQ(end_adc_filter_flag, 1);
    }

    static void period(std::initializer_list<Inputs> scans) {
        for (const Inputs& in : scans) scan(in);
        filter_step();
    }

    static void steady_periods(int n, unsigned scans, Inputs in) {
        for (int k = 0; k < n; ++k) {
            for (unsigned s = 0; s < scans; ++s) scan(in);
            filter_step();
        }
    }

    // What a mode loop does on every pass, about 10 ms each.
    static void loop_for_ms(uint32_t ms) {
        const uint32_t end = PLT_GetTick() + ms;
        while (PLT_GetTick() < end) {
            if (end_adc_flag == 1) ADC_1_start_conversion();
            HAL_Delay(10);
        }
    }
};

}  // namespace

// From reset with a steady input, the shared write position fills row 1 first,
// then row 0, then row 2.
TEST_F(Acquisition, SteadyInputReachesTheOutputsAtSteps5To7) {
    const Inputs in{1111, 2222, 3333};
    EXPECT_EQ(end_adc_filter_flag, 0);
    const std::array<std::array<uint16_t, 3>, 7> want = {{
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
        {0, 0, 0},
        {0, 2222, 0},
        {1111, 2222, 0},
        {1111, 2222, 3333},
    }};
    for (size_t step = 0; step < want.size(); ++step) {
        period({in, in, in});
        EXPECT_EQ(outputs(), want[step]) << "after filter step " << step + 1;
    }
}

// After n filter steps the next write goes to position 3n mod 10. Probe: into a
// row of zeros, write a high value again and again; a write at position p
// removes a zero while p lies below the number of zeros left, and the median
// shows the high value once five zeros are gone. The number of writes that
// takes depends on the starting position: 8 from 3, 7 from 6, 9 from 2
// (5 from 0, 1 or 9).
class WritePosition : public Acquisition, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(WritePosition, AfterFilterSteps) {
    const auto [steps, writes_needed] = GetParam();
    for (int k = 0; k < steps; ++k) filter_step();  // empty periods: rows stay zero
    ASSERT_EQ(outputs(), (std::array<uint16_t, 3>{0, 0, 0}));
    int writes = 0;
    while (writes < 10 && findMedianN_optim_mod(0, 4000) != 4000) ++writes;
    EXPECT_EQ(writes + 1, writes_needed);
}

INSTANTIATE_TEST_SUITE_P(Steps1_2_4, WritePosition,
                         ::testing::Values(std::pair{1, 8}, std::pair{2, 7}, std::pair{4, 9}));

TEST_F(Acquisition, AveragesTruncate) {
    // Sums 10, 8 and 12284 over three scans: averages 3, 2 and 4094.
    for (int k = 0; k < 7; ++k) period({{3, 2, 4095}, {3, 2, 4095}, {4, 4, 4094}});
    EXPECT_EQ(outputs(), (std::array<uint16_t, 3>{3, 2, 4094}));
}

TEST_F(Acquisition, FullScalePeriodIsNotWrapped) {
    const Inputs full{4095, 4095, 4095};
    for (int s = 0; s < 20; ++s) scan(full);
    EXPECT_EQ(adc_sum[0], 20u * 4095u);  // 81900, past 16 bits
    EXPECT_EQ(adc_samples_cnt, 20u);
    filter_step();
    EXPECT_EQ(adc_sum[0], 0u);
    EXPECT_EQ(adc_samples_cnt, 0u);
    steady_periods(6, 20, full);
    EXPECT_EQ(outputs(), (std::array<uint16_t, 3>{4095, 4095, 4095}));
}

TEST_F(Acquisition, AtMostOneScanStartsPerTick) {
    set_inputs({1, 2, 3});
    while (start_adc_cnt != 0) sim::advance(sim::ms(0.1));
    const uint32_t tick = PLT_GetTick();
    ADC_1_start_conversion();
    sim::advance(sim::ms(0.05));
    ASSERT_EQ(end_adc_flag, 1);  // finished, but the countdown holds the next start
    ADC_1_start_conversion();
    ADC_1_start_conversion();
    ASSERT_EQ(PLT_GetTick(), tick);
    EXPECT_EQ(sim::scans_started(), 1u);
    EXPECT_EQ(adc_samples_cnt, 1u);
    sim::advance(sim::ms(1));
    ADC_1_start_conversion();
    EXPECT_EQ(sim::scans_started(), 2u);
}

TEST_F(Acquisition, EmptyPeriodFeedsZeroAndStillSetsTheFlag) {
    // The very first period is empty, so only this step can set the flag.
    ASSERT_EQ(end_adc_filter_flag, 0);
    ASSERT_EQ(adc_samples_cnt, 0u);
    filter_step();
    EXPECT_EQ(end_adc_filter_flag, 1);
    // Ten steady steps rewrite every position of every row.
    steady_periods(10, 3, {500, 600, 700});
    ASSERT_EQ(outputs(), (std::array<uint16_t, 3>{500, 600, 700}));
    int steps = 0;
    while (outputs() != std::array<uint16_t, 3>{0, 0, 0} && steps < 10) {
        filter_step();  // no scan in the period
        ++steps;
    }
    EXPECT_LE(steps, 9);
    EXPECT_EQ(outputs(), (std::array<uint16_t, 3>{0, 0, 0}));
}

TEST_F(Acquisition, KeyRankIsKeptWhileTheOthersAreCleared) {
    set_inputs({100, 200, 300}, 1234);
    while (start_adc_cnt != 0) sim::advance(sim::ms(0.1));
    ADC_1_start_conversion();
    sim::advance(sim::ms(0.05));
    EXPECT_EQ(adc_values[0], 1234);
    EXPECT_EQ(adc_values[1], 0);
    EXPECT_EQ(adc_values[2], 0);
    EXPECT_EQ(adc_values[3], 0);
    EXPECT_EQ(adc_sum[0], 100u);
    EXPECT_EQ(adc_sum[1], 200u);
    EXPECT_EQ(adc_sum[2], 300u);
    EXPECT_EQ(adc_samples_cnt, 1u);
    filter_step();
    EXPECT_EQ(adc_values[0], 1234);  // the filter step leaves the key count alone
}

// A scan whose DMA never completes is given up after a few ticks, so the loops
// keep scanning; a completion arriving after that is not counted.
TEST_F(Acquisition, StuckScanIsGivenUpAndScanningResumes) {
    set_inputs({100, 200, 300});
    sim::set_dma_stuck(true);
    while (start_adc_cnt != 0) sim::advance(sim::ms(0.1));
    ADC_1_start_conversion();
    ASSERT_EQ(end_adc_flag, 0);

    // Another ADC's completion does not end this scan.
    ADC_TypeDef other_adc{2};
    ADC_HandleTypeDef other{};
    other.Instance = &other_adc;
    HAL_ADC_ConvCpltCallback(&other);
    EXPECT_EQ(end_adc_flag, 0);

    sim::advance(sim::ms(ADC_SCAN_LOST_MS - 1));
    EXPECT_EQ(end_adc_flag, 0);
    sim::advance(sim::ms(1.5));
    EXPECT_EQ(end_adc_flag, 1);

    // The given-up scan ending late changes nothing.
    HAL_ADC_ConvCpltCallback(&hadc1);
    EXPECT_EQ(adc_samples_cnt, 0u);
    EXPECT_EQ(adc_sum[0], 0u);

    // The next pass starts a new scan.
    ADC_1_start_conversion();
    EXPECT_EQ(sim::scans_started(), 2u);
}

TEST_F(Acquisition, ModeLoopsKeepRunningThroughAStuckDma) {
    set_inputs({1500, 2500, 3500});
    sim::set_dma_stuck(true);
    loop_for_ms(300);
    const unsigned started_while_stuck = sim::scans_started();
    EXPECT_GT(started_while_stuck, 10u);  // about one per 10 ms pass
    EXPECT_EQ(sim::scans_completed(), 0u);
    EXPECT_EQ(end_adc_filter_flag, 1);  // filter steps went on, fed 0

    sim::set_dma_stuck(false);
    loop_for_ms(3000);
    EXPECT_GT(sim::scans_completed(), 200u);
    EXPECT_EQ(outputs(), (std::array<uint16_t, 3>{1500, 2500, 3500}));
}
