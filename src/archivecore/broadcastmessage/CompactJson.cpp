#include "archivecore/broadcastmessage/CompactJson.h"

#include <QByteArray>
#include <QChar>
#include <QJsonArray>
#include <QJsonValue>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <utility>

namespace qel::archive::broadcastmessage {

namespace {

// Below 2^53 every integral double is an exact integer, and Qt's shortest digits padded with zeros give
// that integer back.
constexpr double exactIntegerLimit = 9007199254740992.0;
// Qt writes an integral value below 2^64 in fixed notation, any other in its shortest general form.
constexpr double fixedNotationLimit = 18446744073709551616.0;
// Between these a fractional value is written by Qt in plain decimal notation.
constexpr double decimalNotationLow = 1e-4;
constexpr double decimalNotationHigh = 1e15;
// Each is exact as a double, so that a quotient by one is the correctly rounded value of a decimal.
constexpr double powersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int maxFractionDigits = 22;
// Text that a compact object nests deeper than this is left to the writer.
constexpr int maxCheckedDepth = 64;
// The bytes a compact string holds as they are: printable ASCII and DEL, but for the quote and the backslash.
constexpr std::array<bool, 256> plainStringBytes = []() {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) {
        plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
    }
    return plain;
}();
// The characters Qt escapes by a letter, each beside its letter; the other control characters take \u00XX.
constexpr std::pair<char, char> letterEscapes[] = {{'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                                   {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
// By ASCII character, the letter of its escape; 0 for one without.
constexpr std::array<char, 128> escapeLetters = []() {
    std::array<char, 128> letters{};
    for (const auto& [character, letter] : letterEscapes) {
        letters[static_cast<std::size_t>(character)] = letter;
    }
    return letters;
}();
// By byte, whether it may follow a backslash as the letter of an escape.
constexpr std::array<bool, 256> escapeLetterBytes = []() {
    std::array<bool, 256> isLetter{};
    for (const auto& escape : letterEscapes) {
        isLetter[static_cast<unsigned char>(escape.second)] = true;
    }
    return isLetter;
}();

void appendObject(const QJsonObject& object, std::string& text);

char hexDigit(unsigned value)
{
    return "0123456789abcdef"[value & 0xfU];
}

char* writeUnicodeEscape(char16_t unit, char* out)
{
    *out++ = '\\';
    *out++ = 'u';
    *out++ = hexDigit(static_cast<unsigned>(unit) >> 12U);
    *out++ = hexDigit(static_cast<unsigned>(unit) >> 8U);
    *out++ = hexDigit(static_cast<unsigned>(unit) >> 4U);
    *out++ = hexDigit(unit);
    return out;
}

char* writeShortEscape(char letter, char* out)
{
    *out++ = '\\';
    *out++ = letter;
    return out;
}

// Qt's escaping: the quote, the backslash and the control characters escaped, every other character as
// UTF-8, and a surrogate without its partner as a \u escape of itself.
void appendString(const QString& string, std::string& text)
{
    const auto* unit = reinterpret_cast<const char16_t*>(string.utf16());
    const char16_t* const end = unit + string.size();
    // At most six bytes per UTF-16 unit (an escape), and the quotes; cut back to what was written.
    const std::size_t start = text.size();
    text.resize(start + 6 * static_cast<std::size_t>(string.size()) + 2);
    char* const begin = &text[0];
    char* out = begin + start;
    *out++ = '"';
    while (unit != end) {
        const char16_t u = *unit++;
        if (u < 0x80) {
            if (u >= 0x20 && u != u'"' && u != u'\\') {
                *out++ = static_cast<char>(u);
                continue;
            }
            const char letter = escapeLetters[u];
            out = letter != 0 ? writeShortEscape(letter, out) : writeUnicodeEscape(u, out);
        } else if (u < 0x800) {
            *out++ = static_cast<char>(0xc0U | (u >> 6U));
            *out++ = static_cast<char>(0x80U | (u & 0x3fU));
        } else if (!QChar::isSurrogate(u)) {
            *out++ = static_cast<char>(0xe0U | (u >> 12U));
            *out++ = static_cast<char>(0x80U | ((u >> 6U) & 0x3fU));
            *out++ = static_cast<char>(0x80U | (u & 0x3fU));
        } else if (QChar::isHighSurrogate(u) && unit != end && QChar::isLowSurrogate(*unit)) {
            const char32_t code = QChar::surrogateToUcs4(u, *unit++);
            *out++ = static_cast<char>(0xf0U | (code >> 18U));
            *out++ = static_cast<char>(0x80U | ((code >> 12U) & 0x3fU));
            *out++ = static_cast<char>(0x80U | ((code >> 6U) & 0x3fU));
            *out++ = static_cast<char>(0x80U | (code & 0x3fU));
        } else {
            out = writeUnicodeEscape(u, out);
        }
    }
    *out++ = '"';
    text.resize(static_cast<std::size_t>(out - begin));
}

// Whether the decimal digits * 10^-fractionDigits reads back as exactly the magnitude: the digits are an
// exact integer and the power of ten exact, so the quotient is the correctly rounded decimal.
bool readsBackAs(double digits, int fractionDigits, double magnitude)
{
    return digits / powersOfTen[fractionDigits] == magnitude;
}

// A fraction (not integral, magnitude in Qt's decimal range) with the fewest fractional digits that read back
// as it, which is Qt's shortest form there: the same integer part, so the fewest digits in all. Null when two
// texts of that length read back (Qt takes the closer; the caller asks the library) or the digits pass 2^53.
char* writeShortestFraction(double value, char* out)
{
    const double magnitude = std::fabs(value);
    for (int fractionDigits = 1; fractionDigits <= maxFractionDigits; ++fractionDigits) {
        const double scaled = magnitude * powersOfTen[fractionDigits];
        if (scaled >= exactIntegerLimit) {
            return nullptr;
        }
        // The product is rounded: the two integers around it are the candidates, as a text between them and
        // the value always reads back when one further out does.
        const double below = std::floor(scaled);
        const double above = std::ceil(scaled);
        const bool belowReads = readsBackAs(below, fractionDigits, magnitude);
        const bool aboveReads = above != below && readsBackAs(above, fractionDigits, magnitude);
        if (belowReads && aboveReads) {
            return nullptr;
        }
        if (!belowReads && !aboveReads) {
            continue;
        }
        char digits[20];
        const auto written = std::to_chars(std::begin(digits), std::end(digits),
                                           static_cast<unsigned long long>(belowReads ? below : above));
        const auto count = static_cast<int>(written.ptr - digits);
        if (value < 0) {
            *out++ = '-';
        }
        if (count <= fractionDigits) {
            *out++ = '0';
            *out++ = '.';
            for (int zero = count; zero < fractionDigits; ++zero) {
                *out++ = '0';
            }
            return std::copy(digits, written.ptr, out);
        }
        out = std::copy(digits, written.ptr - fractionDigits, out);
        *out++ = '.';
        return std::copy(written.ptr - fractionDigits, written.ptr, out);
    }
    return nullptr;
}

// Whether digits * 10^-fractionDigits, which reads back as the magnitude, is what writeShortestFraction writes
// for it: no text with a fractional digit fewer reads back as it (were there one with still fewer, the two
// integers around the scaled value would read back too), and neither neighbour of the same length does.
bool isShortestFraction(double digits, int fractionDigits, double magnitude)
{
    if (readsBackAs(digits - 1, fractionDigits, magnitude) || readsBackAs(digits + 1, fractionDigits, magnitude)) {
        return false;
    }
    const double scaled = magnitude * powersOfTen[fractionDigits - 1];
    return !readsBackAs(std::floor(scaled), fractionDigits - 1, magnitude)
        && !readsBackAs(std::ceil(scaled), fractionDigits - 1, magnitude);
}

// Qt writes a number through QByteArray::number in its shortest form: fixed notation for an integral value
// below 2^64, the general form otherwise, and null for what is not finite. The two common cases are written
// here without an allocation; the rest (integers beyond 2^53, very small or very large fractions, ties) by
// the library.
void appendNumber(double value, std::string& text)
{
    if (!std::isfinite(value)) {
        text.append("null", 4);
        return;
    }
    const double magnitude = std::fabs(value);
    const bool integral = value == std::trunc(value);
    char digits[48];
    if (integral && magnitude < exactIntegerLimit) {
        const auto written = std::to_chars(std::begin(digits), std::end(digits), static_cast<long long>(value));
        text.append(digits, written.ptr);
        return;
    }
    if (!integral && magnitude >= decimalNotationLow && magnitude < decimalNotationHigh) {
        if (const char* end = writeShortestFraction(value, digits)) {
            text.append(digits, static_cast<std::size_t>(end - digits));
            return;
        }
        const auto written = std::to_chars(std::begin(digits), std::end(digits), value, std::chars_format::fixed);
        text.append(digits, written.ptr);
        return;
    }
    const QByteArray qt = QByteArray::number(value, integral && magnitude < fixedNotationLimit ? 'f' : 'g',
                                             QLocale::FloatingPointShortest);
    text.append(qt.constData(), static_cast<std::size_t>(qt.size()));
}

void appendValue(const QJsonValue& value, std::string& text);

void appendArray(const QJsonArray& array, std::string& text)
{
    text.push_back('[');
    bool first = true;
    for (const QJsonValue& element : array) {
        if (!first) {
            text.push_back(',');
        }
        first = false;
        appendValue(element, text);
    }
    text.push_back(']');
}

void appendValue(const QJsonValue& value, std::string& text)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        if (value.toBool()) {
            text.append("true", 4);
        } else {
            text.append("false", 5);
        }
        break;
    case QJsonValue::Double:
        appendNumber(value.toDouble(), text);
        break;
    case QJsonValue::String:
        appendString(value.toString(), text);
        break;
    case QJsonValue::Array:
        appendArray(value.toArray(), text);
        break;
    case QJsonValue::Object:
        appendObject(value.toObject(), text);
        break;
    default:
        text.append("null", 4);
        break;
    }
}

void appendObject(const QJsonObject& object, std::string& text)
{
    text.push_back('{');
    bool first = true;
    for (auto member = object.constBegin(), end = object.constEnd(); member != end; ++member) {
        if (!first) {
            text.push_back(',');
        }
        first = false;
        appendString(member.key(), text);
        text.push_back(':');
        appendValue(member.value(), text);
    }
    text.push_back('}');
}

// Reads a text as far as it is in compact form; each step is false at the first byte that is not.
class CompactTextCheck
{
public:
    CompactTextCheck(const char* text, std::size_t size)
        : m_at(text)
        , m_end(text + size)
    {
    }

