// The console library as an in-process COM server: the module's exported entries.
#pragma once

#include <com/guid.h>
#include <com/hresult.h>

extern "C" {
/** The class object of Session or QuillstoneClient; CLASS_E_CLASSNOTAVAILABLE for others. */
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
/** S_OK when no COM object of the module lives, S_FALSE otherwise. */
HRESULT DllCanUnloadNow();
/** Runs the registration script for both classes into the registry stand-in. */
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}

/**
 * The module's process-attach work, done once at the first entry call: the runtime and the
 * release log's wait settings. Safe to call again.
 */
void quilcProcessAttach();

/**
 * The test wait: QUIL_CONSOLE_TEST_WAIT_MS=<n>, read once, replaces the console's long waits
 * (the watcher's 15, 30 and 90 s, the show-window questions' 5000 ms) with n ms. 0 when unset.
 */
uint32_t quilcTestWaitMs();
