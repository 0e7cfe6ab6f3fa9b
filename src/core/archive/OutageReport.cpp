/*
 * Turns up and down reports into at most one warning and one recovery message per outage. The
 * public calls are posted to the object's own thread, where the private steps change the flags and
 * a single-shot timer. If the timer runs out while the link is still down, the warning is logged,
 * and only then does a later recovery get its message.
 */
#include "core/archive/OutageReport.h"

#include "log/Logger.h"

#include <QMetaObject>
#include <QTimer>

#include <atomic>
#include <sstream>

namespace qel::archive::core {

using appkit::logger::SeverityLevel;

namespace outage_report {

// Shared by all reports and atomic, since it can be set on one thread while another reads it.
std::atomic<long long> reportAfterMs{60000};

// Whole seconds are printed without a fraction: 60000 ms gives "60", while 1500 ms gives "1.5".
std::string secondsText(std::chrono::milliseconds span)
{
    std::ostringstream text;
    if (span.count() % 1000 == 0) {
        text << span.count() / 1000;
    } else {
        text << static_cast<double>(span.count()) / 1000.0;
    }
    return text.str();
}

} // namespace outage_report

OutageReport::OutageReport(std::string subject, QObject* parent)
    : QObject(parent)
    , m_subject(std::move(subject))
    , m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &OutageReport::expired);
}

void OutageReport::setReportAfter(std::chrono::milliseconds bound)
{
    outage_report::reportAfterMs = bound.count();
}

std::chrono::milliseconds OutageReport::reportAfter()
{
    return std::chrono::milliseconds(outage_report::reportAfterMs.load());
}

void OutageReport::down()
{
    post(&OutageReport::goDown);
}

void OutageReport::up()
{
    post(&OutageReport::goUp);
}

void OutageReport::close()
{
    post(&OutageReport::goClosed);
}

void OutageReport::open()
{
    post(&OutageReport::goOpen);
}

void OutageReport::post(void (OutageReport::*step)())
{
    // Direct on the report's own thread, queued from any other, so that the timer is only touched there.
    QMetaObject::invokeMethod(this, [this, step]() { (this->*step)(); }, Qt::AutoConnection);
}

void OutageReport::goDown()
{
    // A repeated down does not restart the timer, so frequent failed tries cannot keep pushing the
    // warning back.
    if (m_closed || m_down) {
        return;
    }
    m_down = true;
    m_reported = false;
    // The steady clock keeps the measured span right when the system time is changed.
    m_since = std::chrono::steady_clock::now();
    m_timer->start(static_cast<int>(reportAfter().count()));
}

void OutageReport::goUp()
{
    m_timer->stop();
    // Must be tested before the flags are cleared below, as they tell whether this outage was
    // logged.
    if (m_down && m_reported && !m_closed) {
        const auto span = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_since);
        APPKIT_LOG(SeverityLevel::INFO) << m_subject << " reachable again after " << span.count() << " s";
    }
    m_down = false;
    m_reported = false;
}

void OutageReport::goClosed()
{
    m_timer->stop();
    // While this is set, a late down report starts no timer.
    m_closed = true;
    m_down = false;
    m_reported = false;
}

// Opening starts no timer by itself; the next down does.
void OutageReport::goOpen()
{
    m_closed = false;
}

void OutageReport::expired()
{
    if (!m_down || m_closed || m_reported) {
        return;
    }
    m_reported = true;
    APPKIT_LOG(SeverityLevel::WARNING) << m_subject << " unreachable for "
                                       << outage_report::secondsText(reportAfter()) << " s";
}

} // namespace qel::archive::core
