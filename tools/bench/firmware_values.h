// The firmware values a tool reads (bench::FirmwareView), one row each: the
// firmware's global, its symbol in the image, and the view's field it fills.
// Both engines read through this table, the simulated board from the global
// itself and the emulator from the image's symbol, so a value is added by
// its field in FirmwareView and its row here, and a size that differs
// between the declaration, the field and the image fails.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

#include <app/corvel.h>
#include <bench/board.h>
#include <board/board.h>

namespace bench::firmware_values {

struct Value {
    std::string_view symbol;                // the global's name in the image
    const volatile void* global = nullptr;  // the global, on the simulated board
    std::size_t size = 0;                   // bytes, from its declaration
    std::byte* (*field)(FirmwareView&) = nullptr;
};

template <auto Field, class Global>
constexpr Value row(std::string_view symbol, const Global& global) {
    using FieldType = std::remove_reference_t<decltype(std::declval<FirmwareView&>().*Field)>;
    static_assert(sizeof(FieldType) == sizeof(Global), "the view's field holds the global whole");
    static_assert(std::is_trivially_copyable_v<FieldType>);
    return Value{symbol, &global, sizeof(Global),
                 [](FirmwareView& v) { return reinterpret_cast<std::byte*>(&(v.*Field)); }};
}

inline const std::array VALUES{
    row<&FirmwareView::prog_state>("PROG_state", PROG_state),
    row<&FirmwareView::settings>("Settings_PA", Settings_PA),
    row<&FirmwareView::att_data>("att_data", att_data),
    row<&FirmwareView::flag_ptt_on>("flag_ptt_on", flag_ptt_on),
    row<&FirmwareView::but_press>("BUT_press", BUT_press),
    row<&FirmwareView::sel_work_param>("sel_work_param", sel_work_param),
    row<&FirmwareView::sel_param>("sel_param", sel_param),
};

// Fills a view from `read(value, bytes)`, which copies the value's bytes out.
template <class Read>
FirmwareView read_all(Read&& read) {
    FirmwareView v;
    for (const Value& value : VALUES) read(value, value.field(v));
    return v;
}

}  // namespace bench::firmware_values
