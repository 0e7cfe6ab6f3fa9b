/*
 * Keeps an object's description and the text values of its properties in one ObjectData. Both ways
 * of writing a property end in mutableSetProperty, which compares, logs, stores and then announces
 * through the subclass's notifyPropertyChanged. The schema lists grow through add and stay
 * independent of the stored values.
 */
#include "tav.meta.core/impl/SchemedObject.h"

#include "log/Logger.h"
#include "qttypes/Strings.h"

#include <iterator>
#include <utility>

namespace tav::meta::core {

using appkit::logger::SeverityLevel;

namespace {

// Names and values come from the platform: one log line each, control bytes escaped.
std::string forLog(const std::string& text)
{
    return strings::escapedForLog(text, strings::maxLoggedTextBytes);
}

// Takes the items by value, so a caller can hand over its list and the elements are moved, not
// copied, behind those already there.
template <class T>
void appendAll(std::vector<T>& list, std::vector<T> items)
{
    list.insert(list.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
}

} // namespace

SchemedObject::SchemedObject(ObjectData data)
    : m_data(std::move(data))
{
}

std::string SchemedObject::name() const
{
    return data().name;
}

std::string SchemedObject::id() const
{
    return data().id;
}

const ObjectData& SchemedObject::data() const
{
    return m_data;
}

ObjectData& SchemedObject::data()
{
    return m_data;
}

const TypeSchema& SchemedObject::type() const
{
    return data().type;
}

TypeSchema& SchemedObject::type()
{
    return m_data.type;
}

void SchemedObject::add(const Method& method)
{
    m_data.type.methods.push_back(method);
}

void SchemedObject::add(const Signal& signal)
{
    m_data.type.signalList.push_back(signal);
}

void SchemedObject::add(const Property& property)
{
    m_data.type.properties.push_back(property);
}

void SchemedObject::add(std::vector<Method> methods)
{
    appendAll(m_data.type.methods, std::move(methods));
}

void SchemedObject::add(std::vector<Signal> signalList)
{
    appendAll(m_data.type.signalList, std::move(signalList));
}

void SchemedObject::add(std::vector<Property> properties)
{
    appendAll(m_data.type.properties, std::move(properties));
}

std::optional<std::string> SchemedObject::property(const std::string& name) const
{
    const auto& values = data().propertyValues;
    const auto found = values.find(name);
    if (found == values.end()) {
        // Goes through the virtual id(), so a subclass that overrides it is named by its own id.
        APPKIT_LOG(SeverityLevel::ERROR)
            << "Can't find property '" << forLog(name) << "' in object '" << forLog(id()) << "'";
        return std::nullopt;
    }
    return found->second;
}

void SchemedObject::setProperty(const std::string& name, const std::string& value)
{
    mutableSetProperty(name, value);
}

void SchemedObject::mutableSetProperty(const std::string& name, const std::string& value) const
{
    // operator[] creates a missing entry as an empty text, so setting "" on a new name leaves an
    // entry but returns below with no log line and no announcement.
    std::string& stored = m_data.propertyValues[name];
    if (stored == value) {
        return;
    }
    // Logged before the assignment, while stored still holds the old text.
    APPKIT_LOG(SeverityLevel::DEBUG) << "Set property '" << forLog(id()) << "." << forLog(name) << "': '"
                                     << forLog(stored) << "' -> '" << forLog(value) << "'";
    stored = value;
    // Comes after the assignment, so a subclass that reads the property here gets the new text.
    notifyPropertyChanged(name, value);
}

} // namespace tav::meta::core
