/*
 * Defines the read-only view of a camera stream and a simple implementation that stores the values
 * itself. Users see only the interface, through which id and name can be read but not changed.
 */
#pragma once

#include <QString>

#include <string>

namespace qel::archive::core {

// One camera stream of a source.
class SourceStream
{
public:
    virtual ~SourceStream() = default;

    // Returned by reference: copy the text if it must outlive the stream object.
    virtual const QString& id() const = 0;
    // UTF-8.
    virtual const std::string& name() const = 0;
};

// Both values are set in the constructor and have no setter, so a new id or name takes a new
// object.
class SourceStreamImpl : public SourceStream
{
public:
    SourceStreamImpl(const QString& id, const std::string& name);

    const QString& id() const override;
    const std::string& name() const override;

private:
    QString m_id;
    std::string m_name;
};

} // namespace qel::archive::core
