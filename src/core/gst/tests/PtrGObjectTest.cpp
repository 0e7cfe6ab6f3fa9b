/*
 * Checks through reference counts that PtrGObject takes over one reference and gives it back once,
 * for a pad as a GObject and for caps and a sample as mini objects. The counting tests keep a
 * reference of their own, so the count can still be read after the holders have gone.
 */
#include "core/gst/PtrGObject.h"

#include <gst/gst.h>

#include <gtest/gtest.h>

namespace ptr_gobject_test {
namespace {

using zef::gst::PtrGObject;

class PtrGObjectTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Pads and caps need an initialised GStreamer; the null arguments mean there is no command
        // line to pass.
        gst_init(nullptr, nullptr);
    }
};

TEST_F(PtrGObjectTest, TakesOverThePadReferenceAndTheLastHolderReleasesIt)
{
    GstPad* pad = gst_pad_new("sink", GST_PAD_SINK);
    // A reference of the test's own, so that the pad can be watched after the holders are gone.
    gst_object_ref(pad);
    ASSERT_EQ(GST_OBJECT_REFCOUNT_VALUE(pad), 2);
    {
        PtrGObject<GstPad> holder(pad);
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pad), 2);
        {
            // Copies share the count of std::shared_ptr, so GStreamer's own count stays at 2.
            PtrGObject<GstPad> copy = holder;
            EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pad), 2);
        }
        EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pad), 2);
        EXPECT_EQ(holder.get(), pad);
    }
    EXPECT_EQ(GST_OBJECT_REFCOUNT_VALUE(pad), 1);
    gst_object_unref(pad);
}

TEST_F(PtrGObjectTest, ReleasesMiniObjectsAsMiniObjects)
{
    GstCaps* caps = gst_caps_new_empty_simple("meta/x-klv");
    gst_caps_ref(caps);
    ASSERT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 2);
    {
        PtrGObject<GstCaps> holder(caps);
        PtrGObject<GstCaps> copy = holder;
        EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 2);
    }
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(caps), 1);

    // The sample takes its own reference to caps, so the caps count is checked before this line.
    GstSample* sample = gst_sample_new(nullptr, caps, nullptr, nullptr);
    gst_sample_ref(sample);
    {
        PtrGObject<GstSample> holder(sample);
    }
    EXPECT_EQ(GST_MINI_OBJECT_REFCOUNT_VALUE(sample), 1);
    gst_sample_unref(sample);
    gst_caps_unref(caps);
}

TEST_F(PtrGObjectTest, NullHolderReleasesNothing)
{
    // A std::shared_ptr made from a null pointer still runs its deleter, so this covers the null
    // check in Unref; the default-made holder below has no deleter at all.
    PtrGObject<GstCaps> empty(nullptr);
    PtrGObject<GstPad> none;
    EXPECT_FALSE(empty);
    EXPECT_FALSE(none);
}

} // namespace
} // namespace ptr_gobject_test
