/*
 * Searches, counts, updates and deletes stored tracks with SQL put together from shared texts and
 * the parts a dialect supplies. A filter takes two steps on one statement: its conditions are
 * written with placeholder names, and bindValues then gives those names their values. A search by
 * filter reads summaries, events and points in separate selects and folds them together in memory,
 * while a search by id reads joined rows of the view through loadTracks; both fold repeated point
 * times in the same way. The finds, counts and bulk writes take the connection lock first, and
 * readPage and runWrite work under it.
 */
#include "archivecore/dao/base/BaseAllTracksView.h"

#include "core/alarm/AlarmLevel.h"
#include "core/db/qtbase/Database.h"
#include "core/db/qtbase/LockDatabase.h"
#include "core/db/qtbase/SelectResult.h"
#include "core/db/qtbase/SqlStatement.h"

#include "log/Logger.h"
#include "qttypes/ExceptionText.h"

#include <QGeoPolygon>
#include <QJsonArray>
#include <QJsonDocument>

#include <QHash>

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <optional>
#include <unordered_map>

namespace qel::archive::dao::base {

using appkit::logger::SeverityLevel;
using qel::archive::core::TrackFilter;

namespace {

// Positions of the ranking select's columns.
enum Column
{
    // Counted from zero over rankingColumns, so a column added to or moved in that text shifts the
    // numbers after it. Columns without a name here are read by their distance from a named one:
    // point_y is 17 + 1 and rcs is 17 + 13 = 30. The track number is the same in each row of a
    // track, which is how loadTracks sees where the next one begins.
    TrackNumber = 6,
    TrackObjectClass = 7,
    TrackPriorityScore = 8,
    TrackLevel = 9,
    TrackConfirmationMark = 10,
    PointTimestamp = 13,
    Latitude = 14,
    Longitude = 15,
    Altitude = 16,
    PointX = 17,
    AlarmPreviousLevel = 31,
    AlarmCurrentLevel = 32,
    AlarmPriorityScore = 33,
    // These two follow the 34 columns of rankingColumns; makeClassificationColumns gives both, as
    // NULL when classifications are not wanted, so the positions hold either way.
    ClassificationObjectClass = 34,
    ClassificationUnitType = 35,
};

// Columns 0 to 33 of the ranking select; the classification columns follow from their own text.
const char* const rankingColumns =
    "track_id, track_timestamp, source, unique_id, unit, device, "
    "DENSE_RANK() OVER( ORDER BY track_timestamp DESC, track_id ) AS track_num, track_object_class, "
    "track_priority_score, track_level, track_confirmation_mark, track_duration, points_point_index, "
    "point_timestamp, latitude, longitude, altitude, point_x, point_y, point_z, distance, range, azimuth, "
    "elevation, point_v_x, point_v_y, point_v_z, v_radial, v_full, amplitude, rcs, alarm_previous_level, "
    "alarm_current_level, alarm_priority_score";

// The track's summary fields: the id's source, unique id, unit and device from the column source on, the object
// class, priority score, level and confirmation mark from the column objectClass on; those after a field that
// cannot be read keep their defaults.
void fillTrackFields(qelcore::Track& track, const qel::db::SelectResult& row, int source, int objectClass)
{
    // The fresh track is what gives the fields after a failed read their defaults. loadTracks
    // fills one track object again and again, and without this line they would keep the values of
    // the track before.
    track = qelcore::Track();
    track.id.source = row.getInt(source);
    track.id.unique = row.getQString(source + 1);
    track.id.unit = row.getQString(source + 2);
    track.id.device = row.getQString(source + 3);
    track.objectClass = qelcore::ObjectClass::fromString(row.getQString(objectClass));
    track.priorityScore = row.getDouble(objectClass + 1);
    track.alarmLevel = qelcore::AlarmLevel::fromString(row.getQString(objectClass + 2));
    // The mark is stored as its enum number, while class and level are stored as texts;
    // updateTracks writes the class and mark in the same forms.
    track.confirmMark = static_cast<qelcore::ConfirmationMark::Value>(row.getInt(objectClass + 3));
}

// The summary fields of a row of the ranking select.
void fillTrack(qelcore::Track& track, const qel::db::SelectResult& row)
{
    // Source stands at position 2 of the ranking select, after track_id and track_timestamp, and
    // its unique id, unit and device follow at 3 to 5.
    fillTrackFields(track, row, 2, TrackObjectClass);
}

// The row's point time is read once by the caller: on SQLite each read parses the text again.
// The point's columns from the latitude on, in the order of the ranking select.
qelcore::TrackPoint createPoint(const qel::db::SelectResult& row, const QDateTime& pointTime, int latitude = Latitude)
{
    // One shift serves the whole run of columns. For the page's select latitude is 3, so the shift
    // is 3 - 14 = -11, x is read at 17 - 11 = 6 and rcs at 6 + 13 = 19. This holds only while both
    // selects list latitude to rcs in the same order.
    const int shift = latitude - Latitude;
    qelcore::TrackPoint point;
    point.coord = QGeoCoordinate(row.getDouble(Latitude + shift), row.getDouble(Longitude + shift),
                                 row.getDouble(Altitude + shift));
    point.timestamp = pointTime;
    const int x = PointX + shift;
    point.geometry.x = row.getDouble(x);
    point.geometry.y = row.getDouble(x + 1);
    point.geometry.z = row.getDouble(x + 2);
    point.geometry.distance = row.getDouble(x + 3);
    point.geometry.range = row.getDouble(x + 4);
    point.geometry.azimuth = row.getDouble(x + 5);
    point.geometry.elevation = row.getDouble(x + 6);
    point.velocity.vx = row.getDouble(x + 7);
    point.velocity.vy = row.getDouble(x + 8);
    point.velocity.vz = row.getDouble(x + 9);
    point.velocity.vrad = row.getDouble(x + 10);
    point.velocity.vfull = row.getDouble(x + 11);
    point.meter.amplitude = row.getDouble(x + 12);
    point.meter.rcs = row.getDouble(x + 13);
    return point;
}

qelcore::AlarmEvent createAlarmEvent(const qel::db::SelectResult& row, const QDateTime& pointTime)
{
    qelcore::AlarmEvent event;
    event.previousLevel = qelcore::AlarmLevel::fromString(row.getQString(AlarmPreviousLevel));
    event.currentLevel = qelcore::AlarmLevel::fromString(row.getQString(AlarmCurrentLevel));
    // The ranking select carries no time of the alarm itself, so the event gets the time of the
    // point in whose row it came.
    event.timestamp = pointTime;
    event.priorityScore = row.getDouble(AlarmPriorityScore);
    return event;
}

qelcore::ClassificationEvent createClassificationEvent(const qel::db::SelectResult& row, const QDateTime& pointTime)
{
    qelcore::ClassificationEvent event;
    // Class and unit type are stored as numbers in the classifications, unlike the class text of
    // the track's summary.
    event.objectClass = static_cast<qelcore::ObjectClass::Value>(row.getInt(ClassificationObjectClass));
    event.unitType = static_cast<qelcore::DeviceUnitType::Value>(row.getInt(ClassificationUnitType));
    event.timestamp = pointTime;
    return event;
}

// The page's own statements. The summary's columns, from the track id on:
const char* const summaryColumns =
    "tracks.track_id, track_ids.source, track_ids.unique_id, track_ids.unit, track_ids.device, tracks.object_class, "
    "tracks.priority_score, tracks.level, tracks.confirmation_mark";
enum SummaryColumn
{
    // Positions in summaryColumns. fillTrackFields needs only the source and object class
    // positions and counts on from them, so 1 to 4 and 5 to 8 must stay unbroken runs.
    SummaryTrackId = 0,
    SummarySource = 1,
    SummaryObjectClass = 5,
    SummaryPriorityScore = 6,
    SummaryLevel = 7,
    SummaryConfirmationMark = 8,
};

// The points' columns after their track id, time and the time's text, in the order createPoint reads them.
const char* const pointColumns =
    "points.latitude, points.longitude, points.altitude, points.x, points.y, points.z, points.distance, "
    "points.range, points.azimuth, points.elevation, points.v_x, points.v_y, points.v_z, points.v_radial, "
    "points.v_full, points.amplitude, points.rcs";
enum PagePointColumn
{
    // Column 0 is the track id. The time comes twice, as a value for the point and as text for
    // finding its events, which puts latitude at 3.
    PagePointTimestamp = 1,
    PageTimeText = 2,
    PageLatitude = 3,
};

struct StoredAlarm
{
    // The levels stay texts until foldPoint turns them into values under its own try, so an
    // unknown text costs one alarm and not the whole page.
    QString previousLevel;
    QString currentLevel;
    double priorityScore = 0;
    // Kept apart from the text so that foldPoint can pass over an alarm row without a current
    // level, as loadTracks does by asking the row itself.
    bool currentIsNull = false;
};

struct StoredClassification
{
    int objectClass = 0;
    int unitType = 0;
};

// The events of one track stored at one time (by the time's text): the view gave a point at that time a row
// per alarm and classification pair.
struct EventsAtTime
{
    std::vector<StoredAlarm> alarms;
    std::vector<StoredClassification> classes;
};

struct PageTrack
{
    // The key that the event and point selects carry in their first column.
    int columnId = 0;
    qelcore::Track track;
    // Keyed by the text that timeText gives for a time. Event and point selects both use timeText,
    // so that an event and a point of one time meet under one key.
    QHash<QString, EventsAtTime> events;
    // Time of the last point added, empty before the first one.
    std::optional<QDateTime> lastPointTime;
};

void fillSummary(qelcore::Track& track, const qel::db::SelectResult& row)
{
    fillTrackFields(track, row, SummarySource, SummaryObjectClass);
}

// One point row, as loadTracks takes the view's rows of that point: a point whose time repeats the last one's is
// taken once with the first row's alarm, and every row (alarm and classification pair) gives its classification.
void foldPoint(PageTrack& entry, const qel::db::SelectResult& row)
{
    qelcore::Track& track = entry.track;
    QDateTime pointTime;
    try {
        // A point without a readable time is dropped with the events of that time, since they are
        // found and dated by it.
        pointTime = row.getDateTime(PagePointTimestamp);
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error load point: " << exception::logText(error);
        return;
    }
    const EventsAtTime* events = nullptr;
    // The time's text is asked for only when this track has events: the point select puts NULL in
    // that column when the page has none at all.
    if (!entry.events.isEmpty()) {
        const auto found = entry.events.constFind(row.getQString(PageTimeText));
        if (found != entry.events.constEnd()) {
            events = &found.value();
        }
    }
    // Only neighbouring rows are compared; the rows come in the order of the point index. Times
    // 10:00:00, 10:00:00 and 10:00:01 give two points, and the alarm is looked at twice, not three
    // times.
    if (!entry.lastPointTime || pointTime != *entry.lastPointTime) {
        try {
            track.points.push_back(createPoint(row, pointTime, PageLatitude));
            // Moved on only after the point was added: when a row fails, the next row of the same
            // time can still supply the point.
            entry.lastPointTime = pointTime;
        } catch (const std::exception& error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Error load point: " << exception::logText(error);
        }
        // Only the first alarm at this time counts. Two alarms stored at one time give one event,
        // and none when the first has no current level.
        if (events && !events->alarms.empty() && !events->alarms.front().currentIsNull) {
            const StoredAlarm& stored = events->alarms.front();
            try {
                qelcore::AlarmEvent event;
                event.previousLevel = qelcore::AlarmLevel::fromString(stored.previousLevel);
                event.currentLevel = qelcore::AlarmLevel::fromString(stored.currentLevel);
                event.timestamp = pointTime;
                event.priorityScore = stored.priorityScore;
                track.alarmEvents.push_back(event);
            } catch (const std::exception& error) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Error load alarm: " << exception::logText(error);
            }
        }
    }
    if (events && !events->classes.empty()) {
        // Repeats the classifications as often as the joined rows would: 2 alarms and 3
        // classifications at one time make 2 x 3 = 6 events. Without an alarm the factor is 1, so
        // the 3 classifications are still taken once.
        const std::size_t rows = std::max<std::size_t>(1, events->alarms.size());
        for (std::size_t i = 0; i < rows; ++i) {
            for (const StoredClassification& stored : events->classes) {
                qelcore::ClassificationEvent event;
                event.objectClass = static_cast<qelcore::ObjectClass::Value>(stored.objectClass);
                event.unitType = static_cast<qelcore::DeviceUnitType::Value>(stored.unitType);
                event.timestamp = pointTime;
                track.classEvents.push_back(event);
            }
        }
    }
}

void bindTrackId(qel::db::SqlStatement& statement, const BaseAllTracksView::TrackIdBindNames& names,
                 const qelcore::TrackId& id)
{
    statement.bind(names.device, id.device);
    statement.bind(names.source, id.source);
    statement.bind(names.unique, id.unique);
    statement.bind(names.unit, id.unit);
}

template <typename Enum>
std::vector<std::string> keyTexts(const std::vector<typename Enum::Value>& values)
{
    // Object classes and alarm levels are stored as their key texts, so a filter on them compares
    // texts; confirmation marks and unit types are stored as numbers and go through numbers()
    // instead.
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const auto value : values) {
        texts.push_back(Enum::toString(value).toStdString());
    }
    return texts;
}

