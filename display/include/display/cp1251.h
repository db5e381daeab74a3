// UI texts: written as UTF-8 in the source, stored as the device's
// Windows-1251 bytes ended by a line feed, converted at compile time.
//
//   inline constexpr auto TXT_POWER = cp1251::text<"Мощность">();   // 9 bytes, LF last
//   inline constexpr auto LABEL = cp1251::record<5>("40м");          // "40м\n" + 1 zero byte
//
// A character the code page lacks, or a text too long for its record, is a
// compile error.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cp1251 {

// Unicode code points of bytes 0x80..0xBF (0 = no character at that byte).
inline constexpr std::array<uint16_t, 64> UPPER_SPECIALS{
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A,
    0x040C, 0x040B, 0x040F, 0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x0000, 0x2122,
    0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6,
    0x00A7, 0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
};

// Unicode code point -> Windows-1251 byte; -1 when the code page lacks it.
constexpr int from_unicode(uint32_t cp) {
    if (cp < 0x80) return static_cast<int>(cp);
    if (cp >= 0x0410 && cp <= 0x044F) return static_cast<int>(0xC0 + (cp - 0x0410));
    for (std::size_t i = 0; i < UPPER_SPECIALS.size(); ++i) {
        if (UPPER_SPECIALS[i] != 0 && UPPER_SPECIALS[i] == cp) return static_cast<int>(0x80 + i);
    }
    return -1;
}

// Windows-1251 byte -> Unicode code point (0 for the one unassigned byte 0x98).
constexpr uint32_t to_unicode(uint8_t byte) {
    if (byte < 0x80) return byte;
    if (byte >= 0xC0) return 0x0410u + (byte - 0xC0u);
    return UPPER_SPECIALS[byte - 0x80u];
}

// Windows-1251 byte -> its UTF-8 bytes in out (at most 3); returns the count.
// For the tools that show the firmware's texts (the firmware itself never does).
constexpr int to_utf8(uint8_t byte, char (&out)[3]) {
    const uint32_t cp = to_unicode(byte);
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
    return 3;
}

// Decodes UTF-8 into Windows-1251 bytes; returns the count, or -1 on a
// malformed sequence or a character outside the code page.
constexpr int encode(const char* utf8, std::size_t len, uint8_t* out, std::size_t cap) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < len;) {
        const auto b0 = static_cast<uint8_t>(utf8[i]);
        uint32_t cp = 0;
        std::size_t extra = 0;
        if (b0 < 0x80) {
            cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            cp = b0 & 0x1Fu;
            extra = 1;
        } else if ((b0 & 0xF0) == 0xE0) {
            cp = b0 & 0x0Fu;
            extra = 2;
        } else {
            return -1;
        }
        if (extra != 0 && i + extra >= len) return -1;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto bk = static_cast<uint8_t>(utf8[i + k]);
            if ((bk & 0xC0) != 0x80) return -1;
            cp = (cp << 6) | (bk & 0x3Fu);
        }
        i += 1 + extra;
        const int byte = from_unicode(cp);
        if (byte < 0 || n >= cap) return -1;
        if (out != nullptr) out[n] = static_cast<uint8_t>(byte);
        ++n;
    }
    return static_cast<int>(n);
}

// Not constexpr: reaching it during constant evaluation is a compile error
// (works without exceptions, as in the firmware build).
inline void compile_error(const char*) {}

// A UTF-8 string literal usable as a template argument.
template <std::size_t N>
struct Utf8 {
    char chars[N]{};
    consteval Utf8(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i) chars[i] = s[i];
    }
    static constexpr std::size_t bytes = N - 1;  // without the terminating NUL
};

template <Utf8 S>
consteval std::size_t length() {
    const int n = encode(S.chars, S.bytes, nullptr, S.bytes);
    if (n < 0) compile_error("text has a character outside Windows-1251");
    return static_cast<std::size_t>(n);
}

// The text's Windows-1251 bytes followed by a line feed.
template <Utf8 S>
consteval std::array<uint8_t, length<S>() + 1> text() {
    std::array<uint8_t, length<S>() + 1> out{};
    encode(S.chars, S.bytes, out.data(), out.size());
    out[out.size() - 1] = '\n';
    return out;
}

// A fixed-size record: the text, its line feed, then zero bytes.
template <std::size_t Size>
consteval std::array<uint8_t, Size> record(std::string_view utf8) {
    std::array<uint8_t, Size> out{};
    const int n = encode(utf8.data(), utf8.size(), out.data(), Size);
    if (n < 0 || static_cast<std::size_t>(n) + 1 > Size) {
        compile_error("text does not fit its record");
    } else {
        out[static_cast<std::size_t>(n)] = '\n';
    }
    return out;
}
// The same from a string literal.
template <std::size_t Size, std::size_t N>
consteval std::array<uint8_t, Size> record(const char (&utf8)[N]) {
    return record<Size>(std::string_view(utf8, N - 1));
}

}  // namespace cp1251
