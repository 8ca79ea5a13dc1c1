// The groups of machine states the console's own decisions rest on.
#pragma once

#include <QuilAPI.h>

/**
 * The states in which the console itself takes the VM down (or never ran it): its end is no
 * news, and a power-down keeps the state so that the end gives the right resting one.
 */
inline bool consoleIsTakingVMDown(MachineState enmState)
{
    switch (enmState)
    {
        case MachineState_Stopping:
        case MachineState_Saving:
        case MachineState_Restoring:
        case MachineState_TeleportingPausedVM:
        case MachineState_TeleportingIn:
        case MachineState_FaultTolerantSyncing:
            return true;
        default:
            return false;
    }
}
