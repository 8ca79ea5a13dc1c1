// The credential provider library's module state: the count of living objects and locks that
// decides whether the library may be unloaded, and its exports.
#pragma once

#include <com/unknown.h>

#include <atomic>

namespace credprov {

/** Providers and credentials alive, plus server locks. */
extern std::atomic<uint32_t> moduleObjectCount;

} // namespace credprov

extern "C" {
int32_t DllMain(void *hModule, uint32_t uReason, void *pvReserved);
HRESULT DllCanUnloadNow();
HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
}
