/*
 * Tests SchemedObject through small subclasses that supply the transport methods it leaves open.
 * The table of store cases plays a list of steps on one object and then compares the log, the
 * announcements and the stored values as a whole. The remaining tests check that log texts use an
 * overridden id, that add appends in order without touching the values, and that the writable
 * accessors change the object itself.
 */
#include "tav.meta.core/impl/SchemedObject.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace schemed_object_test {

using namespace tav::meta::core;
using testsupport::LogCapture;

// Records what the store announces; stands in for the remote proxy.
class RecordingObject : public SchemedObject
{
public:
    using SchemedObject::SchemedObject;

    // Empty because the store never calls them; they're needed to make the class concrete.
    void invoke(const std::string&, const std::vector<Argument>&) override {}
    void connect(const std::string&, const std::string&, const std::function<void(std::vector<Argument>)>&) override {}
    void disconnect(const std::string&, const std::string&) override {}

    void notifyPropertyChanged(const std::string& name, const std::string& value) const override
    {
        notified.emplace_back(name, value);
    }

    // The way the proxy stores a value the platform reports.
    void report(const std::string& name, const std::string& value) const
    {
        mutableSetProperty(name, value);
    }

    // Mutable because notifyPropertyChanged, which fills it, is const.
    mutable std::vector<std::pair<std::string, std::string>> notified;
};

// A subclass that names itself differently: both log texts follow it.
class RenamedObject : public RecordingObject
{
public:
    using RecordingObject::RecordingObject;

    // The held ObjectData keeps its own id, so the two ids differ and a test can tell which one
    // was used.
    std::string id() const override
    {
        return "proxy-7";
    }
};

// The schema lists "level", but no value is stored for it unless the caller passes one, so a first
// read can miss.
ObjectData sensor(std::unordered_map<std::string, std::string> values = {})
{
    TypeSchema schema{"Sensor", {}, {}, {{"level"}}};
    return ObjectData{"obj-1", "Door sensor", std::move(schema), std::move(values)};
}

// One action of a case. A Get uses property and expected and leaves value empty; a Set or Report
// uses value and ignores expected.
struct Step
{
    enum Kind
    {
        Get,
        Set,
        Report,
    } kind;
    std::string property;
    std::string value;                   // for Set and Report
    // std::nullopt means the property must be missing; an empty string means it must be there with
    // empty text.
    std::optional<std::string> expected;  // for Get
};

struct StoreCase
{
    const char* name;
    std::unordered_map<std::string, std::string> initial;
    std::vector<Step> steps;
    std::vector<std::string> logLines;
    std::vector<std::pair<std::string, std::string>> notified;
    std::unordered_map<std::string, std::string> finalStore;
};

std::ostream& operator<<(std::ostream& os, const StoreCase& c)
{
    return os << c.name;
}

class PropertyStore : public ::testing::TestWithParam<StoreCase>
{
};

TEST_P(PropertyStore, StoresAnnouncesAndLogs)
{
    const StoreCase& c = GetParam();
    LogCapture log;
    RecordingObject object(sensor(c.initial));
    // The steps act on the same object, so a later step sees what an earlier one stored.
    for (const Step& step : c.steps) {
        switch (step.kind) {
        case Step::Get:
            EXPECT_EQ(object.property(step.property), step.expected) << step.property;
            break;
        case Step::Set:
            object.setProperty(step.property, step.value);
            break;
        case Step::Report:
            object.report(step.property, step.value);
            break;
        }
    }
    EXPECT_EQ(log.lines(), c.logLines);
    EXPECT_EQ(object.notified, c.notified);
    // Shows too that a failed Get adds no entry: UnknownPropertyReadsAsNothing must end with an
    // empty store.
    EXPECT_EQ(object.data().propertyValues, c.finalStore);
}

