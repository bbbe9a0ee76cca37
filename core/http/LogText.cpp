/*
 * Formats log lines by walking the printf format itself, so that text arguments can be escaped
 * before they are printed. FormatLogLine copies plain stretches of the format as they are and has
 * ParseConversion split each conversion into its parts. SpecText rebuilds a one-value format from
 * those parts, and a LineWriter hands it to snprintf with the matching argument. Arguments must be
 * read in order and with their exact types, so an unknown conversion ends the line there.
 */
#include "core/http/LogText.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// The longest text one argument may take once escaped (the sink's own line limit).
constexpr size_t kEscapedSize = 16384;

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// One conversion, as parsed from the format.
struct Conversion {
    char flags[8] = {};
    int width = -1;
    int precision = -1;
    char length[3] = {};
    char kind = 0;
};

// Parses the conversion after '%' at *p (stars taken from args); false for one not known.
bool ParseConversion(const char** p, va_list* args, Conversion* out) {
    const char* s = *p;
    size_t flags = 0;
    // strchr also finds the terminating NUL, so the end of the format has to be tested first, here
    // and for the length letters.
    while (*s && std::strchr("-+ #0", *s)) {
        if (flags + 1 < sizeof(out->flags)) out->flags[flags++] = *s;
        ++s;
    }
    if (*s == '*') {
        out->width = va_arg(*args, int);
        if (out->width < 0) {
            // A negative star width is a '-' flag and its magnitude.
            if (flags + 1 < sizeof(out->flags)) out->flags[flags++] = '-';
            out->width = out->width == INT_MIN ? INT_MAX : -out->width;
        }
        ++s;
    } else {
        // The remainder keeps the value below 100000, so a long run of digits cannot overflow an
        // int: 1234567 ends as 34567.
        for (out->width = -1; *s >= '0' && *s <= '9'; ++s)
            out->width = (out->width < 0 ? 0 : out->width) * 10 % 100000 + (*s - '0');
    }
    if (*s == '.') {
        ++s;
        if (*s == '*') {
            out->precision = va_arg(*args, int);
            ++s;
        } else {
            for (out->precision = 0; *s >= '0' && *s <= '9'; ++s)
                out->precision = out->precision * 10 % 100000 + (*s - '0');
        }
    }
    size_t length = 0;
    while (*s && std::strchr("hljztL", *s) && length + 1 < sizeof(out->length)) out->length[length++] = *s++;
    // 'n' is not in the list, so no conversion can write through an argument.
    if (!*s || !std::strchr("diouxXcspfFeEgGaA%", *s)) return false;
    out->kind = *s++;
    *p = s;
    return true;
}

// The conversion's own text without stars, for snprintf.
void SpecText(const Conversion& c, char kind, bool withPrecision, char* out, size_t size) {
    char width[16] = "";
    char precision[16] = "";
    if (c.width >= 0) std::snprintf(width, sizeof width, "%d", c.width);
    // A negative star precision is left out, which to printf means that none was given.
    if (withPrecision && c.precision >= 0) std::snprintf(precision, sizeof precision, ".%d", c.precision);
    std::snprintf(out, size, "%%%s%s%s%s%c", c.flags, width, precision, c.length, kind);
}

// Appends to a fixed buffer and cuts what does not fit. m_used stays below m_size, so there is
// room for the NUL after each step; size must be at least 1.
class LineWriter {
public:
    LineWriter(char* out, size_t size) : m_out(out), m_size(size) { m_out[0] = '\0'; }
    void Append(const char* text, size_t length) {
        const size_t room = m_size - 1 - m_used;
        const size_t n = length < room ? length : room;
        std::memcpy(m_out + m_used, text, n);
        m_used += n;
        m_out[m_used] = '\0';
    }
    // snprintf of one value at the end of the line.
    template <typename T>
    void Format(const char* spec, T value) {
        const int n = std::snprintf(m_out + m_used, m_size - m_used, spec, value);
        // snprintf returns the untruncated length. With 10 bytes left and a value of 25, m_used
        // moves on by 9, to the last byte, where the NUL goes. After an error it does not move.
        if (n > 0) m_used += static_cast<size_t>(n) < m_size - m_used ? static_cast<size_t>(n) : m_size - 1 - m_used;
        m_out[m_used] = '\0';
    }

private:
    char* m_out;
    size_t m_size;
    size_t m_used = 0;
};

