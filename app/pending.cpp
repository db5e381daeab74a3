// TEMPORARY during parallel development: replaced by the application module.
#include <cstdio>
#include <cstdlib>
#include <app/corvel.h>
[[noreturn]] static void pending(const char* f) { std::fprintf(stderr, "not built yet: %s\n", f); std::abort(); }
uint8_t PROG_state;
uint8_t BUT_press;
uint8_t lastButton;
uint8_t LPF_active = 1;
void PROG_mode(void) { pending(__func__); }
void LPF_change_band(void) { pending(__func__); }
