#include "archivecore/segments/SegmentsCollector.h"

#include "archivecore/dao/SegmentsTable.h"
#include "archivecore/dao/TableProvider.h"
#include "log/Logger.h"
#include "qttypes/Strings.h"

namespace qel::archive::segments {

using qel::archive::core::segments::Type;
using qel::archive::core::segments::TypeQt;

SegmentsCollector::SegmentsCollector(gsl::not_null<qel::archive::dao::TableProvider*> provider, QObject* parent)
    : qel::archive::core::segments::QObjectCollector(parent)
    , m_table(provider->segmentsTable())
{
}

void SegmentsCollector::segmentStart(const QDateTime& time, Type type, int sourceId)
{
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Start " << toString(type) << " segment " << toString(time)
                                                     << " for source " << sourceId;
    m_table->closeSegment(type, sourceId, QDateTime::currentDateTimeUtc());
    m_table->openSegment(type, sourceId, time);
}

void SegmentsCollector::segmentFinish(const QDateTime& time, Type type, int sourceId)
{
    APPKIT_LOG(appkit::logger::SeverityLevel::DEBUG) << "Finish " << toString(type) << " segment " << toString(time)
                                                     << " for source " << sourceId;
    m_table->closeSegment(type, sourceId, time);
}

QString SegmentsCollector::toString(const QDateTime& time)
{
    return time.toString(Qt::ISODate);
}

QString SegmentsCollector::toString(Type type)
{
    return TypeQt::toInternalString(static_cast<TypeQt::Value>(type));
}

} // namespace qel::archive::segments
