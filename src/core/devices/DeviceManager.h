#pragma once

#include "core/devices/Device.h"
#include "core/devices/Iterator.h"

#include <QObject>
#include <QString>

#include <cstddef>

namespace qelcore {

// The device records of an installation, found by id, with signals as records come and go.
class DeviceManager : public QObject
{
    Q_OBJECT
public:
    using Iterator = vigrel::Iterator<Device>;

    explicit DeviceManager(QObject* parent);
    ~DeviceManager() override;

    // Refuses a record whose id is present with exception::DuplicateEntity.
    virtual Iterator insert(Device device) = 0;
    // An unknown id is ignored.
    virtual void remove(const QString& id) = 0;
    // Iterators stay valid until the next insert or remove.
    virtual Iterator begin() = 0;
    virtual Iterator end() = 0;
    virtual Iterator find(const QString& id) = 0;
    virtual bool contains(const QString& id) const = 0;
    virtual std::size_t size() const = 0;

signals:
    // The reference is to the stored record.
    void inserted(qelcore::Device& device);
    // The record is still there.
    void aboutToRemove(qelcore::Device::ID id);
    // The record is gone.
    void removed(qelcore::Device::ID id);
    void idChanged(qelcore::Device::ID prevId, qelcore::Device::ID id);
};

} // namespace qelcore
