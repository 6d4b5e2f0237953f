#include "common/leak_check.hpp"

#if defined(__SANITIZE_ADDRESS__)

#include <dlfcn.h>
#include <link.h>
#include <sanitizer/lsan_interface.h>
#include <string_view>

namespace velmaron {

void check_for_leaks() { __lsan_do_leak_check(); }

}  // namespace velmaron

extern "C" {

// The runtime follows the thread-local storage that glibc hands out to libraries loaded at run
// time by guessing the layout of each block, and with this glibc a guess is now and then wrong:
// the leak check then reads a range that is not memory and dies ("Tracer caught signal 11") in
// a run without any leak. Without that following, a pointer kept only in such storage goes
// unseen.
const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }

// Mesa's GL driver (a "*_dri.so") keeps caches for the life of the process and never frees
// them. It is unloaded when the connection to a display is closed, as after a lost display,
// and takes with it both the only pointers to those caches and its own name: the leak check
// would report them as leaked by a module it cannot name, which no suppression can single out.
// Kept loaded, the driver's caches stay reachable, and any leak it does make is reported under
// its name. Every other library is closed as usual.
int dlclose(void* handle) {
    link_map* library = nullptr;
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &library) == 0 && library != nullptr && library->l_name != nullptr &&
        std::string_view(library->l_name).ends_with("_dri.so")) {
        return 0;
    }
    using Close = int (*)(void*);
    static const auto close_library = reinterpret_cast<Close>(::dlsym(RTLD_NEXT, "dlclose"));
    return close_library(handle);
}

}  // extern "C"

#else

namespace velmaron {

void check_for_leaks() {}

}  // namespace velmaron

#endif
