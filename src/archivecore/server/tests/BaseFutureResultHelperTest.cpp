#include "archivecore/server/BaseFutureResultHelper.h"

#include <QMetaMethod>

#include <gtest/gtest.h>

namespace base_future_result_helper_test {

// A helper whose slot tells that it ran.
class CountingHelper : public qel::archive::client::BaseFutureResultHelper
{
public:
    int handled = 0;

private:
    void handleFutureResult() override
    {
        ++handled;
    }
};

TEST(BaseFutureResultHelper, HasOnePrivateSlotThatSubclassesGiveABody)
{
    const QMetaObject& meta = qel::archive::client::BaseFutureResultHelper::staticMetaObject;
    const int index = meta.indexOfSlot("handleFutureResult()");
    ASSERT_GE(index, 0);
    EXPECT_EQ(meta.method(index).access(), QMetaMethod::Private);
    EXPECT_EQ(meta.methodCount() - meta.methodOffset(), 1);

    CountingHelper helper;
    // Invoked by name, as a connection to the slot calls it: the override runs.
    ASSERT_TRUE(QMetaObject::invokeMethod(&helper, "handleFutureResult", Qt::DirectConnection));
    EXPECT_EQ(helper.handled, 1);

    qel::archive::client::BaseFutureResultHelper base;
    EXPECT_TRUE(QMetaObject::invokeMethod(&base, "handleFutureResult", Qt::DirectConnection));
}

} // namespace base_future_result_helper_test
