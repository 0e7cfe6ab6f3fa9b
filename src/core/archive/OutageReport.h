#pragma once

#include <QObject>

#include <chrono>
#include <string>

class QTimer;

namespace qel::archive::core {

// Tells an operator who reads only WARNING and above about a link that stays down: a feed that does not connect, a
// camera whose video does not come. Its tries log at INFO every few seconds; once it has been down for the bound
// (a minute) it logs one WARNING "<subject> unreachable for <bound> s", and when it is up again after that one INFO
// "<subject> reachable again after <seconds> s". A short outage logs nothing here.
//
// Lives on its owner's thread, where its timer runs; up() and down() may be called from any thread (they are posted
// there). The subject is logged as given: it is escaped by the caller.
class OutageReport : public QObject
{
public:
    OutageReport(std::string subject, QObject* parent);

    // Down from now on, unless it was down already (a start counts as down until the first up()).
    void down();
    void up();
    // Ends the watch without a record, until the next down() after open().
    void close();
    void open();

    // The bound of the reports made afterwards; tests shorten it.
    static void setReportAfter(std::chrono::milliseconds bound);
    static std::chrono::milliseconds reportAfter();

private:
    void post(void (OutageReport::*step)());
    void goDown();
    void goUp();
    void goClosed();
    void goOpen();
    void expired();

    const std::string m_subject;
    QTimer* m_timer;
    std::chrono::steady_clock::time_point m_since;
    bool m_down = false;
    bool m_reported = false;
    bool m_closed = false;
};

} // namespace qel::archive::core
