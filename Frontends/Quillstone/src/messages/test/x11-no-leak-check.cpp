// The X platform plugin and the session-bus library it loads keep allocations until exit,
// some from modules unloaded by then (no name to suppress them by). The screenshot test
// checks pixels; the leak checks of this code run in the offscreen test binary.
extern "C" int __lsan_is_turned_off();

extern "C" int __lsan_is_turned_off()
{
    return 1;
}
