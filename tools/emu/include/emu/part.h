// The STM32F103C8 as the emulator, its ROM loader model and the flashers see
// it: the memory map (RM0008), the flash's page size and its programming and
// erase times (the F103x8 datasheet, flash memory characteristics) and the
// serial settings of the system-memory loader (AN2606). One home for each:
// the peripheral models, the loader, amp_emu and the tests read them here.
#pragma once

#include <cstdint>

namespace emu::part {

inline constexpr uint32_t FLASH_BASE = 0x08000000u;
inline constexpr uint32_t FLASH_SIZE = 64 * 1024;
inline constexpr uint32_t PAGE_SIZE = 1024;  // medium density: 64 pages of 1 KiB
inline constexpr uint32_t PAGES = FLASH_SIZE / PAGE_SIZE;
// One write-protection bit covers four pages.
inline constexpr uint32_t PAGES_PER_WRP_SECTOR = 4;
inline constexpr uint32_t RAM_BASE = 0x20000000u;
inline constexpr uint32_t RAM_SIZE = 20 * 1024;
// System memory: the ROM loader (2 KiB), then the option bytes.
inline constexpr uint32_t SYSMEM_BASE = 0x1FFFF000u;
inline constexpr uint32_t SYSMEM_LOADER_SIZE = 2 * 1024;
inline constexpr uint32_t OPTION_BYTES = 0x1FFFF800u;
inline constexpr uint32_t OPTION_BYTES_SIZE = 16;
inline constexpr uint8_t RDP_UNPROTECTED = 0xA5;  // any other RDP value protects the flash

// DBGMCU_IDCODE's device ID: medium density.
inline constexpr uint16_t DEVICE_ID = 0x410;

// Flash timings, datasheet: a half-word programs in 52.5 us (typical); a page
// erase and a mass erase take 20 to 40 ms (no typical given: the maximum).
inline constexpr double PROGRAM_HALFWORD_S = 52.5e-6;
inline constexpr double PAGE_ERASE_S = 40e-3;
inline constexpr double MASS_ERASE_S = 40e-3;

// The loader's line: USART1 (TX PA9, RX PA10), 8 data bits, even parity, one
// stop bit; it measures the baud rate from the host's first 0x7F. 115200 is
// the rate the project's tools use.
inline constexpr unsigned LOADER_BAUD = 115200;
inline constexpr unsigned BITS_PER_BYTE_8E1 = 11;  // start, 8 data, parity, stop

}  // namespace emu::part
