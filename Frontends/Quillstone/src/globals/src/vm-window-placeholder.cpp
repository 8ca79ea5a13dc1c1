// The VM window is not part of this program yet: a machine started in this process is let go
// again, and the program ends with the failure of its start.
#include <globals/vm-window.h>

#include "QuilGuiWrappers.h"

#include <rt/message.h>

bool createVMWindow(UIMachine **, CSession &session)
{
    session.UnlockMachine();
    RTMsgError("this program cannot show the window of a running machine yet");
    return false;
}
