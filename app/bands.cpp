// Low-pass filter bands: the active band, its 4-bit code on the filter
// lines, the transceiver's band data and the band label of the work screen.
#include <app/corvel.h>
#include <board/board.h>
#include <board/pins.h>
#include <display/cp1251.h>
#include <display/gmg12864.h>

uint8_t LPF_active = 1;

namespace {

consteval std::array<std::array<uint8_t, 5>, BAND_COUNT> band_labels() {
    std::array<std::array<uint8_t, 5>, BAND_COUNT> out{};
    for (std::size_t i = 0; i < BANDS.size(); ++i) out[i] = cp1251::record<5>(std::string_view(BANDS[i].label));
    return out;
}

consteval std::array<uint8_t, BAND_COUNT> label_xs() {
    std::array<uint8_t, BAND_COUNT> out{};
    for (std::size_t i = 0; i < BANDS.size(); ++i) out[i] = BANDS[i].label_x;
    return out;
}
constexpr std::array<uint8_t, BAND_COUNT> LPF_label_x = label_xs();

}  // namespace

constexpr std::array<std::array<uint8_t, 5>, BAND_COUNT> LPF_band_string = band_labels();

void LPF_change_band(void) {
    uint8_t next = static_cast<uint8_t>(LPF_active + 1);
    if (next > LAST_BAND) next = 0;
    LPF_active = next;
    // All four lines on every call, one set/reset write each.
    for (unsigned bit = 0; bit < LPF_LINES.size(); ++bit) LINE_Write(LPF_LINES[bit], ((LPF_active >> bit) & 1u) != 0);
}

namespace {

// Makes the band that the band data name active; false for codes that name none.
bool follow_band_data() {
    for (uint8_t code = 0; code <= LAST_BAND; ++code) {
        bool match = true;
        for (unsigned bit = 0; bit < BAND_LINES.size(); ++bit) {
            if (LINE_Read(BAND_LINES[bit]) != (((code >> bit) & 1u) != 0)) {
                match = false;
                break;
            }
        }
        if (match) {
            // One below, so that the step lands on the code (0 wraps through 255).
            LPF_active = static_cast<uint8_t>(code - 1);
            LPF_change_band();
            return true;
        }
    }
    // Codes past the last band name no band: nothing changes.
    return false;
}

}  // namespace

void LPF_external_command(void) {
    follow_band_data();
}

void LPF_start_band(void) {
    // A transceiver already keyed at power-up sends its RF before the loops
    // ever follow the band data, and they never do while PTT stays high: the
    // first band is the band data's, whatever PTT says, written once with no
    // step through the start band on the way. The start band stands only
    // when the band data name none, or when the filter is set by hand.
    if (Settings_PA[SET_LPF_MODE] == 0 || !follow_band_data()) LPF_change_band();
}

void LPF_label_display(void) {
    const uint8_t x = LPF_label_x[LPF_active];
    // Highlighted only when the action button would step the band.
    const uint8_t c = (sel_work_param == 1 && Settings_PA[SET_LPF_MODE] == 0 && flag_ptt_on != 1) ? 1 : 0;
    LCD_Draw_Rectangle_Filled(87, 25, 127, 10, c);
    LCD_Output_String(x, 25, LPF_band_string[LPF_active].data(), 0, c);
    LCD_Draw_Rectangle_Filled(lastPxString_X, 25, 127, 10, c);
}
