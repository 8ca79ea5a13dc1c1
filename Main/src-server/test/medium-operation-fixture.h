// The fixture of the in-process tests of the clone and merge operations: the registry test's
// root object, the media it knows by id, and the image library's failure hooks cleared after
// each test so that a failing test leaves none armed for the next.
#pragma once

#include "registry-fixture.h"

#include <server/medium/medium.h>

#include <ddu/vd-testhooks.h>

class MediumOperationTest : public RegistryTest
{
protected:
    void TearDown() override
    {
        RegistryTest::TearDown();
        VDTestFailNthCall(VDTestCall::Write, 0, 0);
        VDTestFailNthCall(VDTestCall::Open, 0, 0);
    }
    /** The hard disk of that id the root object knows; null when none. */
    ComObjPtr<Medium> byId(const com::Guid &id)
    {
        ComObjPtr<Medium> p;
        m_pRoot->findHardDiskById(id, false, &p);
        return p;
    }
};
