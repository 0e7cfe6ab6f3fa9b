#include "core/db/qtbase/FailureWatch.h"

namespace qel::db {

namespace {

// Only ever grows, so that watches started at different times on one thread (nested work) each see their own.
thread_local unsigned long long threadFailures = 0;
thread_local unsigned long long threadRefusals = 0;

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

} // namespace qel::db
