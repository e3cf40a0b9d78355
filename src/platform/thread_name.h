// Names the calling thread (at most 15 characters), so that debuggers and
// per-thread CPU figures tell the back end's tasks apart.
#pragma once

#ifdef __linux__
#include <pthread.h>
#endif

namespace orvane::platform {

inline void NameThread(const char* name) {
#ifdef __linux__
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

}  // namespace orvane::platform