template <typename Value>
std::vector<int> numbers(const std::vector<Value>& values)
{
    std::vector<int> numbers;
    numbers.reserve(values.size());
    for (const auto value : values) {
        numbers.push_back(static_cast<int>(value));
    }
    return numbers;
}

// A ring needs three corners; a zone with fewer can contain no point.
constexpr int minZoneVertices = 3;

// Shortest text that reads back as the same number.
std::string numberText(double value)
{
    // Seventeen significant digits bring any finite double back unchanged: 24.5 stays 24.5, while
    // 0.1 becomes 0.10000000000000001. QString::number ignores the user's locale, so the decimal
    // mark is a point, as the zones' text needs.
    return QString::number(value, 'g', 17).toStdString();
}

void bindIfSet(qel::db::SqlStatement& statement, const std::string& name, const std::optional<int>& value)
{
    // An unset bound has no placeholder in the conditions, so there is nothing to bind. Zero is a
    // set value and is bound like any other.
    if (value) {
        statement.bind(name, *value);
    }
}

// The durations are stored as 32-bit integers: a bound above that range would fail on PostgreSQL, and a cut
// one would be another duration; the nearest storable value selects the same tracks (none lasts 68 years).
int storedSeconds(std::chrono::seconds duration)
{
    const auto count = duration.count();
    // 3000000000 seconds, for example, become 2147483647; a plain cast to 32 bits would typically
    // turn them into -1294967296, a bound that lies below zero.
    if (count > std::numeric_limits<int>::max()) {
        return std::numeric_limits<int>::max();
    }
    if (count < std::numeric_limits<int>::min()) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(count);
}

} // namespace

