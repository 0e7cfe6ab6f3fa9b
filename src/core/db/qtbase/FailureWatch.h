#pragma once

#include <string>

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

// While one lives on a thread, the database layer logs that thread's failures at DEBUG instead of ERROR and
// keeps the first one's reason: a caller that keeps its work and tries it again while it fails for a lasting cause
// (a full disk, an I/O error, a table the server refuses) logs the failure itself, once and then at a bounded rate,
// not once a statement. The driver's own Qt warnings on the thread meanwhile are DEBUG too. Scopes nest; the
// innermost hears the reasons.
class QuietFailures
{
public:
    QuietFailures();
    ~QuietFailures();
    QuietFailures(const QuietFailures&) = delete;
    QuietFailures& operator=(const QuietFailures&) = delete;

    // The first failure's reason on this thread since construction, on one line; empty when none was given.
    const std::string& reason() const;

    // Whether the failures on the calling thread are quiet now.
    static bool active();
    // Called by the database layer at each failure it logs, with what failed and the server's or driver's text.
    static void noteReason(const std::string& reason);

private:
    QuietFailures* m_outer;
    bool m_qtQuietBefore;
    std::string m_reason;
};

} // namespace qel::db
