// What the front end of a machine's process (QuilHeadless) asks of its own console beyond the
// API. The console answers it only in-process: the interface has no proxy, so a client in
// another process gets E_NOINTERFACE and never reaches it.
#pragma once

#include <com/unknown.h>

struct IProgress;

struct IConsoleFrontEnd : public IUnknown
{
    /**
     * A power-down as IConsole::PowerDown starts it, except that an operation under way (a live
     * snapshot, a teleport, a fault-tolerance sync) is not canceled: the call is refused with
     * QUIL_E_INVALID_VM_STATE and the refusal text of PowerDown instead, and the caller asks
     * again once the operation has ended.
     */
    virtual HRESULT PowerDownAfterOperations(IProgress **aProgress) = 0;
};

inline constexpr IID IID_IConsoleFrontEnd = {0x103f84d8, 0x58df, 0x49f0, {0xbe, 0x58, 0x29, 0x58, 0xd7, 0xec, 0x5e, 0x96}};

template <>
struct ComIIDOf<IConsoleFrontEnd>
{
    static constexpr const IID &iid = IID_IConsoleFrontEnd;
};