BaseAllTracksView::BaseAllTracksView(gsl::not_null<qel::db::Database*> database)
    : database(database)
{
}

QList<qelcore::Track> BaseAllTracksView::find(const TrackFilter& filter) const
{
    // Held until the method returns, so the selects of readPage run under one lock. A connection
    // that cannot be locked gives an empty list, the same answer as a search without a match.
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    try {
        return readPage(filter);
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error find tracks " << exception::logText(error);
        // The caller gets a bare std::exception that tells only that the search failed; the cause
        // stands in the log.
        throw std::exception();
    }
}

QList<qelcore::Track> BaseAllTracksView::readPage(const TrackFilter& filter) const
{
    // The page's selects name their columns as track_ids, tracks, points, alarms and
    // classifications, and the view as v, so the texts given here have to make the tables known
    // under those names.
    const PageTables tables = pageTables();
    std::vector<PageTrack> page;
    // Leads from a column id to the track's place in page, so that rows of the later selects find
    // their track in whatever order they arrive while page keeps the order of the first select.
    std::unordered_map<int, std::size_t> positions;
    {
        const auto statement = database->createStatement();
        const BindNames names = makeBindNames(*statement, filter);
        // Only tracks that the view has rows of, as when the page was read from it: EXISTS stops at the first.
        const std::string sql = std::string("SELECT ") + summaryColumns + " FROM " + tables.trackIds + ", "
            + tables.tracks + " WHERE track_ids.track_id = tracks.track_id AND tracks.track_id IN ( "
            + makeSearchFilter(names, filter) + " " + makeOrderSqlStatement() + " " + makeFilterPosition(names, filter)
            + " ) AND EXISTS ( SELECT 1 FROM " + tables.view
            + " WHERE v.track_id = tracks.track_id ) ORDER BY tracks.track_timestamp DESC, tracks.track_id";
        // Order, offset and limit stand inside the IN subselect, where they choose the page's
        // tracks. The outer ORDER BY repeats the order because SQL does not carry a subselect's
        // order over to the rows selected by it.
        if (!statement->prepare(sql)) {
            return {};
        }
        bindValues(*statement, names, filter);
        const auto result = statement->runSelect();
        while (result->next()) {
            PageTrack entry;
            // Read outside the try: without the id no later row could find this track, so a
            // failure here ends the whole search.
            entry.columnId = result->getInt(SummaryTrackId);
            // A summary that cannot be read is logged, and the track stays on the page with the
            // fields read before the failure. Its points and events can still be collected.
            try {
                fillSummary(entry.track, *result);
            } catch (const std::exception& error) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Error load track: " << exception::logText(error);
            }
            // The size before the push is the index that the entry is about to get: 0 for the
            // first track.
            positions.emplace(entry.columnId, page.size());
            page.push_back(std::move(entry));
        }
    }
    if (page.empty()) {
        return {};
    }
    std::vector<int> columnIds;
    columnIds.reserve(page.size());
    for (const auto& entry : page) {
        columnIds.push_back(entry.columnId);
    }
    // The ids travel as one bound text, such as [3,7,12] in the JSON form or {3,7,12} in the
    // other, so each select needs a single placeholder however many tracks the page has.
    const std::string ids = listValue(columnIds, listForm());
    const auto slotOf = [&positions](int columnId) -> std::optional<std::size_t> {
        const auto found = positions.find(columnId);
        return found == positions.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };
    // Set by readEvents as soon as one alarm or classification was kept; the point select further
    // down asks for the time's text only then.
    bool anyEvents = false;
    // The rows of an event table's select over the page's tracks (their ids bound to the name given), each by the
    // events at its time (column 1) of its track (column 0); rows of no track of the page or of no time are passed
    // over. False when the select cannot be prepared.
    const auto readEvents = [this, &ids, &slotOf, &page, &anyEvents](
                                const std::function<std::string(const std::string& idsName)>& sqlOf,
                                const std::function<void(EventsAtTime&, const qel::db::SelectResult&)>& take) {
        const auto statement = database->createStatement();
        const std::string name = statement->toBindName("ids");
        if (!statement->prepare(sqlOf(name))) {
            return false;
        }
        statement->bind(name, ids);
        const auto result = statement->runSelect();
        while (result->next()) {
            const auto slot = slotOf(result->getInt(0));
            if (!slot || result->isNull(1)) {
                continue;
            }
            // The first event at a time creates the entry for it, and later ones of the same time
            // join that entry, whether they come from the alarms or from the classifications.
            take(page[*slot].events[result->getQString(1)], *result);
            anyEvents = true;
        }
        return true;
    };
    const auto alarmsSql = [this, &tables](const std::string& name) {
        // takeAlarm reads this column order: previous level at 2, current level at 3, priority
        // score at 4. The first two columns, track id and time text, are read by readEvents
        // itself.
        return "SELECT alarms.track_id, " + timeText("alarms.alarm_timestamp")
            + ", alarms.alarm_previous_level, alarms.alarm_current_level, alarms.priority_score FROM " + tables.alarms
            + " WHERE " + inList("alarms.track_id", name, ListType::Integer);
    };
    const auto takeAlarm = [](EventsAtTime& events, const qel::db::SelectResult& row) {
        events.alarms.push_back(StoredAlarm{row.getQString(2), row.getQString(3), row.getDouble(4), row.isNull(3)});
    };
    // When the alarms cannot be selected the page comes back empty, rather than with tracks that
    // seem to have had no alarms.
    if (!readEvents(alarmsSql, takeAlarm)) {
        return {};
    }
    // Classifications are loaded whenever the filter carries a classification count, even 0.
    // makeClassificationColumns decides on the same condition for the ranking select.
    if (filter.classificationCount) {
        const auto classificationsSql = [this, &tables](const std::string& name) {
            return "SELECT classifications.track_id, " + timeText("classifications.timestamp")
                + ", classifications.object_class, classifications.unit_type FROM " + tables.classifications
                + " WHERE " + inList("classifications.track_id", name, ListType::Integer);
        };
        const auto takeClassification = [](EventsAtTime& events, const qel::db::SelectResult& row) {
            events.classes.push_back({row.getInt(2), row.getInt(3)});
        };
        if (!readEvents(classificationsSql, takeClassification)) {
            return {};
        }
    }
    {
        const auto statement = database->createStatement();
        const std::string name = statement->toBindName("ids");
        // The time's text only when an event may match it.
        const std::string sql = std::string("SELECT points.track_id, points.point_timestamp, ")
            + (anyEvents ? timeText("points.point_timestamp") : std::string("NULL")) + ", " + pointColumns
            + " FROM " + tables.points + " WHERE " + inList("points.track_id", name, ListType::Integer)
            + " ORDER BY points.track_id, points.point_index";
        if (!statement->prepare(sql)) {
            return {};
        }
        statement->bind(name, ids);
        const auto result = statement->runSelect();
        int openId = 0;
        PageTrack* open = nullptr;
        while (result->next()) {
            const int columnId = result->getInt(0);
            // Rows come ordered by track id, so the place in page is looked up once for each track
            // and not for each point. That order need not be the page's: with tracks 12 and 5 on
            // the page, the points of 5 arrive first and still go to the second place.
            if (!open || columnId != openId) {
                const auto slot = slotOf(columnId);
                if (!slot) {
                    continue;
                }
                // The pointer stays valid because page does not grow once the first select has
                // been read.
                open = &page[*slot];
                openId = columnId;
            }
            foldPoint(*open, *result);
        }
    }
    QList<qelcore::Track> tracks;
    tracks.reserve(static_cast<int>(page.size()));
    for (auto& entry : page) {
        // A track none of whose points could be read is left out, so the list can be shorter than
        // the number of tracks selected for the page.
        if (!entry.track.points.isEmpty()) {
            tracks.push_back(std::move(entry.track));
        }
    }
    return tracks;
}

