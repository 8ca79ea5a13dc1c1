// Linked into every GoogleTest program (cmake/QuilTargets.cmake): a test that cannot start a
// thread or a command because the host has none to spare says so in one plain line, naming the
// test, instead of ending with a bare "Resource temporarily unavailable" or an exit status.
//
// - A thread that cannot be started outside a test's own body (a helper thread, a destructor)
//   throws std::system_error past every handler: the terminate handler names it.
// - std::system (and every other caller of system()) that cannot start its shell, or whose shell
//   cannot start the command, returns -1 or 127: the wrapper below names the command.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <sys/wait.h>
#include <system_error>

namespace {

std::string currentTest()
{
    const testing::TestInfo *pInfo = testing::UnitTest::GetInstance()->current_test_info();
    if (!pInfo)
        return "";
    return std::string(" (in ") + pInfo->test_suite_name() + "." + pInfo->name() + ")";
}

std::terminate_handler g_pfnPrevious = nullptr;

[[noreturn]] void onTerminate()
{
    if (std::exception_ptr p = std::current_exception())
    {
        try
        {
            std::rethrow_exception(p);
        }
        catch (const std::system_error &e)
        {
            if (e.code() == std::errc::resource_unavailable_try_again)
                std::fprintf(stderr, "could not start a thread: %s%s\n", e.code().message().c_str(),
                             currentTest().c_str());
        }
        catch (...)
        {
        }
    }
    if (g_pfnPrevious)
        g_pfnPrevious();
    std::abort();
}

[[maybe_unused]] const bool g_fInstalled = [] {
    g_pfnPrevious = std::set_terminate(onTerminate);
    return true;
}();

} // namespace

extern "C" int system(const char *pszCommand)
{
    using PfnSystem = int (*)(const char *);
    static const PfnSystem s_pfnReal = reinterpret_cast<PfnSystem>(dlsym(RTLD_NEXT, "system"));
    if (!s_pfnReal)
    {
        errno = ENOSYS;
        return -1;
    }
    const int iStatus = s_pfnReal(pszCommand);
    if (!pszCommand)
        return iStatus;
    if (iStatus == -1)
    {
        const int iErr = errno;
        std::fprintf(stderr, "could not start /bin/sh for the command %s: %s%s\n", pszCommand, std::strerror(iErr),
                     currentTest().c_str());
        errno = iErr;
    }
    else if (WIFEXITED(iStatus) && WEXITSTATUS(iStatus) == 127)
        std::fprintf(stderr,
                     "could not start the command %s: the shell ended with 127 (the program is missing, or "
                     "the host could not start it)%s\n",
                     pszCommand, currentTest().c_str());
    return iStatus;
}
