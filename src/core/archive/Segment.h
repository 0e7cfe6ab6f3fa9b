#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

namespace qel::archive::core::segments {

// Kind of a recording interval; the archive stores the number.
enum class Type : int
{
    BROADCAST = 0, // collection of the device's feed messages
    VIDEO = 1,     // recording of camera video
    TRACKS = 2,
};

// Texts of the interval kinds.
class TypeQt : public QObject
{
    Q_OBJECT

public:
    enum class Value : int
    {
        BROADCAST = static_cast<int>(Type::BROADCAST),
        VIDEO = static_cast<int>(Type::VIDEO),
        TRACKS = static_cast<int>(Type::TRACKS),
    };
    Q_ENUM(Value)

    explicit TypeQt(QObject* parent = nullptr);

    // "BROADCAST", "VIDEO", "TRACKS" for logs (not translated); "Invalid value" otherwise.
    Q_INVOKABLE static QString toInternalString(qel::archive::core::segments::TypeQt::Value value);
    // "Video", or "Tracks" for both TRACKS and BROADCAST; "Invalid value" otherwise.
    Q_INVOKABLE static QString toDisplayString(qel::archive::core::segments::TypeQt::Value value);
};

// One recording interval.
struct Segment
{
    Type type = Type::BROADCAST;
    QDateTime begin;
    QDateTime end;
};

} // namespace qel::archive::core::segments