AllTracksView::PageSize BaseAllTracksView::pageSize(const TrackFilter& filter) const
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const BindNames names = makeBindNames(*statement, filter);
    // The subselect is put together from the same search, order and position as in readPage, so
    // the figures are those of that page. The point rows are counted as stored: two tracks with 10
    // and 5 points give 2 tracks and 15 points, also where readPage folds points of one time.
    const std::string sql = "SELECT count(DISTINCT points.track_id), count(*) FROM " + filterPointsTable()
        + " WHERE points.track_id IN ( " + makeSearchFilter(names, filter) + " " + makeOrderSqlStatement() + " "
        + makeFilterPosition(names, filter) + " )";
    if (!statement->prepare(sql)) {
        return {};
    }
    try {
        bindValues(*statement, names, filter);
        const auto result = statement->runSelect();
        PageSize size;
        if (result->next()) {
            size.tracks = result->getInt(0);
            size.points = result->getInt(1);
        }
        return size;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error count page points " << exception::logText(error);
        throw std::exception();
    }
}

std::int64_t BaseAllTracksView::pointCount(const qelcore::TrackId& id) const
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return 0;
    }
    const auto statement = database->createStatement();
    const TrackIdBindNames names = makeTrackIdBindNames(*statement);
    // Counts stored rows, so the number can be greater than the points of the loaded track: two
    // neighbouring points with one time count as 2 here and become one in loadTracks.
    const std::string sql = "SELECT count(*) FROM " + filterPointsTable() + " WHERE points.track_id IN ( "
        + makeFilterForTracksTable(names) + " )";
    if (!statement->prepare(sql)) {
        return 0;
    }
    try {
        bindTrackId(*statement, names, id);
        const auto result = statement->runSelect();
        // An identity that is not stored also gives 0, since count(*) over no rows is 0; the
        // result does not tell this from a stored track without points or from a lock that was not
        // obtained.
        return result->next() ? result->getInt(0) : 0;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error count track points " << exception::logText(error);
        throw std::exception();
    }
}

