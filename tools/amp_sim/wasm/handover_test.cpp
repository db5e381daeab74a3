// The firmware's side of the hand-over (platform/sim/handover.h) as the page
// runs it, on an emscripten fiber: wherever the heap has put the fiber's
// stack, the firmware's own readout formatting comes out right there. A
// stack 8 bytes off the 16 the compiler assumes printed "0.13" for
// "Uв: 13.8" (the argument list read one entry early). Run by node (ctest).
#include <emscripten/stack.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include <display/text_format.h>

#include "handover.h"

int main() {
    using sim::detail::Handover;
    int failures = 0;
    // Each round first takes a few more bytes of the heap, so the fiber's
    // blocks land 8 bytes further on each time: this malloc aligns to 8.
    std::vector<std::unique_ptr<char[]>> padding;
    std::vector<std::unique_ptr<Handover>> fibers;
    for (std::size_t pad = 8; pad <= 64; pad += 8) {
        padding.push_back(std::make_unique<char[]>(pad));
        Handover& h = *fibers.emplace_back(std::make_unique<Handover>());
        char text[16] = {};
        uintptr_t sp = 0;
        h.start([&] {
            for (;;) {
                sp = emscripten_stack_get_current();
                text::format(text, sizeof text, "%s%d.%.01ld", "Ub: ", 13, 8L);
                h.yield();
            }
        });
        h.resume();
        if (std::string_view(text) != "Ub: 13.8" || sp % 16 != 0) {
            std::fprintf(stderr, "after %zu bytes of padding: \"%s\" for \"Ub: 13.8\", the fiber's stack at %#lx\n",
                         pad, text, static_cast<unsigned long>(sp));
            ++failures;
        }
    }
    std::printf("%d of %zu fibers wrong\n", failures, fibers.size());
    // Not returned: main has been unwound and rewound around the fibers, and
    // Asyncify drops the value a rewound export returns.
    std::exit(failures == 0 ? EXIT_SUCCESS : EXIT_FAILURE);
}
