// The Win32 API from the system's <windows.h>. It is included here and
// nowhere else, so that every source sees the same lean subset: no GDI, RPC
// or sockets, and no min and max macros to clash with the C++ library.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
