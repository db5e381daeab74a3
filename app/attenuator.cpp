// PE4302 drive attenuator: six parallel lines, code 0..63 in 0.5 dB steps,
// stepped through an up-and-down sweep.
#include <app/corvel.h>
#include <board/board.h>
#include <board/pins.h>

volatile uint8_t att_data = 0xFF;

namespace {

uint8_t direction;  // 0 = sweeping up, 1 = sweeping down

// Bit order 0 to 5, one store to a fixed set/reset register per line (this
// runs inside the PTT interrupt, so it is kept short).
void apply_lines(uint8_t code) {
    LINE_Write(ATT_C05, code & 0x01u);
    LINE_Write(ATT_C1, code & 0x02u);
    LINE_Write(ATT_C2, code & 0x04u);
    LINE_Write(ATT_C4, code & 0x08u);
    LINE_Write(ATT_C8, code & 0x10u);
    LINE_Write(ATT_C16, code & 0x20u);
}

}  // namespace

void PE4302_change_att(uint8_t mode) {
    if (mode == 1) {
        apply_lines(att_data);
        return;
    }
    // The PTT handler rewrites att_data and the same lines; hold its interrupt
    // off for the whole step so an edge lands before or after it, never inside.
    // An edge meanwhile stays pending and is served at once afterwards.
    const bool ptt_was_on = PTT_Hold();
    uint8_t code = att_data;
    if (direction == 0) code = static_cast<uint8_t>(code + 1);
    if (direction == 1) code = static_cast<uint8_t>(code - 1);
    att_data = code;
    apply_lines(code);
    if (code > 62) direction = 1;
    if (code == 0) direction = 0;
    PTT_Release(ptt_was_on);
}
