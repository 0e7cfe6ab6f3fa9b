/*
 * Keeps the device records in a vector and mirrors them to one JSON file. Construction reads the
 * file and connects the change signals of each record's parts to save(). insert() and remove()
 * change the vector first, then save, then emit inserted or removed, so a listener runs when the
 * write has already been attempted. lookup() is the linear search behind both of them and behind
 * find() and contains(), and at() wraps an index for callers. Errors while reading or writing are
 * logged here and do not reach the caller.
 */
#include "core/devices/DeviceManagerImpl.h"

#include "core/devices/DeviceAuthentication.h"
#include "core/devices/DeviceConnection.h"
#include "core/devices/DeviceSettings.h"
#include "core/devices/DeviceVsJson.h"

#include "json/JsonObject.h"
#include "json/JsonUtilities.h"
#include "log/Logger.h"
#include "qttypes/Exceptions.h"
#include "qttypes/Strings.h"
#include "qttypes/ExceptionText.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

namespace qelcore {

using appkit::logger::SeverityLevel;

DeviceManagerImpl::DeviceManagerImpl(const QString& path, QObject* parent)
    : DeviceManager(parent)
    , m_path(path)
{
    load();
}

DeviceManagerImpl::~DeviceManagerImpl()
{
    save();
    // Swapping into a local vector empties m_devices first, so that code reaching this registry
    // while a record is being destroyed sees no half-destroyed element.
    Records records;
    records.swap(m_devices);
    for (Device& device : records) {
        // The record dies at the end of each pass, which fixes the order front to back; a vector
        // does not promise one for its own elements.
        const Device gone(std::move(device));
    }
}

DeviceManager::Iterator DeviceManagerImpl::insert(Device device)
{
    // Ids are unique. A duplicate throws before anything is changed, so the vector, the file and
    // the listeners are untouched.
    if (lookup(device.id()) != m_devices.cend()) {
        BOOST_THROW_EXCEPTION(exception::DuplicateEntity() << exception::ExceptionInfo(strings::toUtf8(device.id())));
    }
    m_devices.push_back(std::move(device));
    // Position and reference are taken after push_back, which may move the records to new storage.
    // With two records held before, the new one gets position 2.
    const std::size_t position = m_devices.size() - 1;
    Device& stored = m_devices.back();
    APPKIT_LOG(SeverityLevel::INFO) << "Device " << stored.name() << " inserted: id: " << stored.id();
    wire(stored);
    // At once, so that a crash does not lose the new record.
    save();
    emit inserted(stored);
    return at(position);
}

void DeviceManagerImpl::remove(const QString& id)
{
    // A copy, because the caller's reference may point into the record destroyed below, and the
    // key is still needed for the last signal.
    const QString key = id;
    if (lookup(key) == m_devices.cend()) {
        return;
    }
    emit aboutToRemove(key);
    // A listener may have changed the registry meanwhile.
    const auto found = lookup(key);
    if (found == m_devices.cend()) {
        return;
    }
    const QString name = found->name();
    {
        // found is a const iterator, hence the index to reach a movable element. The erase comes
        // before the closing brace destroys the record, so its destructor runs when the registry
        // no longer lists it.
        const Device gone(std::move(m_devices[static_cast<std::size_t>(found - m_devices.cbegin())]));
        m_devices.erase(found);
    }
    APPKIT_LOG(SeverityLevel::INFO) << "Device " << name << " removed";
    // At once, so that a crash does not bring the record back.
    save();
    emit removed(key);
}

DeviceManager::Iterator DeviceManagerImpl::begin()
{
    return at(0);
}

DeviceManager::Iterator DeviceManagerImpl::end()
{
    return at(m_devices.size());
}

// An unknown id gives the index size(), so the result compares equal to end().
DeviceManager::Iterator DeviceManagerImpl::find(const QString& id)
{
    return at(static_cast<std::size_t>(lookup(id) - m_devices.cbegin()));
}

bool DeviceManagerImpl::contains(const QString& id) const
{
    return lookup(id) != m_devices.cend();
}

std::size_t DeviceManagerImpl::size() const
{
    return m_devices.size();
}

void DeviceManagerImpl::load()
{
    try {
        const QJsonObject object = json::fromFile(m_path);
        // Read into a local list first: an exception halfway leaves m_devices empty, not partly
        // filled.
        auto devices = json::fromObject<Records>(object, QStringLiteral("devices"));
        m_devices = std::move(devices);
        for (Device& device : m_devices) {
            wire(device);
        }
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to load devices: " << exception::logText(error);
        // A missing file, as on a first start, is only logged. An existing one must be moved away,
        // since the next save would overwrite it.
        if (QFileInfo::exists(m_path)) {
            keepUnreadable();
        }
    }
}

void DeviceManagerImpl::keepUnreadable()
{
    // The suffix counts whole seconds, so two failures within one second give the same name and
    // the check below refuses the second.
    const QString kept = m_path + QStringLiteral(".broken-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // Never over a file kept before.
    if (QFileInfo::exists(kept) || !QFile::rename(m_path, kept)) {
        m_saving = false;
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to keep unreadable devices file '" << m_path << "' as '" << kept
                                           << "': devices are not saved";
        return;
    }
    APPKIT_LOG(SeverityLevel::WARNING) << "Kept unreadable devices file as '" << kept << "'";
}

void DeviceManagerImpl::save()
{
    if (!m_saving) {
        return;
    }
    // The destructor calls this too, so a write error must not escape. The records stay in memory
    // and the next save writes the whole list again.
    try {
        QJsonObject object;
        object.insert(QStringLiteral("devices"), json::toJson(m_devices));
        json::toFile(object, m_path);
    } catch (const std::exception& error) {
        APPKIT_LOG(SeverityLevel::WARNING) << "Unable to save devices: " << exception::logText(error);
    }
}

// To be called once per record: a second call would connect the signals twice and save twice for
// each change.
void DeviceManagerImpl::wire(Device& device)
{
    connect(device.connection(), &DeviceConnection::settingsChanged, this, &DeviceManagerImpl::save);
    connect(device.authentication(), &DeviceAuthentication::settingsChanged, this, &DeviceManagerImpl::save);
    connect(device.settings(), &DeviceSettings::cameraChanged, this, &DeviceManagerImpl::save);
    connect(device.settings(), &DeviceSettings::generalSettingsChanged, this, &DeviceManagerImpl::save);
}

DeviceManagerImpl::Records::const_iterator DeviceManagerImpl::lookup(const QString& id) const
{
    return std::find_if(m_devices.cbegin(), m_devices.cend(), [&id](const Device& device) { return device.id() == id; });
}

DeviceManager::Iterator DeviceManagerImpl::at(std::size_t position)
{
    return Iterator(std::make_shared<vigrel::IteratorPrivateVector<Records>>(m_devices, position));
}

} // namespace qelcore