    bool wholeObject() { return object(0) && m_at == m_end; }

private:
    bool value(int depth)
    {
        if (m_at == m_end) {
            return false;
        }
        switch (*m_at) {
        case '{':
            return object(depth);
        case '[':
            return array(depth);
        case '"': {
            Span ignored;
            return string(ignored);
        }
        case 't':
            return word("true", 4);
        case 'f':
            return word("false", 5);
        case 'n':
            return word("null", 4);
        default:
            return number();
        }
    }

    bool object(int depth)
    {
        if (depth >= maxCheckedDepth || !take('{')) {
            return false;
        }
        if (take('}')) {
            return true;
        }
        Span previous;
        bool first = true;
        while (true) {
            Span key;
            // Keys with escapes are left to the writer, so that keys compare as their bytes: Qt keeps them
            // in ascending order of their UTF-16 units, which for ASCII is the order of the bytes.
            if (!string(key) || key.escaped || (!first && !before(previous, key))) {
                return false;
            }
            previous = key;
            first = false;
            if (!take(':') || !value(depth + 1)) {
                return false;
            }
            if (take('}')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    bool array(int depth)
    {
        if (depth >= maxCheckedDepth || !take('[')) {
            return false;
        }
        if (take(']')) {
            return true;
        }
        while (true) {
            if (!value(depth + 1)) {
                return false;
            }
            if (take(']')) {
                return true;
            }
            if (!take(',')) {
                return false;
            }
        }
    }

    struct Span
    {
        const char* begin = nullptr;
        std::size_t size = 0;
        bool escaped = false;
    };

    static bool before(const Span& left, const Span& right)
    {
        const int order = std::memcmp(left.begin, right.begin, std::min(left.size, right.size));
        return order < 0 || (order == 0 && left.size < right.size);
    }

    // Printable ASCII and the escapes Qt writes: \" \\ \b \f \n \r \t, and \u00 with two lowercase hex
    // digits for the other control characters. Anything beyond ASCII is left to the writer.
    bool string(Span& content)
    {
        if (!take('"')) {
            return false;
        }
        content.begin = m_at;
        while (true) {
            while (m_at != m_end && plainStringBytes[static_cast<unsigned char>(*m_at)]) {
                ++m_at;
            }
            if (m_at == m_end) {
                return false;
            }
            const char c = *m_at++;
            if (c == '"') {
                content.size = static_cast<std::size_t>(m_at - 1 - content.begin);
                return true;
            }
            // A control character or a byte beyond ASCII.
            if (c != '\\') {
                return false;
            }
            content.escaped = true;
            if (m_at == m_end) {
                return false;
            }
            const char letter = *m_at++;
            if (letter == 'u' ? !controlEscape() : !escapeLetterBytes[static_cast<unsigned char>(letter)]) {
                return false;
            }
        }
    }

    bool controlEscape()
    {
        if (m_end - m_at < 4 || m_at[0] != '0' || m_at[1] != '0' || (m_at[2] != '0' && m_at[2] != '1')) {
            return false;
        }
        const char low = m_at[3];
        int lowValue = -1;
        if (low >= '0' && low <= '9') {
            lowValue = low - '0';
        } else if (low >= 'a' && low <= 'f') {
            lowValue = low - 'a' + 10;
        }
        const int code = (m_at[2] - '0') * 16 + lowValue;
        m_at += 4;
        return lowValue >= 0 && escapeLetters[static_cast<std::size_t>(code)] == 0;
    }

    // An integer of at most 15 digits (Qt writes those as they are), or a fraction in the decimal range that
    // is the shortest text of its value.
    bool number()
    {
        const char* const start = m_at;
        const bool negative = take('-');
        const char* const integerStart = m_at;
        if (!take('0')) {
            if (!digitAt()) {
                return false;
            }
            while (digitAt()) {
                ++m_at;
            }
        }
        const auto integerDigits = static_cast<std::size_t>(m_at - integerStart);
        if (at('e') || at('E')) {
            return false;
        }
        if (!take('.')) {
            return integerDigits <= 15 && !(negative && *integerStart == '0');
        }
        const char* const fractionStart = m_at;
        while (digitAt()) {
            ++m_at;
        }
        const auto fractionDigits = static_cast<int>(m_at - fractionStart);
        if (fractionDigits == 0 || fractionDigits > maxFractionDigits || m_at[-1] == '0' || at('e') || at('E')) {
            return false;
        }
        if (integerDigits + static_cast<std::size_t>(fractionDigits) <= 15) {
            // Fewer digits than 2^53 has: the value is their quotient by the power of ten.
            unsigned long long digits = 0;
            for (const char* digit = integerStart; digit != m_at; ++digit) {
                if (*digit != '.') {
                    digits = digits * 10 + static_cast<unsigned>(*digit - '0');
                }
            }
            const double magnitude = static_cast<double>(digits) / powersOfTen[fractionDigits];
            return inDecimalRange(magnitude) && isShortestFraction(static_cast<double>(digits), fractionDigits, magnitude);
        }
        // The library reads and writes the rest, as the writer does.
        double value = 0;
        if (std::from_chars(start, m_at, value).ptr != m_at || !inDecimalRange(std::fabs(value))) {
            return false;
        }
        char written[48];
        const char* const end = std::to_chars(std::begin(written), std::end(written), value, std::chars_format::fixed).ptr;
        const auto size = static_cast<std::size_t>(m_at - start);
        return static_cast<std::size_t>(end - written) == size && std::memcmp(written, start, size) == 0;
    }

    static bool inDecimalRange(double magnitude)
    {
        return magnitude != std::trunc(magnitude) && magnitude >= decimalNotationLow && magnitude < decimalNotationHigh;
    }

    bool word(const char* text, std::size_t length)
    {
        if (static_cast<std::size_t>(m_end - m_at) < length || std::memcmp(m_at, text, length) != 0) {
            return false;
        }
        m_at += length;
        return true;
    }

    bool at(char c) const { return m_at != m_end && *m_at == c; }
    bool digitAt() const { return m_at != m_end && *m_at >= '0' && *m_at <= '9'; }
    bool take(char c)
    {
        if (!at(c)) {
            return false;
        }
        ++m_at;
        return true;
    }

    const char* m_at;
    const char* const m_end;
};

} // namespace

void appendCompactJson(const QJsonObject& object, std::string& text)
{
    appendObject(object, text);
}

bool isCompactJson(const char* text, std::size_t size)
{
    return CompactTextCheck(text, size).wholeObject();
}

} // namespace qel::archive::broadcastmessage