std::optional<qelcore::Track> BaseAllTracksView::find(const qelcore::TrackId& id) const
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return std::nullopt;
    }
    const auto statement = database->createStatement();
    const TrackIdBindNames names = makeTrackIdBindNames(*statement);
    // Without a classification count the classification columns come as NULL, so loadTracks adds
    // no classification events to a track found by id. Order and position stay empty, as one
    // identity needs no paging.
    const std::string sql =
        prepareSelectQuery(makeFilterForTracksTable(names), makeClassificationColumns(std::nullopt), "", "");
    if (!statement->prepare(sql)) {
        return std::nullopt;
    }
    try {
        bindTrackId(*statement, names, id);
        const auto result = statement->runSelect();
        const QList<qelcore::Track> tracks = loadTracks(*result);
        // Empty when the identity is not stored, and also when it is but no point of the track
        // could be read, because loadTracks keeps no track without points.
        if (tracks.isEmpty()) {
            return std::nullopt;
        }
        return tracks.first();
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error find tracks " << exception::logText(error);
        throw std::exception();
    }
}

std::vector<int> BaseAllTracksView::findIds(const TrackFilter& filter) const
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return {};
    }
    const auto statement = database->createStatement();
    const BindNames names = makeBindNames(*statement, filter);
    // Takes the plain filter, without the test for points that makeSearchFilter adds for find and
    // count. updateTracks uses the same text, so it works on the tracks that are listed here.
    if (!statement->prepare(makeFilterSqlStatement(names, filter))) {
        return {};
    }
    try {
        bindValues(*statement, names, filter);
        const auto result = statement->runSelect();
        std::vector<int> ids;
        while (result->next()) {
            ids.push_back(result->getInt(0));
        }
        return ids;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error find tracks ids" << exception::logText(error);
        throw std::exception();
    }
}

int BaseAllTracksView::count(const TrackFilter& filter) const
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return 0;
    }
    const auto statement = database->createStatement();
    const BindNames names = makeBindNames(*statement, filter);
    // Order and position are left out, so this is the number of all matches and not of one page.
    if (!statement->prepare(prepareCountQuery(makeSearchFilter(names, filter)))) {
        return 0;
    }
    try {
        bindValues(*statement, names, filter);
        const auto result = statement->runSelect();
        return result->next() ? result->getInt(0) : 0;
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::ERROR) << "Error find tracks " << exception::logText(error);
        throw std::exception();
    }
}

void BaseAllTracksView::updateTracks(const TrackFilter& filter, qelcore::ConfirmationMark::Value mark,
                                     qelcore::ObjectClass::Value objectClass)
{
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database->createStatement();
    // The new values and the filter end up in one query, so both sets of names are made on the
    // same statement.
    const UpdateBindNames updateNames = makeUpdateBindNames(*statement);
    const BindNames names = makeBindNames(*statement, filter);
    if (!statement->prepare(prepareUpdateQuery(makeFilterSqlStatement(names, filter), updateNames))) {
        return;
    }
    // The mark goes in as a number and the class as its key text, the forms in which
    // fillTrackFields reads them back.
    statement->bind(updateNames.confirmationMark, static_cast<int>(mark));
    statement->bind(updateNames.objectClass, qelcore::ObjectClass::toString(objectClass));
    bindValues(*statement, names, filter);
    runWrite(*statement, {"Updated ", "Finish update filtered tracks", "Error update filtered tracks: rolled back"});
}

void BaseAllTracksView::deleteUntil(const QDateTime& until)
{
    APPKIT_LOG(SeverityLevel::INFO) << "Clean up tracks until: " << until.toString(Qt::ISODate);
    const auto lock = database->lockConnection(QEL_SOURCE_LOCATION());
    if (!lock.isLocked()) {
        return;
    }
    const auto statement = database->createStatement();
    const DeleteBindNames names = makeDeleteBindNames(*statement);
    if (!statement->prepare(deleteSql(names))) {
        return;
    }
    statement->bind(names.until, until);
    runWrite(*statement, {"Deleted ", "Finish clean up tracks", "Error clean up tracks: rolled back"});
}

void BaseAllTracksView::runWrite(qel::db::SqlStatement& statement, const WriteRecords& records)
{
    // The caller must hold the connection lock and hand over a statement that is prepared and has
    // its values bound, because it is executed at once. If no transaction can be started, nothing
    // is executed and none of the records is written.
    if (!database->beginTransaction()) {
        return;
    }
    const bool executed = statement.execute();
    // The commit is tried only after a successful execution; otherwise the transaction is still
    // open for the rollback below.
    const bool committed = executed && database->commitTransaction();
    if (!executed) {
        database->rollbackTransaction();
    }
    // The number of rows the statement reported, written before the outcome: after a rollback it
    // is followed by the record of the failure, and the rows are as they were before.
    if (const auto rows = statement.rowsAffected()) {
        APPKIT_LOG(SeverityLevel::DEBUG) << records.done << *rows << " tracks";
    }
    // A rolled-back write did not finish: it says so instead of its closing record.
    if (!committed) {
        APPKIT_LOG(SeverityLevel::ERROR) << records.failed;
        return;
    }
    APPKIT_LOG(SeverityLevel::INFO) << records.finished;
}

BaseAllTracksView::BindNames BaseAllTracksView::makeBindNames(qel::db::SqlStatement& statement,
                                                              const TrackFilter&)
{
    // Names are made for the whole filter, whatever it holds; bindValues decides which of them get
    // a value. The SQL has to use the names returned here and not the texts passed in, since
    // toBindName settles how the placeholder is written.
    BindNames names;
    names.deviceIds = statement.toBindName("device_ids");
    names.objectClasses = statement.toBindName("object_classes");
    names.alarmLevels = statement.toBindName("alarm_levels");
    names.minTimestamp = statement.toBindName("min_timestamp");
    names.maxTimestamp = statement.toBindName("max_timestamp");
    names.minPriorityScore = statement.toBindName("min_priority_scope");
    names.maxPriorityScore = statement.toBindName("max_priority_scope");
    names.minAlarmEventsCount = statement.toBindName("min_alarm_events_count");
    names.offset = statement.toBindName("offset");
    names.count = statement.toBindName("count");
    names.zones = statement.toBindName("zones");
    names.minDuration = statement.toBindName("min_duration");
    names.maxDuration = statement.toBindName("max_duration");
    names.classificationSources = statement.toBindName("classification_sources");
    names.classificationCount = statement.toBindName("classification_count");
    names.confirmationMarks = statement.toBindName("confirmation_marks");
    return names;
}

