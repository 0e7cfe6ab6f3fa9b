#include "archivecore/server/TrackAnswerJson.h"

#include "json/JsonConverter.h"

#include <QByteArray>
#include <QJsonDocument>

namespace qel::archive::server {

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
