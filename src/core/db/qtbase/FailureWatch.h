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
    // One of those failures was the server refusing the values bound (see SqlStatement::refusedData), so that
    // the same work in smaller parts would store all but the refused rows.
    bool refusedData() const;

    // Called by the database layer at each failure, on the failing thread.
    static void report();
    // Called besides report() when the failure was the server refusing the values bound.
    static void reportRefusedData();

private:
    unsigned long long m_start;
    unsigned long long m_refusedStart;
};

} // namespace qel::db
