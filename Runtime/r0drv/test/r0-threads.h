// Several system threads of the simulated kernel running one body at once.
#pragma once

#include <nt/ex.h>
#include <nt/ob.h>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

/** Runs fn(i) on cThreads new system threads and waits until all have ended. */
inline void RunSystemThreads(unsigned cThreads, const std::function<void(unsigned)> &fn)
{
    struct Arg
    {
        const std::function<void(unsigned)> *pfn;
        unsigned i;
    };
    std::vector<Arg> aArgs(cThreads);
    std::vector<HANDLE> ah(cThreads);
    for (unsigned i = 0; i < cThreads; i++)
    {
        aArgs[i] = {&fn, i};
        ASSERT_EQ(PsCreateSystemThread(&ah[i], THREAD_ALL_ACCESS, nullptr, nullptr, nullptr,
                                       [](PVOID pv) {
                                           auto *pArg = static_cast<Arg *>(pv);
                                           (*pArg->pfn)(pArg->i);
                                       },
                                       &aArgs[i]),
                  STATUS_SUCCESS);
    }
    for (HANDLE h : ah)
    {
        PVOID pv = nullptr;
        ASSERT_EQ(ObReferenceObjectByHandle(h, 0, PsThreadType, KernelMode, &pv, nullptr), STATUS_SUCCESS);
        KeWaitForSingleObject(pv, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject(pv);
        ZwClose(h);
    }
}
