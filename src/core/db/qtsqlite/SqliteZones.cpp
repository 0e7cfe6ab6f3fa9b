/*
 * Tells SQL queries whether a point lies in one of several zones given as text. registerFunctions
 * puts zonesContain on a connection, and SQLite then calls it with the zones and two coordinates.
 * When no parsed rings are at hand, it reads the text with parseMultiPolygon, which accepts the
 * whole text or nothing, and leaves the rings with SQLite as auxiliary data. Later calls find them
 * there and go straight to contains, which asks locate ring by ring.
 */
#include "core/db/qtsqlite/SqliteZones.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <memory>

namespace qel::db::sqlite_zones {

namespace {

class Reader
{
public:
    explicit Reader(std::string_view text)
        : m_text(text)
    {
    }

    void skipBlanks()
    {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n')) {
            ++m_at;
        }
    }
    bool take(char c)
    {
        skipBlanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool takeWord(std::string_view word)
    {
        skipBlanks();
        if (m_text.substr(m_at, word.size()) != word) {
            return false;
        }
        m_at += word.size();
        return true;
    }
    // from_chars ignores the locale and stops at the first character that cannot belong to the
    // number, so "2e0 0" yields 2 and leaves " 0" for the next call.
    std::optional<double> number()
    {
        skipBlanks();
        double value = 0;
        const char* begin = m_text.data() + m_at;
        const auto [end, error] = std::from_chars(begin, m_text.data() + m_text.size(), value);
        if (error != std::errc()) {
            return std::nullopt;
        }
        m_at += static_cast<std::size_t>(end - begin);
        return value;
    }
    bool atEnd()
    {
        skipBlanks();
        return m_at == m_text.size();
    }

private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// Takes exactly one ring per polygon: after the first closing bracket a second must follow, so a
// comma there, as before a hole, refuses the text.
std::optional<Ring> readRing(Reader& reader)
{
    if (!reader.take('(') || !reader.take('(')) {
        return std::nullopt;
    }
    Ring ring;
    do {
        const auto x = reader.number();
        const auto y = x ? reader.number() : std::nullopt;
        if (!y) {
            return std::nullopt;
        }
        ring.push_back({*x, *y});
    } while (reader.take(','));
    if (!reader.take(')') || !reader.take(')')) {
        return std::nullopt;
    }
    // locate walks from one corner to the next, so the closing edge has to exist: "0 0, 2 0, 2 2,
    // 0 2" gets a fifth point 0 0. The loop above has read at least one point, so front and back
    // exist.
    if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
        ring.push_back(ring.front());
    }
    return ring;
}

// Twice the signed area of the triangle a, b, p: positive when p is left of the line from a to b.
double side(Point a, Point b, Point p)
{
    return (b.x - a.x) * (p.y - a.y) - (p.x - a.x) * (b.y - a.y);
}

bool withinBounds(Point a, Point b, Point p)
{
    return p.x >= std::min(a.x, b.x) && p.x <= std::max(a.x, b.x) && p.y >= std::min(a.y, b.y)
        && p.y <= std::max(a.y, b.y);
}

void freeZones(void* zones)
{
    delete static_cast<std::vector<Ring>*>(zones);
}

void zonesContain(sqlite3_context* context, int argc, sqlite3_value** argv)
{
    if (argc != 3 || sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL
        || sqlite3_value_type(argv[2]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const Point point{sqlite3_value_double(argv[1]), sqlite3_value_double(argv[2])};
    // Read once per statement: the zones are one bound value, the same for every point.
    if (const auto* zones = static_cast<const std::vector<Ring>*>(sqlite3_get_auxdata(context, 0))) {
        sqlite3_result_int(context, contains(*zones, point) ? 1 : 0);
        return;
    }
    // The text is fetched before its length, because fetching may convert the value and change the
    // byte count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const auto bytes = static_cast<std::size_t>(sqlite3_value_bytes(argv[0]));
    auto parsed = parseMultiPolygon(text == nullptr ? std::string_view() : std::string_view(text, bytes));
    // Nothing is kept for an unreadable text, so a further row parses it again and gets NULL too.
    if (!parsed) {
        sqlite3_result_null(context);
        return;
    }
    auto zones = std::make_unique<std::vector<Ring>>(std::move(*parsed));
    sqlite3_result_int(context, contains(*zones, point) ? 1 : 0);
    // SQLite owns it from here, and may free it at once when it cannot keep it.
    sqlite3_set_auxdata(context, 0, zones.release(), &freeZones);
}

} // namespace

std::optional<std::vector<Ring>> parseMultiPolygon(std::string_view text)
{
    Reader reader(text);
    if (!reader.takeWord("MULTIPOLYGON") || !reader.take('(')) {
        return std::nullopt;
    }
    std::vector<Ring> rings;
    do {
        auto ring = readRing(reader);
        if (!ring) {
            return std::nullopt;
        }
        rings.push_back(std::move(*ring));
    } while (reader.take(','));
    if (!reader.take(')') || !reader.atEnd()) {
        return std::nullopt;
    }
    return rings;
}

// In the square 0 0, 2 0, 2 2, 0 2, the point 1 1 has two edges crossing its level. The right one
// goes up with side 2, so winding becomes 1; the left one goes down with side 2, which is not
// below 0, and does not count. The result is 1, inside.
Place locate(const Ring& ring, Point point)
{
    // Non-zero winding: each edge that crosses the point's level counts up or down by its direction.
    int winding = 0;
    for (std::size_t i = 0; i + 1 < ring.size(); ++i) {
        const Point a = ring[i];
        const Point b = ring[i + 1];
        const double s = side(a, b, point);
        if (s == 0 && withinBounds(a, b, point)) {
            return Place::Edge;
        }
        // The lower end of an edge belongs to it and the upper end does not, so a corner exactly
        // at the point's level is not counted twice where two edges meet.
        if (a.y <= point.y) {
            if (b.y > point.y && s > 0) {
                ++winding;
            }
        } else if (b.y <= point.y && s < 0) {
            --winding;
        }
    }
    return winding != 0 ? Place::Inside : Place::Outside;
}

bool contains(const std::vector<Ring>& zones, Point point)
{
    for (const Ring& ring : zones) {
        switch (locate(ring, point)) {
        case Place::Inside:
            return true;
        case Place::Edge:
            return false;
        case Place::Outside:
            break;
        }
    }
    return false;
}

bool registerFunctions(sqlite3* connection)
{
    return sqlite3_create_function_v2(connection, functionName, 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &zonesContain, nullptr, nullptr, nullptr)
        == SQLITE_OK;
}

} // namespace qel::db::sqlite_zones