BaseAllTracksView::TrackIdBindNames BaseAllTracksView::makeTrackIdBindNames(qel::db::SqlStatement& statement)
{
    // Filled by position, so this order has to stay that of the struct's fields.
    return {statement.toBindName("device"), statement.toBindName("source"), statement.toBindName("unique"),
            statement.toBindName("unit")};
}

BaseAllTracksView::UpdateBindNames BaseAllTracksView::makeUpdateBindNames(qel::db::SqlStatement& statement)
{
    return {statement.toBindName("confirmationMark"), statement.toBindName("objectClass")};
}

BaseAllTracksView::DeleteBindNames BaseAllTracksView::makeDeleteBindNames(qel::db::SqlStatement& statement)
{
    return {statement.toBindName("until")};
}

void BaseAllTracksView::bindValues(qel::db::SqlStatement& statement, const BindNames& names,
                                   const TrackFilter& filter) const
{
    // One form serves the lists of the whole statement. It has to be the one that the dialect's
    // inList takes apart again.
    const ListForm form = listForm();
    // An empty list sets no restriction, rather than matching nothing: filterConditions writes no
    // condition for it, so there is no placeholder to bind. The other lists follow the same rule.
    if (!filter.deviceIds.empty()) {
        std::vector<std::string> texts;
        texts.reserve(filter.deviceIds.size());
        for (const QString& id : filter.deviceIds) {
            texts.push_back(id.toStdString());
        }
        statement.bind(names.deviceIds, listValue(texts, form));
    }
    if (!filter.objectClasses.empty()) {
        statement.bind(names.objectClasses, listValue(keyTexts<qelcore::ObjectClass>(filter.objectClasses), form));
    }
    if (!filter.alarmLevels.empty()) {
        statement.bind(names.alarmLevels, listValue(keyTexts<qelcore::AlarmLevel>(filter.alarmLevels), form));
    }
    if (filter.minTimestamp) {
        statement.bind(names.minTimestamp, *filter.minTimestamp);
    }
    if (filter.maxTimestamp) {
        statement.bind(names.maxTimestamp, *filter.maxTimestamp);
    }
    bindIfSet(statement, names.minPriorityScore, filter.minPriorityScore);
    bindIfSet(statement, names.maxPriorityScore, filter.maxPriorityScore);
    bindIfSet(statement, names.minAlarmEventsCount, filter.minAlarmEventsCount);
    bindIfSet(statement, names.offset, filter.offset);
    bindIfSet(statement, names.count, filter.count);
    // Empty without zones and also when each zone has fewer than three corners; in both cases
    // nothing is bound.
    const std::string zones = zonesText(filter);
    if (!zones.empty()) {
        statement.bind(names.zones, zones);
    }
    if (filter.minDuration) {
        statement.bind(names.minDuration, storedSeconds(*filter.minDuration));
    }
    if (filter.maxDuration) {
        statement.bind(names.maxDuration, storedSeconds(*filter.maxDuration));
    }
    if (!filter.classificationSources.empty()) {
        statement.bind(names.classificationSources, listValue(numbers(filter.classificationSources), form));
    }
    bindIfSet(statement, names.classificationCount, filter.classificationCount);
    if (!filter.confirmationMarks.empty()) {
        statement.bind(names.confirmationMarks, listValue(numbers(filter.confirmationMarks), form));
    }
}

std::string BaseAllTracksView::listValue(const std::vector<std::string>& texts, ListForm form)
{
    // Qt does the quoting and escaping here, so a text with quotes or commas needs no care of its
    // own.
    if (form == ListForm::Json) {
        QJsonArray array;
        for (const auto& text : texts) {
            array.append(QString::fromStdString(text));
        }
        return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
    }
    // A PostgreSQL array literal. The quotes keep commas and braces inside a text from splitting
    // it, and keep the word NULL a text: the values a,b and c"d give {"a,b","c\"d"}. An empty list
    // gives {}.
    std::string value = "{";
    for (const auto& text : texts) {
        // PostgreSQL's texts hold no NUL, so such a value matches nothing stored.
        if (text.find('\0') != std::string::npos) {
            continue;
        }
        // The length tells whether an element was written already; the loop's position would not,
        // since a first text that was passed over would leave a comma with nothing before it.
        if (value.size() > 1) {
            value += ',';
        }
        value += '"';
        for (const char c : text) {
            // Inside the quotes only these two characters have a meaning of their own: a bare
            // quote would end the element, and a bare backslash would swallow the character after
            // it.
            if (c == '"' || c == '\\') {
                value += '\\';
            }
            value += c;
        }
        value += '"';
    }
    return value + "}";
}

std::string BaseAllTracksView::listValue(const std::vector<int>& numbers, ListForm form)
{
    // Numbers need no quoting, so the two forms differ only in their brackets: 4 and 9 give [4,9]
    // or {4,9}.
    std::string value = form == ListForm::Json ? "[" : "{";
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0) {
            value += ',';
        }
        value += std::to_string(numbers[i]);
    }
    return value + (form == ListForm::Json ? "]" : "}");
}

std::string BaseAllTracksView::zonesText(const TrackFilter& filter)
{
    std::string polygons;
    for (const auto& zone : filter.geoZones) {
        const QGeoPolygon area = zone.area();
        const int vertices = area.size();
        if (vertices < minZoneVertices) {
            continue;
        }
        std::string ring;
        // Runs one step past the last corner, and the remainder leads back to the first, because a
        // ring in well-known text must end where it began: corners A, B and C are written A, B, C,
        // A.
        for (int j = 0; j <= vertices; ++j) {
            const QGeoCoordinate vertex = area.coordinateAt(j % vertices);
            if (!ring.empty()) {
                ring += ", ";
            }
            // Well-known text puts x before y, so the longitude comes first: latitude 54.5 and
            // longitude 18.25 give "18.25 54.5".
            ring += numberText(vertex.longitude()) + " " + numberText(vertex.latitude());
        }
        if (!polygons.empty()) {
            polygons += ", ";
        }
        // The inner parentheses hold the ring and the outer ones the polygon, which here has just
        // that one ring.
        polygons += "((" + ring + "))";
    }
    // The zones become one value, so a single placeholder serves any number of them. Without a
    // usable zone the text is empty, which bindValues takes as nothing to bind.
    return polygons.empty() ? std::string() : "MULTIPOLYGON( " + polygons + " )";
}

