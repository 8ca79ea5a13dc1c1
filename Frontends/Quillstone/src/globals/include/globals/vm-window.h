// Where the start of a machine in this process hands over to the VM window.
#pragma once

class CSession;
class UIMachine;

/**
 * Creates the VM window's root object for a session that holds the machine's write lock: it
 * stores itself in *ppMachine (and clears it when deleted), takes over the session and opens
 * the machine's window. False when no window can be made; the session is unlocked then.
 */
bool createVMWindow(UIMachine **ppMachine, CSession &session);

/** What createVMWindow runs; the program plugs in the VM window (none: no window can be made). */
using VMWindowFactory = bool (*)(UIMachine **ppMachine, CSession &session);
void setVMWindowFactory(VMWindowFactory pfnFactory);