// In SecondEqualSetDoesNothing the first Set turns '' into 'on' with one log line and one
// announcement; the second finds 'on' stored and returns at once. EmptyTextCreatesTheEntrySilently
// starts without "level", so the new entry already equals "" and nothing is logged or announced,
// yet the Get finds it. In the last case the newline in "a\nb" is logged as the four characters
// \x0a, while the store and the announcement keep the raw byte. The case's name becomes part of
// the test name, so names must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyStore,
    ::testing::Values(
        StoreCase{"UnknownPropertyReadsAsNothing",
                  {},
                  {{Step::Get, "level", "", std::nullopt}},
                  {"ERROR Can't find property 'level' in object 'obj-1'"},
                  {},
                  {}},
        StoreCase{"EmptyTextCreatesTheEntrySilently",
                  {},
                  {{Step::Set, "level", "", {}}, {Step::Get, "level", "", std::string()}},
                  {},
                  {},
                  {{"level", ""}}},
        StoreCase{"SecondEqualSetDoesNothing",
                  {},
                  {{Step::Set, "mode", "on", {}}, {Step::Set, "mode", "on", {}}, {Step::Get, "mode", "", "on"}},
                  {"DEBUG Set property 'obj-1.mode': '' -> 'on'"},
                  {{"mode", "on"}},
                  {{"mode", "on"}}},
        StoreCase{"LongerTextIsAChange",
                  {{"level", "1"}},
                  {{Step::Set, "level", "10", {}}},
                  {"DEBUG Set property 'obj-1.level': '1' -> '10'"},
                  {{"level", "10"}},
                  {{"level", "10"}}},
        StoreCase{"SameLengthOtherBytesIsAChange",
                  {{"mode", "on"}},
                  {{Step::Set, "mode", "of", {}}},
                  {"DEBUG Set property 'obj-1.mode': 'on' -> 'of'"},
                  {{"mode", "of"}},
                  {{"mode", "of"}}},
        StoreCase{"ShorterTextIsAChange",
                  {{"level", "10"}},
                  {{Step::Report, "level", "1", {}}},
                  {"DEBUG Set property 'obj-1.level': '10' -> '1'"},
                  {{"level", "1"}},
                  {{"level", "1"}}},
        StoreCase{"EmptyingAValueIsAChange",
                  {{"level", "3"}},
                  {{Step::Set, "level", "", {}}, {Step::Get, "level", "", std::string()}},
                  {"DEBUG Set property 'obj-1.level': '3' -> ''"},
                  {{"level", ""}},
                  {{"level", ""}}},
        StoreCase{"NameOutsideTheSchemaIsStored",
                  {},
                  {{Step::Report, "battery", "low", {}}, {Step::Get, "battery", "", "low"}},
                  {"DEBUG Set property 'obj-1.battery': '' -> 'low'"},
                  {{"battery", "low"}},
                  {{"battery", "low"}}},
        StoreCase{"StoredValueOfConstructionIsRead",
                  {{"level", "7"}},
                  {{Step::Get, "level", "", "7"}, {Step::Set, "level", "7", {}}},
                  {},
                  {},
                  {{"level", "7"}}},
        StoreCase{"ControlBytesStayOnOneLine",
                  {},
                  {{Step::Set, "note", "a\nb", {}}, {Step::Get, "no\te", "", std::nullopt}},
                  {"DEBUG Set property 'obj-1.note': '' -> 'a\\x0ab'",
                   "ERROR Can't find property 'no\\x09e' in object 'obj-1'"},
                  {{"note", "a\nb"}},
                  {{"note", "a\nb"}}}),
    [](const ::testing::TestParamInfo<StoreCase>& info) { return std::string(info.param.name); });

TEST(SchemedObject, LogTextsFollowASubclassThatOverridesTheId)
{
    LogCapture log;
    // The store starts empty, so the read must miss and the write goes from '' to '2', which gives
    // one line of each kind.
    RenamedObject object(sensor());
    EXPECT_EQ(object.property("level"), std::nullopt);
    object.setProperty("level", "2");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"ERROR Can't find property 'level' in object 'proxy-7'",
                                                     "DEBUG Set property 'proxy-7.level': '' -> '2'"}));
    EXPECT_EQ(object.data().id, "obj-1");
}

TEST(SchemedObject, GivesItsDescriptionAndAppendsToTheSchema)
{
    RecordingObject object(sensor({{"level", "1"}}));
    // Calls through const Object& use the interface's const methods and not the writable overloads
    // of SchemedObject.
    const Object& asObject = object;
    EXPECT_EQ(asObject.id(), "obj-1");
    EXPECT_EQ(asObject.name(), "Door sensor");
    EXPECT_EQ(asObject.type().type, "Sensor");
    // Equal addresses show that type() refers into the held data and isn't a copy.
    EXPECT_EQ(&asObject.type(), &asObject.data().type);

    const Method open{{"open", {{"force"}}}};
    object.add(open);
    object.add(open);
    object.add(Signal{{"opened", {}}});
    object.add(Property{"level"});
    object.add(std::vector<Method>{Method{{"close", {}}}, Method{{"lock", {}}}});
    object.add(std::vector<Signal>{Signal{{"closed", {}}}});
    object.add(std::vector<Property>{{"battery"}, {"level"}});

    const TypeSchema& schema = object.type();
    EXPECT_EQ(schema.methods, (std::vector<Method>{open, open, Method{{"close", {}}}, Method{{"lock", {}}}}));
    EXPECT_EQ(schema.signalList, (std::vector<Signal>{Signal{{"opened", {}}}, Signal{{"closed", {}}}}));
    // The first "level" comes from sensor(), the second from the single add, and the last two from
    // the list.
    EXPECT_EQ(schema.properties, (std::vector<Property>{{"level"}, {"level"}, {"battery"}, {"level"}}));
    // The schema and the store are apart: adding a property stores no value.
    EXPECT_EQ(object.data().propertyValues, (std::unordered_map<std::string, std::string>{{"level", "1"}}));
}

// On a non-const object type() and data() pick the writable overloads, and the changes show in
// later reads because they return references.
TEST(SchemedObject, WritableDescriptionForSubclasses)
{
    RecordingObject object(sensor());
    object.type().signalList.push_back(Signal{{"tamper", {}}});
    object.data().name = "Back door";
    EXPECT_EQ(object.name(), "Back door");
    ASSERT_EQ(object.type().signalList.size(), 1u);
    EXPECT_EQ(object.type().signalList[0].name, "tamper");
}

} // namespace schemed_object_test
