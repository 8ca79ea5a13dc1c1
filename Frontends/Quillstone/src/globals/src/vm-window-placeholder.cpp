// The VM window is plugged in by the program; without it a machine started in this process is
// let go again, and the program ends with the failure of its start.
#include <globals/vm-window.h>

#include "QuilGuiWrappers.h"

#include <rt/message.h>

namespace {
VMWindowFactory g_pfnVMWindowFactory = nullptr;
}

void setVMWindowFactory(VMWindowFactory pfnFactory)
{
    g_pfnVMWindowFactory = pfnFactory;
}

bool createVMWindow(UIMachine **ppMachine, CSession &session)
{
    if (g_pfnVMWindowFactory)
        return g_pfnVMWindowFactory(ppMachine, session);
    session.UnlockMachine();
    RTMsgError("this program cannot show the window of a running machine yet");
    return false;
}
