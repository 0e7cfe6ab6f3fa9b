#pragma once

// cpp-httplib, for every file of the project that uses it. The library includes <resolv.h>, whose
// compatibility header defines DELETE as a macro; that would rename http::HttpMethod::DELETE wherever
// both are seen.
#include <httplib.h>

#ifdef DELETE
#undef DELETE
#endif