// Reads one integer argument with the type its length letters name. A wrong type here would also
// spoil the reading of the arguments after it.
void FormatInteger(LineWriter& line, const Conversion& c, const char* spec, va_list* args) {
    const bool isSigned = c.kind == 'd' || c.kind == 'i';
    const char* l = c.length;
    if (std::strcmp(l, "ll") == 0) {
        if (isSigned) line.Format(spec, va_arg(*args, long long));
        else line.Format(spec, va_arg(*args, unsigned long long));
    } else if (std::strcmp(l, "l") == 0) {
        if (isSigned) line.Format(spec, va_arg(*args, long));
        else line.Format(spec, va_arg(*args, unsigned long));
    } else if (std::strcmp(l, "j") == 0) {
        if (isSigned) line.Format(spec, va_arg(*args, intmax_t));
        else line.Format(spec, va_arg(*args, uintmax_t));
    } else if (std::strcmp(l, "z") == 0) {
        line.Format(spec, va_arg(*args, size_t));
    } else if (std::strcmp(l, "t") == 0) {
        line.Format(spec, va_arg(*args, ptrdiff_t));
    } else if (isSigned) {
        // The spec still has the letters, so snprintf narrows the value itself.
        line.Format(spec, va_arg(*args, int));  // hh and h come promoted to int
    } else {
        line.Format(spec, va_arg(*args, unsigned));
    }
}

}  // namespace

// Returns the length written, without the NUL. Bytes from 0x80 up pass unchanged, so UTF-8 text
// stays readable. A NULL text gives an empty result.
size_t EscapeControlCharacters(const char* text, size_t length, char* out, size_t size) {
    if (size == 0) return 0;
    size_t used = 0;
    for (size_t i = 0; text && i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        char escape[5];
        size_t n = 1;
        escape[0] = static_cast<char>(c);
        if (c == '\r' || c == '\n' || c == '\t') {
            escape[0] = '\\';
            escape[1] = c == '\r' ? 'r' : c == '\n' ? 'n' : 't';
            n = 2;
        } else if (IsControl(c)) {
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            n = 4;
        }
        // An escape goes in whole or not at all, so the text never ends in half of one.
        if (used + n > size - 1) break;
        std::memcpy(out + used, escape, n);
        used += n;
    }
    out[used] = '\0';
    return used;
}

// Writes an empty line when format is NULL. Only arguments are escaped; control characters in the
// format itself go through.
void FormatLogLine(char* out, size_t size, const char* format, va_list args) {
    if (!out || size == 0) return;
    LineWriter line(out, size);
    if (!format) return;
    char escaped[kEscapedSize];
    va_list ap;
    // The copy leaves the caller's list untouched. It is also a true local: where va_list is an
    // array type, the parameter is only a pointer, and its address would not be a va_list*.
    va_copy(ap, args);
    for (const char* p = format; *p;) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const size_t n = next ? static_cast<size_t>(next - p) : std::strlen(p);
            line.Append(p, n);
            p += n;
            continue;
        }
        ++p;
        Conversion c;
        // Without knowing the argument's type, the later ones cannot be found; the line keeps what
        // it has so far.
        if (!ParseConversion(&p, &ap, &c)) break;
        char spec[48];
        if (c.kind == '%') {
            line.Append("%", 1);
        } else if (c.kind == 's') {
            if (c.length[0]) break;  // wide texts are never logged
            const char* text = va_arg(ap, const char*);
            if (!text) text = "(null)";
            // The precision counts the argument's own bytes, before any escape.
            const size_t length =
                c.precision >= 0 ? strnlen(text, static_cast<size_t>(c.precision)) : std::strlen(text);
            EscapeControlCharacters(text, length, escaped, sizeof escaped);
            // The precision has been applied already and must not cut the escaped text: "%.3s"
            // takes three bytes, and if one is a line feed, four are printed. The width pads the
            // escaped text.
            SpecText(c, 's', false, spec, sizeof spec);
            line.Format(spec, static_cast<const char*>(escaped));
        } else if (c.kind == 'c') {
            const auto value = static_cast<char>(va_arg(ap, int));
            // Going through the escape makes a NUL character visible as \x00 instead of ending the
            // text.
            EscapeControlCharacters(&value, 1, escaped, sizeof escaped);
            SpecText(c, 's', false, spec, sizeof spec);
            line.Format(spec, static_cast<const char*>(escaped));
        } else if (c.kind == 'p') {
            SpecText(c, 'p', true, spec, sizeof spec);
            line.Format(spec, va_arg(ap, void*));
        } else if (std::strchr("fFeEgGaA", c.kind)) {
            SpecText(c, c.kind, true, spec, sizeof spec);
            if (std::strcmp(c.length, "L") == 0) line.Format(spec, va_arg(ap, long double));
            else line.Format(spec, va_arg(ap, double));
        } else {
            SpecText(c, c.kind, true, spec, sizeof spec);
            FormatInteger(line, c, spec, &ap);
        }
    }
    // The breaks above leave only the loop, so the copied list is ended on those paths too.
    va_end(ap);
}
