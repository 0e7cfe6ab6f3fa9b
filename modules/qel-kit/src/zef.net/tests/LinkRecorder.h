#pragma once

#include "testsupport/LogCapture.h"
#include "zef.net/StableLinkState.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace zef::net {
class StableLinkController;
}

namespace zef::net::test {

// One ordered record of what a controller does: requests to the link ("connectLink"), signals to
// observers ("connected()"), published states ("=Connected") and log lines ("ERROR [db]: ...").
class LinkRecorder : public QObject
{
    Q_OBJECT
public:
    struct Event
    {
        std::string text;
        qint64 atMs;
    };

    explicit LinkRecorder(StableLinkController& controller, bool withTrace = false);
    ~LinkRecorder() override;

    std::vector<std::string> texts() const;
    const std::vector<Event>& events() const { return m_events; }
    int count(const std::string& text) const;

    // Runs the action from the event loop, delayMs after the occurrence-th record of text.
    void on(const std::string& text, int occurrence, int delayMs, std::function<void()> action);

    // Runs the event loop until the condition holds or the time is up; tells whether it holds.
    bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
    // Runs the event loop for a while, to show that nothing more happens.
    void runFor(int ms);

    static std::string stateText(StableLinkState state);

signals:
    void recorded();

private:
    struct Trigger
    {
        std::string text;
        int occurrence;
        int delayMs;
        std::function<void()> action;
    };

    void record(const std::string& text);

    QElapsedTimer m_clock;
    std::vector<Event> m_events;
    std::vector<Trigger> m_triggers;
    // Last, so that no record reaches the events once they are gone.
    testsupport::LogCapture m_log;
};

} // namespace zef::net::test
