// The low-pass filter bands as data, written once: the firmware's band labels
// and its last band, the engines' and tools' band names, the panel's band list
// and the tests all come from this table. A band is one row; the table's size
// is the band count.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include <board/board_data.h>

struct Band {
    uint8_t code;           // filter code on LPF_D3..D0 and band data on BAND_D..A
    const char* label;      // the work screen's label (UTF-8 here, Windows-1251 on the glass)
    uint8_t label_x;        // where the label starts: every label then ends at column 116 ("160м" at 118)
    std::string_view name;  // the tools' name (scenarios, panels, logs)
};

// The size follows the rows: a band is added by its row alone.
inline constexpr auto BANDS = std::to_array<Band>({
    {0, "160м", 96, "160m"},
    {1, "80м", 98, "80m"},
    {2, "40м", 98, "40m"},
    {3, "30м", 98, "30m"},
    {4, "20м", 98, "20m"},
    {5, "17м", 100, "17m"},
    {6, "15м", 100, "15m"},
    {7, "12м", 100, "12m"},
    {8, "10м", 100, "10m"},
});

inline constexpr unsigned BAND_COUNT = BANDS.size();
inline constexpr uint8_t LAST_BAND = static_cast<uint8_t>(BANDS.size() - 1);
// Codes the four band-data lines can carry; those at or above BAND_COUNT name no band.
inline constexpr unsigned BAND_CODES = 1u << BAND_LINES.size();

namespace band_detail {
// The firmware writes a band's index as its filter code and reads the band
// data as an index, so each row's code is its position.
constexpr bool codes_are_indices() {
    for (std::size_t i = 0; i < BANDS.size(); ++i) {
        if (BANDS[i].code != i) return false;
    }
    return true;
}
}  // namespace band_detail

static_assert(band_detail::codes_are_indices(), "a band's code is its row");
static_assert(BANDS.size() <= (1u << LPF_LINES.size()), "more bands than four filter lines can name");
