#include "core/utils/DeviceId.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

TEST(GenerateDeviceId, GivesTwentyDigitsAndLatinLettersWithoutPrefix)
{
    const QRegularExpression form(QStringLiteral("^[0-9A-Za-z]{20}$"));
    const QString first = qelcore::generateDeviceId();
    const QString second = qelcore::generateDeviceId();

    EXPECT_TRUE(form.match(first).hasMatch()) << first.toStdString();
    EXPECT_TRUE(form.match(second).hasMatch()) << second.toStdString();
    // 62^20 possible texts: two equal draws mean the engine is not reseeded per call.
    EXPECT_NE(first, second);
}
