#pragma once

#include "core/devices/DeviceManager.h"

#include <QString>

#include <vector>

namespace qelcore {

// The registry over a contiguous sequence in insertion order, kept in one JSON file {"devices": [...]}.
// The file holds refresh tokens, so it is written owner-only, through a temporary file and a rename.
// Every insert, remove and change reported by a record's parts rewrites the whole file.
// A file that exists but cannot be loaded is set aside under a new name, never overwritten; if it
// cannot be set aside, this registry saves nothing.
class DeviceManagerImpl : public DeviceManager
{
    Q_OBJECT
public:
    // Loads the file; records marked enabled connect and log in as they are read.
    DeviceManagerImpl(const QString& path, QObject* parent);
    // Saves once more, then destroys the records in order.
    ~DeviceManagerImpl() override;

    Iterator insert(Device device) override;
    void remove(const QString& id) override;
    Iterator begin() override;
    Iterator end() override;
    Iterator find(const QString& id) override;
    bool contains(const QString& id) const override;
    std::size_t size() const override;

private:
    using Records = std::vector<Device>;

    void load();
    void keepUnreadable();
    void save();
    void wire(Device& device);
    Records::const_iterator lookup(const QString& id) const;
    Iterator at(std::size_t position);

    Records m_devices;
    QString m_path;
    // Off when an unreadable file could not be set aside: a save would destroy it.
    bool m_saving = true;
};

} // namespace qelcore
