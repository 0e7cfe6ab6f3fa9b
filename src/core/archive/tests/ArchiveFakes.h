/*
 * Stands in for a collector and a player in tests and records what was called on them and on which
 * thread. The fakes write to a CallLog that the test owns, so the log must outlive them: even
 * their destructors add an entry. Commands act at once on the calling thread, and the answering
 * signals are emitted before the command returns. Tests can then compare the log and the signals
 * with what a wrapper was asked to do.
 */
#pragma once

#include "core/archive/Collector.h"
#include "core/archive/Player.h"

#include <QThread>

#include <mutex>
#include <string>
#include <vector>

namespace archivetest {

// A log that fakes on any thread append to.
class CallLog
{
public:
    void add(const std::string& entry)
    {
        // Both lists grow under one lock, so entry i was always added by thread i.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_entries.push_back(entry);
        m_threads.push_back(QThread::currentThread());
    }

    // Returns a copy, so the caller can go through it while other threads keep adding. A call
    // added between entries() and threads() shows up in the second list only; compare them once
    // the fakes are quiet.
    std::vector<std::string> entries() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_entries;
    }

    std::vector<QThread*> threads() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_entries;
    std::vector<QThread*> m_threads;
};

// Logs its commands; when echoing, answers collect() with collecting and stop() with stopped.
class FakeCollector : public qel::archive::core::QObjectCollector
{
    Q_OBJECT

public:
    // The signals object is a child of the fake, so it moves to another thread with it and is
    // deleted with it.
    FakeCollector(std::string name, CallLog& log, bool echo = false)
        : m_name(std::move(name))
        , m_log(log)
        , m_echo(echo)
        , m_signals(new qel::archive::core::CollectorSignals(this))
    {
    }

    // Logged from the destructor so that a test can see when the deletion happened, relative to
    // the commands, and on which thread.
    ~FakeCollector() override { m_log.add(m_name + " deleted"); }

    void collect() override
    {
        m_log.add(m_name + " collect");
        // The clock goes up before use and is shared with stop(): the first answer carries second
        // 1001, the next 1002, so each answer has its own time.
        if (m_echo)
            emit m_signals->collecting(QDateTime::fromSecsSinceEpoch(++m_clock, Qt::UTC));
    }

    void stop() override
    {
        m_log.add(m_name + " stop");
        if (m_echo)
            emit m_signals->stopped(QDateTime::fromSecsSinceEpoch(++m_clock, Qt::UTC));
    }

    gsl::not_null<qel::archive::core::CollectorSignals*> collectorSignals() const override { return m_signals; }

    // Emits without a command and without a log entry, on the calling thread, whether or not the
    // fake echoes.
    void reportCollecting(const QDateTime& t) { emit m_signals->collecting(t); }
    void reportStopped(const QDateTime& t) { emit m_signals->stopped(t); }

private:
    std::string m_name;
    CallLog& m_log;
    bool m_echo;
    qel::archive::core::CollectorSignals* m_signals;
    qint64 m_clock = 1000;
};

// Logs its commands; play, pause and stop change its state and report it.
class FakePlayer : public qel::archive::core::QObjectPlayer
{
    Q_OBJECT

public:
    FakePlayer(qel::archive::core::PlayerState initial, CallLog& log)
        : m_state(initial)
        , m_log(log)
        , m_signals(new qel::archive::core::PlayerSignals(this))
    {
    }

    ~FakePlayer() override { m_log.add("deleted"); }

    // Device and seek commands are only logged; they neither change the state nor emit a signal.
    void setCurrentDevice(const QString& deviceId) override { m_log.add("device " + deviceId.toStdString()); }
    void play() override { change("play", qel::archive::core::PlayerState::PLAYING); }
    void pause() override { change("pause", qel::archive::core::PlayerState::PAUSED); }
    void stop() override { change("stop", qel::archive::core::PlayerState::STOPPED); }
    void seek(const QDateTime& time) override { m_log.add("seek " + time.toString(Qt::ISODate).toStdString()); }
    qel::archive::core::PlayerState state() const override { return m_state; }
    gsl::not_null<qel::archive::core::PlayerSignals*> playerSignals() const override { return m_signals; }

    // The time each report carries.
    static QDateTime reportTime(qel::archive::core::PlayerState state)
    {
        // The time depends on the state alone, so a test can work out what to expect: a state with
        // the numeric value 2 gives second 1700000002.
        return QDateTime::fromSecsSinceEpoch(1700000000 + static_cast<int>(state), Qt::UTC);
    }

private:
    // Shared path of play, pause and stop. The state is set before the signal goes out, so a
    // directly connected slot that calls state() sees the new one. A repeated command is logged
    // and reported again, even when the state stays the same.
    void change(const std::string& command, qel::archive::core::PlayerState state)
    {
        m_log.add(command);
        m_state = state;
        const QDateTime t = reportTime(state);
        switch (state) {
        case qel::archive::core::PlayerState::PLAYING:
            emit m_signals->playing(t);
            break;
        case qel::archive::core::PlayerState::PAUSED:
            emit m_signals->paused(t);
            break;
        case qel::archive::core::PlayerState::STOPPED:
            emit m_signals->stopped(t);
            break;
        }
    }

    qel::archive::core::PlayerState m_state;
    CallLog& m_log;
    qel::archive::core::PlayerSignals* m_signals;
};

} // namespace archivetest
