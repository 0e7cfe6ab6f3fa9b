#pragma once

#include <QObject>
#include <QString>

namespace qel::archive::core {

enum class PlayerState
{
    STOPPED = 0,
    PAUSED = 1,
    PLAYING = 2
};

// Texts of the player state.
class PlayerStateQt : public QObject
{
    Q_OBJECT

public:
    enum class Value : int
    {
        STOPPED = static_cast<int>(PlayerState::STOPPED),
        PAUSED = static_cast<int>(PlayerState::PAUSED),
        PLAYING = static_cast<int>(PlayerState::PLAYING)
    };
    Q_ENUM(Value)

    explicit PlayerStateQt(QObject* parent = nullptr);

    // Key text; a number without a key gives the empty text.
    Q_INVOKABLE static QString toQString(qel::archive::core::PlayerStateQt::Value value);
    Q_INVOKABLE static QString toDisplayString(qel::archive::core::PlayerStateQt::Value value);
    // Exact key text only; throws exception::StringParseFailed<QString> otherwise.
    Q_INVOKABLE static qel::archive::core::PlayerStateQt::Value fromQString(const QString& string);
};

} // namespace qel::archive::core
