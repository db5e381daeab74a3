// Text helpers shared by the readouts: Windows-1251 prefixes usable with %s,
// and the guard that keeps every formatted text ended by its line feed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <acquisition/float_transform.h>
#include <display/cp1251.h>
#include <display/text_format.h>

namespace corvel_text {

// The text's Windows-1251 bytes as a NUL-terminated C string (no line feed),
// for use as a "%s" argument of a literal format.
template <cp1251::Utf8 S>
consteval std::array<char, cp1251::length<S>() + 1> cstr() {
    std::array<uint8_t, cp1251::length<S>() + 1> bytes{};
    cp1251::encode(S.chars, S.bytes, bytes.data(), bytes.size());
    std::array<char, cp1251::length<S>() + 1> out{};
    for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i] = static_cast<char>(bytes[i]);
    return out;
}

// The display reads a text up to its line feed. Should a formatter ever cut a
// text short at the end of its buffer (its result is the length it wanted),
// the cut text must still end in one.
template <std::size_t N>
void seal(char (&buf)[N], int wanted) {
    static_assert(N >= 2);
    if (wanted < 0 || static_cast<std::size_t>(wanted) >= N) {
        buf[N - 2] = '\n';
        buf[N - 1] = '\0';
    }
}

// Formats into buf, which always ends up holding a text ended by its line feed.
template <std::size_t N, typename... A>
void format(char (&buf)[N], text::Format<std::type_identity_t<A>...> f, A... args) {
    seal(buf, text::format<A...>(buf, N, f, args...));
}

// The splitter's parts as "%d" and "%ld" take them, alike with a 32-bit and
// a 64-bit long.
inline int whole_part() {
    return static_cast<int>(integer_number);
}
inline long decimal_part() {
    return static_cast<long>(fractional_number);
}

template <std::size_t N, std::size_t M>
void copy(char (&buf)[N], const std::array<uint8_t, M>& text) {
    static_assert(M < N, "text and its terminator must fit the buffer");
    std::memcpy(buf, text.data(), M);
    buf[M] = '\0';
}

template <std::size_t N>
const uint8_t* bytes(const char (&buf)[N]) {
    return reinterpret_cast<const uint8_t*>(buf);
}

}  // namespace corvel_text
