#include "DaoTestSupport.h"
#include "TrackTablesProvider.h"

#include <QGeoPolygon>

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace qel::archive::dao::tests {
namespace geo_zone_search_test {

using qel::archive::core::TrackFilter;
using qelcore::Track;

// Corners and points as (longitude, latitude), the order of the zones' text.
using Corner = std::pair<double, double>;

struct PlacedTrack
{
    const char* unique;
    std::vector<Corner> points;
};

// Around the square (0 0, 2 2) and its neighbours.
const std::vector<PlacedTrack> placedTracks = {
    {"a", {{1, 1}}},
    {"b", {{2, 1}}},                  // on the square's right edge
    {"c", {{2, 2}}},                  // the square's corner
    {"d", {{2, 3}}},
    {"e", {{3.5, 3}}},
    {"f", {{0, 5}}},
    {"g", {{179.5, 5}}},
    {"h", {{-179.5, 5}}},
    {"j", {{50, 50}, {1, 1.5}}},      // one point far away, one in the square
    {"k", {{100, 40}}},               // the middle of a five-pointed star
};

qel::geo::core::BlankZone zone(const std::vector<Corner>& corners)
{
    QList<QGeoCoordinate> path;
    for (const auto& [longitude, latitude] : corners) {
        path << QGeoCoordinate(latitude, longitude);
    }
    return qel::geo::core::BlankZone(QGeoPolygon(path), Qt::red);
}

const std::vector<Corner> square = {{0, 0}, {2, 0}, {2, 2}, {0, 2}};
const std::vector<Corner> squareBeside = {{2, 0}, {4, 0}, {4, 2}, {2, 2}};
const std::vector<Corner> overlapping = {{1, -1}, {3, -1}, {3, 3}, {1, 3}};

struct ZoneCase
{
    const char* name;
    std::vector<std::vector<Corner>> zones;
    const char* found; // the tracks found, sorted
};

const ZoneCase zoneCases[] = {
    {"SquareLeavesItsEdgeAndCornerOut", {square}, "aj"},
    // A notch from the top down to (2 1): its tip is a corner, the notch is outside.
    {"Concave", {{{0, 0}, {4, 0}, {4, 4}, {2, 1}, {0, 4}}}, "aej"},
    {"Several", {square, {{3, 2.5}, {4, 2.5}, {4, 3.5}, {3, 3.5}}, {{99, 39}, {101, 39}, {101, 41}, {99, 41}}},
     "aejk"},
    {"PointOnTheDiagonalEdge", {{{0, 0}, {4, 0}, {0, 4}}}, "abj"},
    {"PointOnTheEdgeTwoZonesShare", {square, squareBeside}, "aj"},
    // Longitudes are compared in the plane, without a wrap: from 179 to -179 is the 358 degrees between them.
    {"AcrossTheAntimeridianSpansTheWholeWay", {{{179, 0}, {-179, 0}, {-179, 10}, {179, 10}}}, "abcdefj"},
    // A ring that crosses itself holds what it winds around: the star's middle too.
    {"SelfCrossingStar", {{{100, 50}, {106, 32}, {90.5, 43}, {109.5, 43}, {94, 32}}}, "k"},
    // Zones that overlap: the first zone that does not leave a point outside answers for it, inside or on its
    // edge (a, j inside the square, on the edge of the other; b, c the other way round).
    {"OverlappingSquareFirst", {square, overlapping}, "aj"},
    {"OverlappingOtherFirst", {overlapping, square}, "bc"},
    {"AlreadyClosedRing", {{{0, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}}, "aj"},
};

class GeoZoneSearch : public DialectCaseTest<ZoneCase>
{
protected:
    void SetUp() override
    {
        DialectCaseTest<ZoneCase>::SetUp();
        if (!db || ::testing::Test::HasFatalFailure()) {
            return;
        }
        provider = std::make_unique<TrackTablesProvider>(dialect(), db.get());
        ASSERT_TRUE(provider->initDataTables());
        ASSERT_TRUE(provider->initViews());
        int minute = 0;
        for (const PlacedTrack& placed : placedTracks) {
            Track track;
            track.id = {1, placed.unique, "unit-1", "radar-1"};
            const QDateTime start = T0.addSecs(60LL * minute++);
            for (const auto& [longitude, latitude] : placed.points) {
                qelcore::TrackPoint point;
                point.timestamp = start.addMSecs(track.points.size());
                point.coord = QGeoCoordinate(latitude, longitude, 10.0);
                track.points << point;
            }
            provider->inserter->insert(track);
        }
        ASSERT_EQ(rowCount("tracks"), static_cast<long long>(placedTracks.size()));
    }
    void TearDown() override
    {
        provider.reset();
        DialectCaseTest<ZoneCase>::TearDown();
    }

    static std::string sorted(const QList<Track>& tracks)
    {
        std::string text;
        for (const Track& track : tracks) {
            text += track.id.unique.toStdString();
        }
        std::sort(text.begin(), text.end());
        return text;
    }

    std::unique_ptr<TrackTablesProvider> provider;
};

TEST_P(GeoZoneSearch, FindsTheTracksWithAPointInsideAZone)
{
    TrackFilter filter;
    for (const auto& corners : testCase().zones) {
        filter.geoZones.push_back(zone(corners));
    }

    EXPECT_EQ(sorted(provider->view->find(filter)), testCase().found);
    EXPECT_EQ(provider->view->count(filter), static_cast<int>(std::string(testCase().found).size()));
    EXPECT_EQ(provider->view->findIds(filter).size(), std::string(testCase().found).size());
}

INSTANTIATE_TEST_SUITE_P(Zones, GeoZoneSearch, ::testing::Combine(bothDialects(), ::testing::ValuesIn(zoneCases)),
                         dialectCaseName<ZoneCase>);

} // namespace geo_zone_search_test
} // namespace qel::archive::dao::tests
