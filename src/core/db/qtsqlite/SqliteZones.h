#pragma once

#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;

namespace qel::db::sqlite_zones {

// The SQL function "zones_contain(zones, longitude, latitude)": 1 when the point lies inside one of the zones,
// 0 when not, NULL when an argument is NULL or the zones' text cannot be read. The zones are the text
// "MULTIPOLYGON( ((x y, x y, ...)), ... )" (longitude first), read once per statement while it stays the same bound
// value. The answer is PostGIS's ST_Contains of that multipolygon and the point, compared in the plane of
// longitude and latitude, so that both dialects find the same tracks:
// - a point on a zone's edge or corner is not inside it;
// - a ring that crosses itself holds what it winds around (non-zero winding);
// - the zones are looked at in their order, and the first whose ring does not leave the point outside answers:
//   inside, or not inside when the point is on its edge (zones that overlap make a multipolygon PostGIS does not
//   take as valid; this is what it answers then);
// - no wrap at the antimeridian: a zone from longitude 179 to -179 spans the 358 degrees between them.
constexpr const char* functionName = "zones_contain";

struct Point
{
    double x = 0;
    double y = 0;
};

// One zone's corners, closed (the last is the first again).
using Ring = std::vector<Point>;

// The rings of the text, or none when it is not of that form.
std::optional<std::vector<Ring>> parseMultiPolygon(std::string_view text);

enum class Place
{
    Outside,
    Edge,
    Inside,
};

Place locate(const Ring& ring, Point point);
bool contains(const std::vector<Ring>& zones, Point point);

// Registers the function on the connection; false when SQLite refuses it.
bool registerFunctions(sqlite3* connection);

} // namespace qel::db::sqlite_zones