std::string BaseAllTracksView::makeClassificationColumns(const std::optional<int>& classificationCount) const
{
    // Both branches give two columns under the same names, so the positions after rankingColumns
    // do not depend on the filter. A count of 0 is set as well and asks for the real columns.
    if (classificationCount) {
        return ", classification_object_class, classification_unit_type";
    }
    return ", NULL AS classification_object_class, NULL AS classification_unit_type";
}

std::string BaseAllTracksView::makeOrderSqlStatement() const
{
    // The id settles tracks of one time (a radar's scan gives all its tracks one), so that OFFSET and LIMIT page
    // through one order and the page's answer keeps it.
    return " ORDER BY tracks.track_timestamp DESC, tracks.track_id ";
}

QList<qelcore::Track> BaseAllTracksView::loadTracks(qel::db::SelectResult& result)
{
    QList<qelcore::Track> tracks;
    // Gathers the track whose rows are being read. This relies on the order of rankingSelect: the
    // rows of a track stand together, with its points by index. The track is pushed when the
    // number changes, and the last one after the loop.
    qelcore::Track track;
    bool open = false;
    int openNumber = 0;
    std::optional<QDateTime> lastPointTime;
    while (result.next()) {
        const int number = result.getInt(TrackNumber);
        if (!open || number != openNumber) {
            // Passed on the first row too, when nothing has been gathered yet. A track that ended
            // without a readable point is dropped here.
            if (!track.points.isEmpty()) {
                tracks.push_back(track);
            }
            // Without this reset, a track whose first point has the same time as the last point of
            // the track before it would lose that point.
            lastPointTime.reset();
            // Let go, not cleared: the list shares its points with the track pushed above, and clearing would
            // copy them first.
            track.points = {};
            track.alarmEvents.clear();
            track.classEvents.clear();
            try {
                fillTrack(track, result);
            } catch (const std::exception& error) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Error load track: " << exception::logText(error);
            }
            // Opened also when a summary field could not be read, so that the track's rows stay one track.
            open = true;
            openNumber = number;
        }
        // Declared outside the try so that the classification below can use the time once it was
        // read; it stays empty when the read failed.
        std::optional<QDateTime> rowTime;
        try {
            rowTime = result.getDateTime(PointTimestamp);
            const QDateTime& pointTime = *rowTime;
            // The view repeats a point for each pair of alarm and classification. One point with
            // two classifications comes as two rows: the first adds the point, and both add their
            // classification.
            if (!lastPointTime || pointTime != *lastPointTime) {
                try {
                    track.points.push_back(createPoint(result, pointTime));
                    // Set only after the point was added, so a failed row leaves the point to the
                    // next row of that time.
                    lastPointTime = pointTime;
                } catch (const std::exception& error) {
                    APPKIT_LOG(SeverityLevel::ERROR) << "Error load point: " << exception::logText(error);
                }
                // A row without a current level has no alarm to give. As this stands inside the
                // test of the time, the repeated rows of a point do not repeat its alarm.
                if (!result.isNull(AlarmCurrentLevel)) {
                    try {
                        track.alarmEvents.push_back(createAlarmEvent(result, pointTime));
                    } catch (const std::exception& error) {
                        APPKIT_LOG(SeverityLevel::ERROR) << "Error load alarm: " << exception::logText(error);
                    }
                }
            }
        } catch (const std::exception& error) {
            APPKIT_LOG(SeverityLevel::ERROR) << "Error load point: " << exception::logText(error);
        }
        // Stands outside the test of the time, because each repeated row may bring another
        // classification.
        if (!result.isNull(ClassificationObjectClass)) {
            try {
                // If the time was not read above, it is read again here, and a second failure is
                // caught below and costs only this classification.
                track.classEvents.push_back(
                    createClassificationEvent(result, rowTime ? *rowTime : result.getDateTime(PointTimestamp)));
            } catch (const std::exception& error) {
                APPKIT_LOG(SeverityLevel::ERROR) << "Error load classification: " << exception::logText(error);
            }
        }
    }
    // No further row follows the last track to have it pushed in the loop.
    if (!track.points.isEmpty()) {
        tracks.push_back(track);
    }
    return tracks;
}

std::string BaseAllTracksView::viewColumns(bool withGeometry)
{
    // The select list for the view. Tables share column names, as tracks and classifications do
    // with object_class and tracks and alarms with priority_score, so these get names of their
    // own, which rankingColumns relies on. The geometry column can come or go without moving
    // anything, since the ranking select picks its columns by name and does not ask for it.
    return std::string("track_ids.track_id, track_ids.source, track_ids.unique_id, track_ids.unit, track_ids.device, "
                       "tracks.object_class AS track_object_class, tracks.priority_score AS track_priority_score, "
                       "tracks.level AS track_level, tracks.confirmation_mark AS track_confirmation_mark, "
                       "tracks.track_timestamp, tracks.track_duration, points.point_index AS points_point_index, "
                       "points.point_timestamp, points.latitude, points.longitude, points.altitude, ")
        + (withGeometry ? "points.geometry_point, " : "")
        + "points.x AS point_x, points.y AS point_y, points.z AS point_z, points.distance, points.range, "
          "points.azimuth, points.elevation, points.v_x AS point_v_x, points.v_y AS point_v_y, "
          "points.v_z AS point_v_z, points.v_radial, points.v_full, points.amplitude, points.rcs, "
          "alarms.alarm_previous_level, alarms.alarm_current_level, alarms.priority_score AS alarm_priority_score, "
          "classifications.object_class AS classification_object_class, "
          "classifications.unit_type AS classification_unit_type";
}

