/*
 * Keeps per-thread counts of failures and refusals, and a pointer to the thread's innermost quiet
 * scope. A watch copies the counts when built and compares them later, so nothing is ever reset; a
 * quiet scope puts itself in front of the previous one and restores it at its end.
 */
#include "core/db/qtbase/FailureWatch.h"

#include "log/QtMessages.h"

namespace qel::db {

namespace {

// Only ever grows, so that watches started at different times on one thread (nested work) each see their own.
thread_local unsigned long long threadFailures = 0;
thread_local unsigned long long threadRefusals = 0;
thread_local QuietFailures* threadQuiet = nullptr;

} // namespace

FailureWatch::FailureWatch()
    : m_start(threadFailures)
    , m_refusedStart(threadRefusals)
{
}

bool FailureWatch::failed() const
{
    return threadFailures != m_start;
}

bool FailureWatch::refusedData() const
{
    return threadRefusals != m_refusedStart;
}

void FailureWatch::report()
{
    ++threadFailures;
}

void FailureWatch::reportRefusedData()
{
    ++threadRefusals;
}

QuietFailures::QuietFailures()
    : m_outer(threadQuiet)
    , m_qtQuietBefore(appkit::logger::setQtMessagesQuiet(true))
{
    threadQuiet = this;
}

QuietFailures::~QuietFailures()
{
    // Scopes must end in reverse order on their own thread, or this would bring back a destroyed
    // one.
    threadQuiet = m_outer;
    appkit::logger::setQtMessagesQuiet(m_qtQuietBefore);
}

const std::string& QuietFailures::reason() const
{
    return m_reason;
}

bool QuietFailures::active()
{
    return threadQuiet != nullptr;
}

void QuietFailures::noteReason(const std::string& reason)
{
    if (threadQuiet != nullptr && threadQuiet->m_reason.empty()) {
        threadQuiet->m_reason = reason;
    }
}

} // namespace qel::db
