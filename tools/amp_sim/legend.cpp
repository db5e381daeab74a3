#include "legend.h"

#include <array>
#include <cstdint>
#include <string_view>

#include <app/corvel.h>
#include <display/cp1251.h>

namespace amp_sim {

namespace {

// A text of the firmware's (Windows-1251, ended by its line feed) as UTF-8.
template <std::size_t N>
std::string utf8(const std::array<uint8_t, N>& record) {
    std::string s;
    for (const uint8_t byte : record) {
        if (byte == '\n' || byte == 0) break;
        char bytes[3] = {};
        s.append(bytes, static_cast<std::size_t>(cp1251::to_utf8(byte, bytes)));
    }
    return s;
}

constexpr std::string_view REFUSED = "nothing while transmitting (the press waits for PTT to drop)";

Legend work(const FirmwareView& fw) {
    const bool tx = fw.flag_ptt_on == 1;
    const bool att_control = fw.settings[SET_POWER_CTRL] == 1;
    const bool manual = fw.settings[SET_LPF_MODE] == 0;
    Legend l{"Work screen", {}, {}};
    l.fields = {
        {"Мощность", "output power, W: forward minus reflected, while transmitting; --- while receiving"},
        {"", att_control ? "the number after it: drive attenuation, dB (in force only while transmitting)"
                         : "no attenuation shown: attenuator control is off in the settings"},
        {"КСВ", "SWR, from 1 W of output power while transmitting; --- otherwise"},
        {"Диапазон ФНЧ", manual ? "low-pass filter band in circuit, set by hand"
                                : "low-pass filter band in circuit, following the band data (ABCD)"},
        {"Uв:", "supply voltage, V (INA226); ??? when no sensor answers"},
        {"Iа:", "supply current, A (ACS712); ??? when it reads 0"},
    };
    std::string action;
    if (fw.sel_work_param == 0) {
        action = !att_control ? "nothing: attenuator control is off in the settings"
                 : tx         ? "step the drive attenuator by 0.5 dB (up to 31.5 dB, then down)"
                              : "nothing: the attenuator steps only while transmitting";
    } else {
        action = tx       ? std::string(REFUSED)
                 : manual ? "next low-pass filter band"
                          : "nothing: the band follows the band data (set filter control by hand in the settings)";
    }
    l.keys = {
        {"MODE", tx ? std::string(REFUSED) : "open the settings"},
        {"NEXT",
         tx ? std::string(REFUSED) : std::string("select the ") + (fw.sel_work_param == 0 ? "band row" : "power row")},
        {"ACTION", action},
    };
    return l;
}

Legend settings(const FirmwareView& fw) {
    static constexpr std::array<std::string_view, 4> ROWS{
        "backlight: вкл on, выкл off",
        "attenuator control: вкл lets ACTION step the drive attenuator on the work screen",
        "filter control: ABCD follows the transceiver's band data, ручн sets the band by hand",
        "output impedance for the power and SWR readouts, ohm (50 or 75)",
    };
    static constexpr std::array<std::string_view, 4> CHANGE{
        "switch the backlight on or off",
        "switch attenuator control on or off",
        "switch filter control between ABCD and by hand",
        "switch the output impedance between 50 and 75 ohm",
    };
    Legend l{"Settings", {{"НАСТРОЙКИ:", "settings (nothing is stored: every power-up starts from the defaults)"}}, {}};
    for (std::size_t row = 0; row < MENU_index.size(); ++row)
        l.fields.push_back({utf8(MENU_index[row]), std::string(ROWS[row])});
    const std::size_t sel = fw.sel_param < ROWS.size() ? fw.sel_param : 0;
    l.keys = {
        {"MODE", fw.flag_ptt_on == 1 ? std::string(REFUSED) : "open the calibration screen"},
        {"NEXT", "select the next row (now: " + utf8(MENU_index[sel]) + ")"},
        {"ACTION", std::string(CHANGE[sel])},
    };
    return l;
}

Legend calibration(const FirmwareView& fw) {
    Legend l{"Calibration", {}, {}};
    l.fields = {
        {"КАЛИБРОВКА:", "calibration of the supply voltmeter"},
        {utf8(CALIBRATE_index[0]), "supply voltage, V, as the INA226 reads it with the multiplier now; ??? without it"},
        {utf8(CALIBRATE_index[1]), "supply current, A, with its sign (ACS712)"},
        {"Uп:", "forward detector, volts at the pin"},
        {"Pп:", "forward power, W"},
        {"Uо:", "reflected detector, volts at the pin"},
        {"Pо:", "reflected power, W"},
    };
    l.keys = {
        {"MODE", fw.flag_ptt_on == 1 ? std::string(REFUSED) : "back to the work screen"},
        {"NEXT", "voltmeter multiplier up by 0.1 (past 200 it starts again at 0)"},
        {"ACTION", "voltmeter multiplier down by 0.1"},
    };
    return l;
}

}  // namespace

Legend legend(const FirmwareView& fw) {
    switch (fw.prog_state) {
        case MODE_SETUP:
            return settings(fw);
        case MODE_CALIBRATE:
            return calibration(fw);
        default:
            return work(fw);
    }
}

}  // namespace amp_sim
