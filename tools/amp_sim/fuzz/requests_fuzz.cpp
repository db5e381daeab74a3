// The panel's request table on any body: the first byte picks the request,
// the rest is its body. Each route's JSON handling must not crash, and a
// refusal is a 400 with one line of reason.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "panel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace amp_sim;
    if (size == 0) return 0;
    const auto& table = requests();
    const std::string_view path = table[data[0] % table.size()].path;
    const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
    const auto parsed = parse_request(path, body);
    if (const auto* no = std::get_if<Refusal>(&parsed)) {
        if (no->status != 400 || no->why.empty() || no->why.find('\n') != std::string::npos) __builtin_trap();
    }
    // The read-only texts by any target.
    const auto got = parse_get(body);
    if (const auto* no = std::get_if<Refusal>(&got)) {
        if (no->status != 404 || no->why.find('\n') != std::string::npos) __builtin_trap();
    }
    return 0;
}
