// The filter library's test bodies, written once and run twice: by the user-mode test program
// against the user-mode runtime, and inside a test driver image against the kernel-mode
// runtime. They report through a small interface instead of the test framework, which the
// driver image does not carry.
#pragma once

#include <cstdint>

class UsbFilterCaseReport
{
public:
    /** One failed expectation: what was tested (iItem: the row of a table, or -1), what came
     *  and what was expected. */
    virtual void Failed(const char *pszWhat, long long iItem, long long iActual, long long iExpected,
                        unsigned uLine) = 0;

    // The caller's line comes from the compiler's builtin, which both compilers of the tree
    // have (std::source_location is missing in some standard libraries for some compilers).
    bool Eq(long long iActual, long long iExpected, const char *pszWhat, long long iItem = -1,
            unsigned uLine = __builtin_LINE())
    {
        if (iActual != iExpected)
            Failed(pszWhat, iItem, iActual, iExpected, uLine);
        return iActual == iExpected;
    }
    bool True(bool f, const char *pszWhat, long long iItem = -1, unsigned uLine = __builtin_LINE())
    {
        return Eq(f, true, pszWhat, iItem, uLine);
    }

protected:
    ~UsbFilterCaseReport() = default;
};

/** The record library: building, checking, reading and matching records. */
void UsbFilterRecordCases(UsbFilterCaseReport &report);
/** The filter manager, single-threaded: order of the lists, one-shot removal, owners. */
void UsbFilterManagerCases(UsbFilterCaseReport &report);

/** Runs pfnWork(pvWork) at a raised interrupt level (kernel build) or as it is (user mode). */
using PFNUSBFLTRAISED = void (*)(void (*pfnWork)(void *pvWork), void *pvWork);
/**
 * Runs pfnThread(papvArgs[i]) on cThreads threads at once and returns once every thread has
 * ended, its last instruction run (a driver image may go away right after); false when the
 * threads could not be started.
 */
using PFNUSBFLTRUNTHREADS = bool (*)(unsigned cThreads, void (*pfnThread)(void *pvArg), void **papvArgs);
/**
 * Four threads add, match and remove filters at once, the last one through pfnRaised; the
 * lists must stay consistent and be empty at the end. The manager is set up and torn down here.
 */
void UsbFilterManagerThreads(UsbFilterCaseReport &report, PFNUSBFLTRAISED pfnRaised, PFNUSBFLTRUNTHREADS pfnRunThreads);
