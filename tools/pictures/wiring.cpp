#include <pictures/wiring.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <sstream>
#include <string_view>
#include <vector>

#include <board/board_data.h>

namespace pictures {

namespace {

struct Part {
    std::string_view prefix;  // of the line names it takes
    std::string_view name;
    std::string_view colour;
};

// The first prefix that matches a line's name gives its part.
constexpr std::array<Part, 8> PARTS{{
    {"LCD_", "display module (ST7565, SPI)", "#3d6fb4"},
    {"ATT_", "drive attenuator (PE4302)", "#c0392b"},
    {"LPF_", "low-pass filter board", "#4d8b31"},
    {"BAND_", "band data from the transceiver", "#7d3c98"},
    {"ADC_KEYS", "three keys on one resistor ladder", "#d35400"},
    {"ADC_", "RF detectors and ACS712 current sensor", "#148f9b"},
    {"I2C_", "INA226 supply sensor (I2C)", "#1a7f5a"},
    {"PTT_", "PTT from the transceiver, transmit lamp", "#b7950b"},
}};
constexpr std::string_view DEBUG_COLOUR = "#666666";

struct Pin {
    Line line;
    std::string label;
    std::string note;
    std::string_view colour;
};

std::string pin_name(Line l) {
    return std::string("P") + static_cast<char>('A' + static_cast<int>(l.port)) + std::to_string(l.pin);
}

std::vector<Pin> pins() {
    std::vector<Pin> out;
    for (const auto& e : BOARD_LINES) {
        const std::string_view name = e.name;
        const auto part = std::find_if(PARTS.begin(), PARTS.end(),
                                       [&](const Part& p) { return name.substr(0, p.prefix.size()) == p.prefix; });
        Pin p{e.line, std::string(name), "", part == PARTS.end() ? DEBUG_COLOUR : part->colour};
        if (e.line == chip_pins::LOADER_TX) p.note = "also USART1 TX: serial loader";
        if (e.line == chip_pins::LOADER_RX) p.note = "also USART1 RX: serial loader";
        out.push_back(p);
    }
    out.push_back({chip_pins::SWDIO, "SWDIO", "ST-Link", DEBUG_COLOUR});
    out.push_back({chip_pins::SWCLK, "SWCLK", "ST-Link", DEBUG_COLOUR});
    std::sort(out.begin(), out.end(), [](const Pin& a, const Pin& b) {
        return a.line.port != b.line.port ? a.line.port < b.line.port : a.line.pin < b.line.pin;
    });
    return out;
}

constexpr int ROW = 24, TOP = 70, CHIP_X = 330, CHIP_W = 240, STUB = 40;

}  // namespace

std::string wiring_svg() {
    const auto all = pins();
    std::vector<Pin> left, right;
    for (const auto& p : all) (p.line.port == Port::A ? left : right).push_back(p);
    const int rows = static_cast<int>(std::max(left.size(), right.size()));
    const int chip_h = rows * ROW + 100;  // the pins, then the chip's name and BOOT0 below them
    const int legend_y = TOP + chip_h + 40;
    const int height = legend_y + static_cast<int>(PARTS.size() + 2) * 22 + 20;
    std::ostringstream o;
    o << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"900\" height=\"" << height << "\" viewBox=\"0 0 900 "
      << height << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n"
      << "<rect width=\"900\" height=\"" << height << "\" fill=\"#ffffff\"/>\n"
      << "<text x=\"450\" y=\"30\" text-anchor=\"middle\" font-size=\"18\" font-weight=\"bold\">"
         "Amplifier controller: what goes to which pin</text>\n"
      << "<text x=\"450\" y=\"52\" text-anchor=\"middle\" fill=\"#444\">STM32F103C8, 3.3 V logic on every line; "
         "GND common to every part</text>\n"
      << "<rect x=\"" << CHIP_X << "\" y=\"" << TOP << "\" width=\"" << CHIP_W << "\" height=\"" << chip_h
      << "\" rx=\"6\" fill=\"#f2f2f2\" stroke=\"#222\" stroke-width=\"2\"/>\n"
      << "<text x=\"" << CHIP_X + CHIP_W / 2 << "\" y=\"" << TOP + rows * ROW + 42
      << "\" text-anchor=\"middle\" font-size=\"16\" font-weight=\"bold\">STM32F103C8</text>\n"
      << "<text x=\"" << CHIP_X + CHIP_W / 2 << "\" y=\"" << TOP + rows * ROW + 64
      << "\" text-anchor=\"middle\" fill=\"#444\">BOOT0 low: run the firmware</text>\n"
      << "<text x=\"" << CHIP_X + CHIP_W / 2 << "\" y=\"" << TOP + rows * ROW + 82
      << "\" text-anchor=\"middle\" fill=\"#444\">BOOT0 high + reset: serial loader</text>\n";
    auto side = [&](const std::vector<Pin>& list, bool is_left) {
        for (size_t i = 0; i < list.size(); ++i) {
            const Pin& p = list[i];
            const int y = TOP + 30 + static_cast<int>(i) * ROW;
            const int edge = is_left ? CHIP_X : CHIP_X + CHIP_W;
            const int end = is_left ? edge - STUB : edge + STUB;
            o << "<line x1=\"" << edge << "\" y1=\"" << y << "\" x2=\"" << end << "\" y2=\"" << y << "\" stroke=\""
              << p.colour << "\" stroke-width=\"3\"/>\n";
            o << "<text x=\"" << (is_left ? edge + 8 : edge - 8) << "\" y=\"" << y + 4 << "\" text-anchor=\""
              << (is_left ? "start" : "end") << "\">" << pin_name(p.line) << "</text>\n";
            o << "<text x=\"" << (is_left ? end - 6 : end + 6) << "\" y=\"" << y + 4 << "\" text-anchor=\""
              << (is_left ? "end" : "start") << "\" fill=\"" << p.colour << "\" font-weight=\"bold\">" << p.label;
            if (!p.note.empty()) o << "<tspan font-weight=\"normal\" fill=\"#444\"> (" << p.note << ")</tspan>";
            o << "</text>\n";
        }
    };
    side(left, true);
    side(right, false);
    int y = legend_y;
    for (const Part& part : PARTS) {
        o << "<rect x=\"200\" y=\"" << y - 11 << "\" width=\"28\" height=\"12\" fill=\"" << part.colour << "\"/>\n"
          << "<text x=\"240\" y=\"" << y << "\">" << part.name << "</text>\n";
        y += 22;
    }
    o << "<rect x=\"200\" y=\"" << y - 11 << "\" width=\"28\" height=\"12\" fill=\"" << DEBUG_COLOUR << "\"/>\n"
      << "<text x=\"240\" y=\"" << y << "\">serial-wire debug (ST-Link), kept free by the firmware</text>\n";
    o << "</svg>\n";
    return o.str();
}

}  // namespace pictures
