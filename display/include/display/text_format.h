// The readouts' number formatting: exactly the conversions they use, with the
// bytes the C library's snprintf gives for them, and none of its weight
// (no locale, no floating point, no allocator, a few hundred bytes of code).
//
// Conversions: %d (int), %ld (long), either with a precision ("%.02ld":
// at least two digits, zero-padded, as printf reads "02"), %s (a C string),
// and literal text. No flags, widths or %%: a format with anything else, or
// whose arguments do not match it, does not compile.
#pragma once

#include <cstddef>
#include <type_traits>

namespace text {

// One argument as the formatter reads it.
struct Arg {
    long number = 0;
    const char* string = nullptr;
};

// Writes at most n - 1 bytes and a NUL (nothing when n is 0); returns the
// length the whole text has, as snprintf does.
int format_args(char* buf, std::size_t n, const char* format, const Arg* args);

namespace detail {

enum class Kind { Int, Long, String };

template <typename A>
consteval Kind kind_of() {
    if constexpr (std::is_same_v<A, int>)
        return Kind::Int;
    else if constexpr (std::is_same_v<A, long>)
        return Kind::Long;
    else {
        static_assert(std::is_same_v<A, const char*> || std::is_same_v<A, char*>,
                      "arguments are int, long or C strings");
        return Kind::String;
    }
}

// Never defined: reaching a call of it while checking a format at compile
// time is the compile error, and the message names the fault.
void invalid_format(const char* why);

// Checks format against the argument kinds, conversion by conversion.
template <typename... A>
consteval void check(const char* f) {
    constexpr Kind kinds[] = {kind_of<A>()..., Kind::Int};
    std::size_t next = 0;
    for (; *f != '\0'; ++f) {
        if (*f != '%') continue;
        ++f;
        if (*f == '.') {
            ++f;
            if (*f < '0' || *f > '9') invalid_format("a precision needs digits");
            while (*f >= '0' && *f <= '9') ++f;
            if (*f == 's') invalid_format("no precision on %s");
        }
        Kind k = Kind::Int;
        if (*f == 'l') {
            k = Kind::Long;
            ++f;
        }
        if (*f == 's' && k == Kind::Int)
            k = Kind::String;
        else if (*f != 'd')
            invalid_format("only %d, %ld and %s");
        if (next >= sizeof...(A)) invalid_format("more conversions than arguments");
        if (kinds[next++] != k) invalid_format("argument does not match its conversion");
    }
    if (next != sizeof...(A)) invalid_format("more arguments than conversions");
}

inline Arg arg(long v) {
    return {v, nullptr};
}
inline Arg arg(const char* s) {
    return {0, s};
}

}  // namespace detail

// A format string checked against the argument types at compile time.
template <typename... A>
struct Format {
    const char* text;
    // Implicit, so that a string literal in a call becomes a checked format.
    consteval Format(const char* f) : text(f) { detail::check<A...>(f); }
};

template <typename... A>
int format(char* buf, std::size_t n, Format<std::type_identity_t<A>...> f, A... args) {
    const Arg list[] = {Arg{}, detail::arg(args)...};  // the first only keeps the array non-empty
    return format_args(buf, n, f.text, list + 1);
}

}  // namespace text
