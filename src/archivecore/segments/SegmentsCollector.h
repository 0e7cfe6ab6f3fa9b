#pragma once

#include "core/archive/SegmentsCollector.h"

#include <gsl/pointers>

#include <QString>

namespace qel::archive::dao {
class SegmentsTable;
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::segments {

// Writes when collection of each kind ran for each source: one row per interval, opened at its start and
// closed at its end. Lives on a thread of its own; the provider must outlive it.
class SegmentsCollector : public qel::archive::core::segments::QObjectCollector
{
public:
    SegmentsCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, QObject* parent);

    // A start first ends an interval of the same source and kind left open, at the current time.
    void segmentStart(const QDateTime& time, qel::archive::core::segments::Type type, int sourceId) override;
    void segmentFinish(const QDateTime& time, qel::archive::core::segments::Type type, int sourceId) override;

    static QString toString(const QDateTime& time);
    static QString toString(qel::archive::core::segments::Type type);

private:
    qel::archive::dao::SegmentsTable* m_table;
};

} // namespace qel::archive::segments
