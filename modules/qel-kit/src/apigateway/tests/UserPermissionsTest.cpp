/*
 * Checks that a static table, given as group names with their members, answers list(user) with the
 * set of groups that name the user. A parameterised suite runs several names against one two-group
 * table, and a separate test covers the empty name as a member.
 */
#include "apigateway/UserPermissionsStatic.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace userpermissionstest {

struct GroupsCase
{
    const char* user;
    const char* groups; // comma-separated
};

// Quoted, so that the empty user still shows in a failure message, as "".
std::ostream& operator<<(std::ostream& os, const GroupsCase& c)
{
    return os << '"' << c.user << '"';
}

class StartupGroups : public ::testing::TestWithParam<GroupsCase>
{
};

TEST_P(StartupGroups, ListsEveryGroupOfTheUser)
{
    const zef::apigateway::UserPermissionsStatic permissions(
        {{QStringLiteral("ADMIN"), {QStringLiteral("admin"), QStringLiteral("chief")}},
         {QStringLiteral("OPERATOR"), {QStringLiteral("operator"), QStringLiteral("chief")}}});
    QSet<QString> expected;
    // Without SkipEmptyParts an empty text would split into one empty group name, and users in no
    // group would expect that instead of an empty set.
    for (const QString& group : QString::fromUtf8(GetParam().groups).split(QLatin1Char(','), Qt::SkipEmptyParts))
    {
        expected.insert(group);
    }
    EXPECT_EQ(permissions.list(QString::fromUtf8(GetParam().user)).groups, expected);
}

// "chief" stands in both groups and must get both; "Admin" gets none, as names are matched by
// case.
INSTANTIATE_TEST_SUITE_P(Users, StartupGroups,
                         ::testing::Values(GroupsCase{"admin", "ADMIN"}, GroupsCase{"operator", "OPERATOR"},
                                           GroupsCase{"chief", "ADMIN,OPERATOR"}, GroupsCase{"Admin", ""},
                                           GroupsCase{"guest", ""}, GroupsCase{"", ""}));

TEST(StaticGroups, EmptyNameInAGroupIsMatchedLikeAnyOther)
{
    const zef::apigateway::UserPermissionsStatic permissions({{QStringLiteral("ANON"), {QString()}}});
    EXPECT_EQ(permissions.list(QString()).groups, QSet<QString>{QStringLiteral("ANON")});
    EXPECT_TRUE(permissions.list(QStringLiteral("admin")).empty());
}

} // namespace userpermissionstest
