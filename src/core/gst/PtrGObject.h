#pragma once

#include <gst/gst.h>

#include <memory>
#include <type_traits>

namespace zef::gst {

namespace detail {

// GStreamer's reference-counted plain structures; everything else held here derives from GObject.
template <class T>
inline constexpr bool isMiniObject = std::is_same_v<T, GstCaps> || std::is_same_v<T, GstSample>
    || std::is_same_v<T, GstBuffer> || std::is_same_v<T, GstBufferList> || std::is_same_v<T, GstEvent>
    || std::is_same_v<T, GstMessage> || std::is_same_v<T, GstQuery> || std::is_same_v<T, GstMemory>;

template <class T>
struct Unref
{
    void operator()(T* object) const
    {
        if (object == nullptr) {
            return;
        }
        if constexpr (isMiniObject<T>) {
            gst_mini_object_unref(GST_MINI_OBJECT_CAST(object));
        } else {
            g_object_unref(object);
        }
    }
};

} // namespace detail

// Shares one reference of a GStreamer object: made from a pointer it takes that reference over without
// adding one, and the last holder releases it.
template <class T>
class PtrGObject : public std::shared_ptr<T>
{
public:
    PtrGObject() = default;
    explicit PtrGObject(T* object)
        : std::shared_ptr<T>(object, detail::Unref<T>())
    {
    }
};

} // namespace zef::gst
