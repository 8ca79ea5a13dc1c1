// Where the API server offers its class objects to clients: the table that activation requests
// from other processes are answered from.
#pragma once

#include <com/unknown.h>

class ClassObjectTable
{
public:
    virtual ~ClassObjectTable() = default;
    /** Registers pClassObject for rclsid, suspended: no request is served before resume. */
    virtual HRESULT registerSuspended(REFCLSID rclsid, IUnknown *pClassObject) = 0;
    /** Starts (or starts again) serving activation requests. */
    virtual HRESULT resume() = 0;
    /** Stops serving new activation requests; a later process serves them. */
    virtual HRESULT suspend() = 0;
    /** Withdraws every registered class object. */
    virtual void revokeAll() = 0;
};
