/*
 * Implements the plain stream record, which copies its id and name at construction and hands them
 * out by reference.
 */
#include "core/archive/SourceStream.h"

namespace qel::archive::core {

SourceStreamImpl::SourceStreamImpl(const QString& id, const std::string& name)
    : m_id(id)
    , m_name(name)
{
}

const QString& SourceStreamImpl::id() const
{
    return m_id;
}

const std::string& SourceStreamImpl::name() const
{
    return m_name;
}

} // namespace qel::archive::core
