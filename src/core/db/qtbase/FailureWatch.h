#pragma once

namespace qel::db {

// Tells a caller whether the database work it ran on this thread failed: a connection lock not taken within
// its wait, a statement, a transaction step that failed. The tables log such failures and answer empty or
// false; a watch lets a query's owner tell an empty answer from a failed one without changing the tables.
// Counted per thread, so that queries running at the same time on other threads never mix.
class FailureWatch
{
public:
    // Watches from now on, on the constructing thread.
    FailureWatch();

    // A failure was reported on the constructing thread since construction; ask on that thread.
    bool failed() const;

    // Called by the database layer at each failure, on the failing thread.
    static void report();

private:
    unsigned long long m_start;
};

} // namespace qel::db
