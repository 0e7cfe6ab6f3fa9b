#include "archivecore/server/TrackAnswerJson.h"

#include "core/archive/TracksInfoVsJson.h"
#include "json/JsonConverter.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QLocale>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstring>

namespace qel::archive::server {

namespace {

// What a point adds to the text, about; the text grows by doubling past it.
constexpr std::size_t pointTextBytes = 400;

// The value as Qt's compact writer puts it inside an array or object.
void appendQtValue(std::string& text, const QJsonValue& value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    text.append(array.constData() + 1, static_cast<std::size_t>(array.size()) - 2);
}

// The shortest digits that read back as the value, laid out as Qt's shortest "g" form lays them out: an exponent
// (signed, two digits at least) below 1e-4 or from 1e17, else decimals. False when the digits cannot be had.
bool appendShortest(std::string& text, double value)
{
    char buffer[40];
    const auto made = std::to_chars(buffer, buffer + sizeof buffer - 1, value, std::chars_format::scientific);
    if (made.ec != std::errc()) {
        return false;
    }
    *made.ptr = '\0';
    const char* at = buffer;
    if (*at == '-') {
        text += '-';
        ++at;
    }
    char digits[32];
    int count = 0;
    for (; *at != 'e' && *at != '\0'; ++at) {
        if (*at != '.') {
            digits[count++] = *at;
        }
    }
    if (*at != 'e' || count == 0) {
        return false;
    }
    const int exponent = std::atoi(at + 1);
    const int point = exponent + 1; // digits before the decimal point
    if (exponent < -4 || exponent >= 17) {
        text += digits[0];
        if (count > 1) {
            text += '.';
            text.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        text += exponent < 0 ? "e-" : "e+";
        const int magnitude = std::abs(exponent);
        if (magnitude < 10) {
            text += '0';
        }
        text += std::to_string(magnitude);
    } else if (point <= 0) {
        text += "0.";
        text.append(static_cast<std::size_t>(-point), '0');
        text.append(digits, static_cast<std::size_t>(count));
    } else if (point >= count) {
        text.append(digits, static_cast<std::size_t>(count));
        text.append(static_cast<std::size_t>(point - count), '0');
    } else {
        text.append(digits, static_cast<std::size_t>(point));
        text += '.';
        text.append(digits + point, static_cast<std::size_t>(count - point));
    }
    return true;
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
            return;
        }
        const std::size_t size = text.size();
        if (appendShortest(text, value)) {
            return;
        }
        text.resize(size);
        const QByteArray number = QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
        text.append(number.constData(), static_cast<std::size_t>(number.size()));
        return;
    }
    appendQtValue(text, QJsonValue(value));
}

void appendDigits(std::string& text, long long value, int width)
{
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    text.append(digits, static_cast<std::size_t>(width));
}

// As toString(Qt::ISODateWithMs) writes it ("2024-05-01T00:00:00.000Z" for a time in UTC). An ISO date-time
// holds no character that the writer escapes.
void appendTime(std::string& text, const QDateTime& time)
{
    text += '"';
    const qint64 msecs = time.isValid() && time.timeSpec() == Qt::UTC ? time.toMSecsSinceEpoch() : -1;
    // Years 1970 to 9999 in UTC here; other times as Qt writes them.
    constexpr qint64 lastMsecs = 253402300799999LL;
    if (msecs >= 0 && msecs <= lastMsecs) {
        const qint64 days = msecs / 86400000;
        const qint64 ofDay = msecs % 86400000;
        // Civil date of a day count from 1970-01-01.
        const qint64 shifted = days + 719468;
        const qint64 era = shifted / 146097;
        const qint64 dayOfEra = shifted - era * 146097;
        const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
        const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
        const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
        const qint64 day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
        const qint64 month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
        const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
        appendDigits(text, year, 4);
        text += '-';
        appendDigits(text, month, 2);
        text += '-';
        appendDigits(text, day, 2);
        text += 'T';
        appendDigits(text, ofDay / 3600000, 2);
        text += ':';
        appendDigits(text, ofDay / 60000 % 60, 2);
        text += ':';
        appendDigits(text, ofDay / 1000 % 60, 2);
        text += '.';
        appendDigits(text, ofDay % 1000, 3);
        text += "Z\"";
        return;
    }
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

void appendPoints(std::string& text, const QVector<qelcore::TrackPoint>& points)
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

// The track without its points and events, which the answer writes on its own.
qelcore::Track summaryOf(const qelcore::Track& track)
{
    qelcore::Track summary;
    summary.id = track.id;
    summary.objectClass = track.objectClass;
    summary.priorityScore = track.priorityScore;
    summary.alarmLevel = track.alarmLevel;
    summary.confirmMark = track.confirmMark;
    return summary;
}

} // namespace

void appendTrackText(std::string& text, const qelcore::Track& track)
{
    const QJsonObject object = ToJsonConverter<qelcore::Track>::convert(summaryOf(track)).toObject();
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

template <typename Values>
QJsonArray objectArray(const Values& values)
{
    using T = typename Values::value_type;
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

template QJsonArray objectArray(const QVector<qelcore::TrackPoint>& values);
template QJsonArray objectArray(const QList<qelcore::AlarmEvent>& values);
template QJsonArray objectArray(const QList<qelcore::ClassificationEvent>& values);

QJsonObject trackJson(const qelcore::Track& track)
{
    QJsonObject object = ToJsonConverter<qelcore::Track>::convert(summaryOf(track)).toObject();
    object.insert(QStringLiteral("points"), objectArray(track.points));
    object.insert(QStringLiteral("alarm_events"), objectArray(track.alarmEvents));
    object.insert(QStringLiteral("class_events"), objectArray(track.classEvents));
    return object;
}

} // namespace qel::archive::server
