// The frame the machine debugger's members on the running VM share.
#pragma once

#include <client/machine-debugger.h>
#include <client/vm-users.h>

#include <main/auto-caller.h>

#include <glue/auto-lock.h>

#include <new>

/**
 * A caller on the debugger, its write (or read) lock and a VM user with the VM pointers for
 * fnWork(SafeVMPointer &). Without a VM the console's VM-user failure is the result. A lack
 * of memory while fnWork converts texts gives E_OUTOFMEMORY.
 */
template <class Fn>
HRESULT MachineDebugger::withVM(bool fWriteLock, Fn fnWork)
{
    AutoCaller autoCaller(this);
    if (FAILED(autoCaller.rc()))
        return autoCaller.rc();
    util::AutoWriteLock wlock(fWriteLock ? this : nullptr);
    util::AutoReadLock rlock(fWriteLock ? nullptr : this);
    SafeVMPointer ptrVM(parent());
    if (!ptrVM.isOk())
        return ptrVM.rc();
    try
    {
        return fnWork(ptrVM);
    }
    catch (const std::bad_alloc &)
    {
        return E_OUTOFMEMORY;
    }
}
