#pragma once

#include "core/archive/DatesInfo.h"
#include "core/archive/SegmentsFilter.h"
#include "core/archive/SegmentsInfo.h"

#include <QByteArray>
#include <QString>

#include <gsl/pointers>

#include <optional>

namespace qel::archive::dao {
class SegmentsTable;
class TableProvider;
} // namespace qel::archive::dao

namespace qel::archive::segments {

// Answers the recording-interval and dates-with-data queries of one connection; keeps no state between calls,
// so any number of threads may ask at once. A device id the archive does not know yet gets its "sources" row.
// When the database fails the answer is empty and the failure shows to a qel::db::FailureWatch of the thread.
class SegmentsProvider
{
public:
    explicit SegmentsProvider(gsl::not_null<qel::archive::dao::TableProvider*> tables);

    // The device's source id, its row made when missing; none when the database could not give one.
    std::optional<int> getSourceId(const QString& deviceId);
    qel::archive::core::SegmentsInfo findSegments(const qel::archive::core::SegmentsFilter& filter);
    // timeZone: IANA time zone id.
    qel::archive::core::DatesInfo findDates(const QString& deviceId, const QByteArray& timeZone);

private:
    gsl::not_null<qel::archive::dao::TableProvider*> m_tables;
    gsl::not_null<qel::archive::dao::SegmentsTable*> m_segments;
};

} // namespace qel::archive::segments
