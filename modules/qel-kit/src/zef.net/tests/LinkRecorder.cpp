/*
 * Merges a controller's signals, its published states and the log lines into one timed list, so
 * that a test can compare their order across sources. Everything passes through record(), which
 * stores the event, arms the triggers that match it and emits recorded(). The waiting functions
 * run a nested event loop, and waitUntil() looks at its condition again at each recorded().
 */
#include "LinkRecorder.h"

#include "zef.net/StableLinkController.h"
#include "zef.net/StableLinkSignals.h"

#include <QEventLoop>
#include <QTimer>

#include <algorithm>

namespace zef::net::test {

LinkRecorder::LinkRecorder(StableLinkController& controller, bool withTrace)
{
    // Started before anything is connected, because record() reads it for each event.
    m_clock.start();
    connect(&controller, &StableLinkController::connectLink, this, [this] { record("connectLink"); });
    connect(&controller, &StableLinkController::disconnectLink, this, [this] { record("disconnectLink"); });
    connect(&controller, &StableLinkController::abortLink, this, [this] { record("abortLink"); });
    connect(&controller, &StableLinkController::connecting, this, [this] { record("connecting()"); });
    connect(&controller, &StableLinkController::connected, this, [this] { record("connected()"); });
    connect(&controller, &StableLinkController::disconnected, this, [this] { record("disconnected()"); });
    connect(controller.linkSignals(), &StableLinkSignals::linkStateChanged, this,
            [this](const StableLinkState& state) { record(stateText(state)); });
    m_log.setListener([this, withTrace](const testsupport::LogRecord& logged) {
        if (withTrace || logged.severity != appkit::logger::SeverityLevel::TRACE)
            record(testsupport::toLine(logged));
    });
}

LinkRecorder::~LinkRecorder()
{
    // The listener holds this object's address, so it is removed before the members it writes to
    // are destroyed.
    m_log.setListener({});
}

std::vector<std::string> LinkRecorder::texts() const
{
    std::vector<std::string> texts;
    for (const auto& event : m_events)
        texts.push_back(event.text);
    return texts;
}

int LinkRecorder::count(const std::string& text) const
{
    return static_cast<int>(
        std::count_if(m_events.begin(), m_events.end(), [&](const Event& event) { return event.text == text; }));
}

void LinkRecorder::on(const std::string& text, int occurrence, int delayMs, std::function<void()> action)
{
    // Looks forward only: records made before the trigger was added count as occurrences but do
    // not start it.
    m_triggers.push_back({text, occurrence, delayMs, std::move(action)});
}

bool LinkRecorder::waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // Tested first, since the loop looks again only when something new is recorded.
    if (condition())
        return true;
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    connect(&timeout, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &LinkRecorder::recorded, &loop, [&] {
        if (condition())
            loop.quit();
    });
    timeout.start(timeoutMs);
    loop.exec();
    // The loop may have ended by the time limit, so the condition itself gives the answer.
    return condition();
}

void LinkRecorder::runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::string LinkRecorder::stateText(StableLinkState state)
{
    switch (state) {
    case StableLinkState::Offline:
        return "=Offline";
    case StableLinkState::Disconnected:
        return "=Disconnected";
    case StableLinkState::Connecting:
        return "=Connecting";
    case StableLinkState::Connected:
        return "=Connected";
    }
    return "=?";
}

void LinkRecorder::record(const std::string& text)
{
    m_events.push_back({text, m_clock.elapsed()});
    // Includes the event just stored, so the first record of a text is occurrence 1. The count
    // grows by one each time, hence a trigger matches once at most.
    const int seen = count(text);
    for (const auto& trigger : m_triggers) {
        // Even a delay of 0 goes through the event loop, so the action does not run inside the
        // controller's signal.
        if (trigger.text == text && trigger.occurrence == seen)
            QTimer::singleShot(trigger.delayMs, this, trigger.action);
    }
    emit recorded();
}

} // namespace zef::net::test