std::string BaseAllTracksView::filterConditions(const BindNames& names, const TrackFilter& filter,
                                                const FilterTables& tables) const
{
    // Each condition begins with AND, so the text can only follow a WHERE that already has a
    // condition. Fields that are not set add nothing, and those that are set must hold together.
    std::string sql;
    if (!filter.objectClasses.empty()) {
        sql += " AND " + inList("tracks.object_class", names.objectClasses, ListType::Text);
    }
    // Both ends of each range belong to it: a track exactly at the minimum or the maximum is
    // selected.
    if (filter.minTimestamp) {
        sql += " AND tracks.track_timestamp >= " + names.minTimestamp;
    }
    if (filter.maxTimestamp) {
        sql += " AND tracks.track_timestamp <= " + names.maxTimestamp;
    }
    if (filter.minPriorityScore) {
        sql += " AND tracks.priority_score >= " + names.minPriorityScore;
    }
    if (filter.maxPriorityScore) {
        sql += " AND tracks.priority_score <= " + names.maxPriorityScore;
    }
    if (filter.minDuration) {
        sql += " AND tracks.track_duration >= " + names.minDuration;
    }
    if (filter.maxDuration) {
        sql += " AND tracks.track_duration <= " + names.maxDuration;
    }
    if (!filter.confirmationMarks.empty()) {
        sql += " AND " + inList("tracks.confirmation_mark", names.confirmationMarks, ListType::Integer);
    }
    if (!filter.deviceIds.empty()) {
        sql += makeFilterForTrackIds(names, tables.trackIds);
    }
    // Levels and minimum count share one subselect, because the count is taken over the events
    // that have the chosen levels.
    if (filter.minAlarmEventsCount || !filter.alarmLevels.empty()) {
        sql += makeFilterForAlarmEvents(names, filter, tables.alarms);
    }
    // A count of 0 sets no condition, as any track would meet it, but it still makes readPage load
    // the classifications.
    if ((filter.classificationCount && *filter.classificationCount > 0) || !filter.classificationSources.empty()) {
        sql += makeFilterForClassifications(names, filter, tables.classifications);
    }
    return sql;
}

std::string BaseAllTracksView::makeSearchFilter(const BindNames& names, const TrackFilter& filter) const
{
    // The test is appended with AND, so the filter's text must end inside its WHERE clause. Tracks
    // without points have to go before order and position are applied: otherwise they would take
    // places on a page and then be dropped by readPage, leaving it short.
    return makeFilterSqlStatement(names, filter) + " AND EXISTS ( SELECT 1 FROM " + filterPointsTable()
        + " WHERE points.track_id = tracks.track_id )";
}

std::string BaseAllTracksView::makeFilterForTrackIds(const BindNames& names, const std::string& trackIdsTable) const
{
    // The device belongs to the identity in track_ids and not to the summary row, so it is tested
    // through a subselect tied to the outer track's id.
    return " AND tracks.track_id IN ( SELECT track_ids.track_id FROM " + trackIdsTable
        + " WHERE track_ids.track_id = tracks.track_id AND " + inList("track_ids.device", names.deviceIds, ListType::Text)
        + " )";
}

std::string BaseAllTracksView::makeFilterForAlarmEvents(const BindNames& names, const TrackFilter& filter,
                                                        const std::string& alarmsTable) const
{
    // The first parenthesis encloses both alternatives. Without it the OR further down would let a
    // track with a chosen level past the filter's other conditions.
    std::string sql = " AND (tracks.track_id IN ( SELECT alarms.track_id FROM " + alarmsTable
        + " WHERE alarms.track_id = tracks.track_id";
    if (!filter.alarmLevels.empty()) {
        sql += " AND " + inList("alarms.alarm_current_level", names.alarmLevels, ListType::Text);
    }
    if (filter.minAlarmEventsCount) {
        // The count sees only events left by the level test: with one level chosen and a minimum
        // of 3, a track with 2 events of that level and 5 of others does not pass here.
        sql += " GROUP BY alarms.track_id HAVING count(*) >= " + names.minAlarmEventsCount;
    }
    sql += " )";
    // The track's own summary level counts as well: a track that has one of the chosen levels
    // passes through this alternative without any alarm event, and whatever the minimum count is.
    if (!filter.alarmLevels.empty()) {
        sql += " OR " + inList("tracks.level", names.alarmLevels, ListType::Text);
    }
    return sql + " )";
}

std::string BaseAllTracksView::makeFilterForClassifications(const BindNames& names, const TrackFilter& filter,
                                                            const std::string& classificationsTable) const
{
    std::string sql = " AND tracks.track_id IN ( SELECT classifications.track_id FROM " + classificationsTable
        + " WHERE classifications.track_id = tracks.track_id";
    if (!filter.classificationSources.empty()) {
        sql += " AND " + inList("classifications.unit_type", names.classificationSources, ListType::Integer);
    }
    // Only classifications from the chosen sources are counted, when sources are given. Without a
    // positive count there is no HAVING, and one row from a chosen source is enough.
    if (filter.classificationCount && *filter.classificationCount > 0) {
        sql += " GROUP BY classifications.track_id HAVING count(*) >= " + names.classificationCount;
    }
    return sql + " )";
}

std::string BaseAllTracksView::rankingSelect(const std::string& viewName, const std::string& filterSql,
                                             const std::string& classificationColumns, const std::string& orderSql,
                                             const std::string& positionSql)
{
    // Order and position stand in the subselect over tracks, so a limit of 10 means 10 tracks and
    // not 10 joined rows. The outer order begins with the time and id that DENSE_RANK uses, so
    // track numbers rise along the rows, and ends with the point index; loadTracks depends on
    // both.
    return std::string("SELECT * FROM ( SELECT ") + rankingColumns + classificationColumns + " FROM " + viewName
        + " WHERE track_id IN ( " + filterSql + " " + orderSql + " " + positionSql
        + " ) ) AS t ORDER BY track_timestamp DESC, track_id, points_point_index";
}

std::string BaseAllTracksView::trackIdFilter(const std::string& trackIdsTable, const TrackIdBindNames& names)
{
    // Leads from the four parts of an identity to the column id that the other tables use. An
    // identity that is not stored gives no row, so that a query using this text as a subselect
    // finds nothing.
    return "SELECT track_id FROM " + trackIdsTable + " ids WHERE ids.source = " + names.source
        + " AND ids.unique_id = " + names.unique + " AND ids.unit = " + names.unit + " AND ids.device = "
        + names.device;
}

qel::db::Database* BaseAllTracksView::getDb() const
{
    return database;
}

} // namespace qel::archive::dao::base
