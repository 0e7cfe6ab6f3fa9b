#include "core/gst/GstInit.h"

#include <gst/gst.h>

namespace zef::gst {

void gstInit(int& argc, char** argv)
{
    // gst_init may point its argument at another array; the caller's pointer stays as it is, while the
    // elements it points to are rearranged in place.
    char** arguments = argv;
    gst_init(&argc, &arguments);
}

} // namespace zef::gst
