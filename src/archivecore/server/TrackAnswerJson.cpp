#include "archivecore/server/TrackAnswerJson.h"

#include "core/archive/TracksInfoVsJson.h"
#include "json/JsonConverter.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLocale>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace qel::archive::server {

namespace {

// What a point adds to the text, about; the text grows by doubling past it.
constexpr std::size_t pointTextBytes = 300;

// The value as Qt's compact writer puts it inside an array or object.
void appendQtValue(std::string& text, const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    text.append(array.constData() + 1, static_cast<std::size_t>(array.size()) - 2);
}

// A number as Qt's writer puts it. A value Qt keeps as a double is written shortest; one it takes for an
// integer (a whole value that an integer holds exactly) as that integer. Whole values that need more than 53
// bits, infinities, NaN and zero (its sign) go through Qt itself.
void appendNumber(std::string& text, double value)
{
    constexpr double exactWhole = 9007199254740992.0; // 2^53
    if (std::isfinite(value) && value != 0 && std::fabs(value) < exactWhole) {
        if (value == std::trunc(value)) {
            text += std::to_string(static_cast<std::int64_t>(value));
        } else {
            const QByteArray number = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
            text.append(number.constData(), static_cast<std::size_t>(number.size()));
        }
        return;
    }
    appendQtValue(text, QJsonValue(value));
}

void appendTime(std::string& text, const QDateTime& time)
{
    // An ISO date-time holds no character that the writer escapes.
    text += '"';
    text += time.toString(Qt::ISODateWithMs).toStdString();
    text += '"';
}

// The keys in the order Qt's objects keep them (sorted); the converter's own keys.
void appendPoint(std::string& text, const qelcore::TrackPoint& point)
{
    text += "{\"coord\":{\"altitude\":";
    appendNumber(text, point.coord.altitude());
    text += ",\"latitude\":";
    appendNumber(text, point.coord.latitude());
    text += ",\"longitude\":";
    appendNumber(text, point.coord.longitude());
    text += "},\"geometry\":{\"azimuth\":";
    appendNumber(text, point.geometry.azimuth);
    text += ",\"distance\":";
    appendNumber(text, point.geometry.distance);
    text += ",\"elevation\":";
    appendNumber(text, point.geometry.elevation);
    text += ",\"range\":";
    appendNumber(text, point.geometry.range);
    text += ",\"x\":";
    appendNumber(text, point.geometry.x);
    text += ",\"y\":";
    appendNumber(text, point.geometry.y);
    text += ",\"z\":";
    appendNumber(text, point.geometry.z);
    text += "},\"meter\":{\"amplitude\":";
    appendNumber(text, point.meter.amplitude);
    text += ",\"rcs\":";
    appendNumber(text, point.meter.rcs);
    text += "},\"timestamp\":";
    appendTime(text, point.timestamp);
    text += ",\"velocity\":{\"vfull\":";
    appendNumber(text, point.velocity.vfull);
    text += ",\"vrad\":";
    appendNumber(text, point.velocity.vrad);
    text += ",\"vx\":";
    appendNumber(text, point.velocity.vx);
    text += ",\"vy\":";
    appendNumber(text, point.velocity.vy);
    text += ",\"vz\":";
    appendNumber(text, point.velocity.vz);
    text += "}}";
}

// Events are few beside the points: each by its converter and Qt's writer.
template <typename T>
void appendObjects(std::string& text, const QList<T>& values)
{
    text += '[';
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        const QByteArray object =
            QJsonDocument(ToJsonConverter<T>::convert(values[i]).toObject()).toJson(QJsonDocument::Compact);
        text.append(object.constData(), static_cast<std::size_t>(object.size()));
    }
    text += ']';
}

void appendPoints(std::string& text, const QList<qelcore::TrackPoint>& points)
{
    text.reserve(text.size() + static_cast<std::size_t>(points.size()) * pointTextBytes);
    text += '[';
    for (int i = 0; i < points.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        appendPoint(text, points[i]);
    }
    text += ']';
}

// The object's members as Qt writes them, in its order; a member that the writer names is written by it instead.
template <typename Writer>
void appendObject(std::string& text, const QJsonObject& object, const Writer& write)
{
    text += '{';
    bool first = true;
    for (auto member = object.constBegin(); member != object.constEnd(); ++member) {
        if (!first) {
            text += ',';
        }
        first = false;
        appendQtValue(text, QJsonValue(member.key()));
        text += ':';
        if (!write(member.key())) {
            appendQtValue(text, member.value());
        }
    }
    text += '}';
}

} // namespace

void appendTrackText(std::string& text, const qelcore::Track& track)
{
    qelcore::Track summary;
    summary.id = track.id;
    summary.objectClass = track.objectClass;
    summary.priorityScore = track.priorityScore;
    summary.alarmLevel = track.alarmLevel;
    summary.confirmMark = track.confirmMark;
    const QJsonObject object = ToJsonConverter<qelcore::Track>::convert(summary).toObject();
    appendObject(text, object, [&text, &track](const QString& key) {
        if (key == QLatin1String("points")) {
            appendPoints(text, track.points);
        } else if (key == QLatin1String("alarm_events")) {
            appendObjects(text, track.alarmEvents);
        } else if (key == QLatin1String("class_events")) {
            appendObjects(text, track.classEvents);
        } else {
            return false;
        }
        return true;
    });
}

std::string tracksAnswerText(qel::archive::core::TracksInfo info)
{
    QList<qelcore::Track> tracks;
    tracks.swap(info.tracks);
    const QJsonObject object = ToJsonConverter<qel::archive::core::TracksInfo>::convert(info).toObject();
    std::string text;
    appendObject(text, object, [&text, &tracks](const QString& key) {
        if (key != QLatin1String("tracks")) {
            return false;
        }
        text += '[';
        bool first = true;
        while (!tracks.isEmpty()) {
            if (!first) {
                text += ',';
            }
            first = false;
            appendTrackText(text, tracks.first());
            tracks.removeFirst();
        }
        text += ']';
        return true;
    });
    return text;
}

template <typename T>
QJsonArray objectArray(const QList<T>& values)
{
    if (values.size() < 2) {
        return json::toJson(values).toArray();
    }
    QByteArray text;
    text.reserve(values.size() * 256);
    text += '[';
    for (int i = 0; i < values.size(); ++i) {
        if (i > 0) {
            text += ',';
        }
        text += QJsonDocument(ToJsonConverter<T>::convert(values[i]).toObject()).toJson(QJsonDocument::Compact);
    }
    text += ']';
    return QJsonDocument::fromJson(text).array();
}

template QJsonArray objectArray<qelcore::TrackPoint>(const QList<qelcore::TrackPoint>& values);
template QJsonArray objectArray<qelcore::AlarmEvent>(const QList<qelcore::AlarmEvent>& values);
template QJsonArray objectArray<qelcore::ClassificationEvent>(const QList<qelcore::ClassificationEvent>& values);

QJsonObject trackJson(const qelcore::Track& track)
{
    qelcore::Track summary;
    summary.id = track.id;
    summary.objectClass = track.objectClass;
    summary.priorityScore = track.priorityScore;
    summary.alarmLevel = track.alarmLevel;
    summary.confirmMark = track.confirmMark;
    QJsonObject object = ToJsonConverter<qelcore::Track>::convert(summary).toObject();
    object.insert(QStringLiteral("points"), objectArray(track.points));
    object.insert(QStringLiteral("alarm_events"), objectArray(track.alarmEvents));
    object.insert(QStringLiteral("class_events"), objectArray(track.classEvents));
    return object;
}

} // namespace qel::archive::server
