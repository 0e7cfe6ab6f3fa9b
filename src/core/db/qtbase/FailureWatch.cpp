#include "core/db/qtbase/FailureWatch.h"

namespace qel::db {

namespace {

// Only ever grows, so that watches started at different times on one thread (nested work) each see their own.
thread_local unsigned long long threadFailures = 0;

} // namespace

FailureWatch::FailureWatch()
    : m_start(threadFailures)
{
}

bool FailureWatch::failed() const
{
    return threadFailures != m_start;
}

void FailureWatch::report()
{
    ++threadFailures;
}

} // namespace qel::db
