// The in-process module that the fake API's registry names for its classes. It is a shared
// object of its own, so that the COM stand-in can load it like any class module; the tests
// link the same file, so both reach one table of class objects.
#pragma once

#include <com/classfactory.h>

#define QUIL_FAKE_CLASSES_EXPORT extern "C" __attribute__((visibility("default")))

/** Offers pClassObject (with a reference of its own; null: nothing) for *pClsid. */
QUIL_FAKE_CLASSES_EXPORT void fakeapiSetClassObject(const CLSID *pClsid, IUnknown *pClassObject);
/** The module's class-object entry: whatever was offered for rclsid, asked for riid. */
QUIL_FAKE_CLASSES_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void **ppv);
