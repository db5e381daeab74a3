#include <display/text_format.h>

#include <limits>

int text::format_args(char* buf, std::size_t n, const char* f, const Arg* args) {
    std::size_t len = 0;
    // Counts every byte, stores those that fit with room for the NUL.
    auto put = [&](char c) {
        if (len + 1 < n) buf[len] = c;
        ++len;
    };
    for (; *f != '\0'; ++f) {
        if (*f != '%') {
            put(*f);
            continue;
        }
        ++f;
        unsigned precision = 1;  // printf's default: at least one digit
        if (*f == '.') {
            precision = 0;
            for (++f; *f >= '0' && *f <= '9'; ++f) precision = precision * 10u + static_cast<unsigned>(*f - '0');
        }
        if (*f == 'l') ++f;
        const Arg& a = *args++;
        if (*f == 's') {
            for (const char* s = a.string; *s != '\0'; ++s) put(*s);
            continue;
        }
        // The magnitude in unsigned arithmetic, so the most negative value has one too.
        unsigned long m = static_cast<unsigned long>(a.number);
        if (a.number < 0) {
            put('-');
            m = 0ul - m;
        }
        char digits[std::numeric_limits<unsigned long>::digits10 + 1];
        unsigned count = 0;
        for (; m != 0u; m /= 10u) digits[count++] = static_cast<char>('0' + m % 10u);
        for (unsigned i = count; i < precision; ++i) put('0');
        while (count != 0u) put(digits[--count]);
    }
    if (n != 0u) buf[len < n ? len : n - 1] = '\0';
    return static_cast<int>(len);
}
