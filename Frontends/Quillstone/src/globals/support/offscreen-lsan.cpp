// The offscreen platform plugin of Qt 5 never deletes its screen objects. Programs that run on
// it in the sanitized build (the GUI tests, the build-time image tool) tell the leak checker
// so; the hook is read only when the leak checker is linked in.
extern "C" const char *__lsan_default_suppressions();

extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n";
}
