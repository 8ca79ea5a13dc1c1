// The offscreen platform plugin of Qt 5 never deletes its screen objects. Programs that run on
// it in the sanitized build (the GUI tests, the build-time image tool) tell the leak checker
// so; the hooks are used only when the leak checker is linked in. Now and then a thread object
// of Qt's own leaves the private part that its constructor made (120 bytes, at exit): the object
// itself is never among the leaks, so it is no object this code made (a leaked thread object of
// ours is reported with the stack of its own allocation).
#include "offscreen-lsan.h"

#if defined(__SANITIZE_ADDRESS__)
# define QUIL_LEAK_CHECKER 1
#elif defined(__has_feature)
# if __has_feature(address_sanitizer)
#  define QUIL_LEAK_CHECKER 1
# endif
#endif

#ifdef QUIL_LEAK_CHECKER
# include <sanitizer/lsan_interface.h>
#endif

extern "C" const char *__lsan_default_suppressions();

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:QThread::QThread\n";
}

void pauseLeakTracking()
{
#ifdef QUIL_LEAK_CHECKER
    __lsan_disable();
#endif
}

void resumeLeakTracking()
{
#ifdef QUIL_LEAK_CHECKER
    __lsan_enable();
#endif
}
