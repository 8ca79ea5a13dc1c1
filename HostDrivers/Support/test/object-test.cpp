// Ring-0 objects shared between sessions, called the way the monitor's ring-0 module calls
// them, on a thread of the simulated kernel.
#include "supdrv-core-fixture.h"

#include <rt/err.h>

namespace {

struct Dtor
{
    int cCalls = 0;
    int rcAddRefInside = 0;
    PSUPDRVSESSION pSession = nullptr;
};

void CountingDestructor(void *pvObj, void *pvUser1, void *)
{
    auto *p = static_cast<Dtor *>(pvUser1);
    p->cCalls++;
    // Already off the list: a new reference is refused.
    if (p->pSession)
        p->rcAddRefInside = SUPR0ObjAddRef(pvObj, p->pSession);
}

uint32_t UsageOf(PSUPDRVSESSION pSession, void *pvObj)
{
    for (SUPDRVOBJUSE *p = pSession->pUsage; p; p = p->pNext)
        if (p->pObj == pvObj)
            return p->cUsage;
    return 0;
}

} // namespace

TEST_F(SupCore, SharedObjectDiesWithItsLastSession)
{
    Dtor dtor;
    WithSessions([&](PSUPDRVDEVICE, PSUPDRVSESSION &pA, PSUPDRVSESSION &pB) {
        void *pvObj = SUPR0ObjRegister(pA, SUPDRVOBJTYPE_VM, CountingDestructor, &dtor, nullptr);
        ASSERT_NE(pvObj, nullptr);
        EXPECT_EQ(SUPR0ObjAddRef(pvObj, pB), VINF_SUCCESS);
        EXPECT_EQ(SUPR0ObjVerifyAccess(pvObj, pB, "any"), VINF_SUCCESS);
        supdrvSessionClose(pA->pDevExt, pA);
        pA = nullptr;
        EXPECT_EQ(dtor.cCalls, 0);
        EXPECT_EQ(static_cast<SUPDRVOBJECT *>(pvObj)->cUsage, 1u);
        dtor.pSession = pB;
        EXPECT_EQ(SUPR0ObjRelease(pvObj, pB), VINF_OBJECT_DESTROYED);
        EXPECT_EQ(dtor.cCalls, 1);
        EXPECT_EQ(dtor.rcAddRefInside, VERR_WRONG_ORDER);
    });
}

TEST_F(SupCore, SessionReferencesAreCountedPerSession)
{
    Dtor dtor;
    WithSessions([&](PSUPDRVDEVICE, PSUPDRVSESSION &pA, PSUPDRVSESSION &pB) {
        void *pvObj = SUPR0ObjRegister(pA, SUPDRVOBJTYPE_INTERNAL_NETWORK_INTERFACE, CountingDestructor, &dtor,
                                       nullptr);
        ASSERT_NE(pvObj, nullptr);
        // A session that holds no reference cannot release one.
        EXPECT_EQ(SUPR0ObjRelease(pvObj, pB), VERR_INVALID_PARAMETER);
        EXPECT_EQ(static_cast<SUPDRVOBJECT *>(pvObj)->cUsage, 1u);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(SUPR0ObjAddRef(pvObj, pB), VINF_SUCCESS);
        EXPECT_EQ(UsageOf(pB, pvObj), 3u);
        EXPECT_EQ(pB->pUsage->pNext, nullptr);   // one record for the three
        EXPECT_EQ(static_cast<SUPDRVOBJECT *>(pvObj)->cUsage, 4u);
        supdrvSessionClose(pB->pDevExt, pB);
        pB = nullptr;
        EXPECT_EQ(static_cast<SUPDRVOBJECT *>(pvObj)->cUsage, 1u);
        EXPECT_EQ(dtor.cCalls, 0);
        EXPECT_EQ(SUPR0ObjAddRef(pvObj, pA), VINF_SUCCESS);
        EXPECT_EQ(SUPR0ObjRelease(pvObj, pA), VINF_SUCCESS);
        EXPECT_EQ(SUPR0ObjRelease(pvObj, pA), VINF_OBJECT_DESTROYED);
        EXPECT_EQ(dtor.cCalls, 1);
    });
}

TEST_F(SupCore, ArgumentChecks)
{
    Dtor dtor;
    WithSessions([&](PSUPDRVDEVICE, PSUPDRVSESSION &pA, PSUPDRVSESSION &) {
        EXPECT_EQ(SUPR0ObjRegister(pA, SUPDRVOBJTYPE_INVALID, CountingDestructor, &dtor, nullptr), nullptr);
        EXPECT_EQ(SUPR0ObjRegister(pA, SUPDRVOBJTYPE_END, CountingDestructor, &dtor, nullptr), nullptr);
        EXPECT_EQ(SUPR0ObjRegister(pA, SUPDRVOBJTYPE_VM, nullptr, &dtor, nullptr), nullptr);
        SUPDRVSESSION fake{};
        EXPECT_EQ(SUPR0ObjRegister(&fake, SUPDRVOBJTYPE_VM, CountingDestructor, &dtor, nullptr), nullptr);

        void *pvObj = SUPR0ObjRegister(pA, SUPDRVOBJTYPE_VM_DEVICE, CountingDestructor, &dtor, nullptr);
        ASSERT_NE(pvObj, nullptr);
        EXPECT_EQ(SUPR0ObjAddRef(pvObj, &fake), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR0ObjAddRef(reinterpret_cast<void *>(uintptr_t(0x800)), pA), VERR_INVALID_POINTER);
        uint32_t aNotAnObject[16] = {0x12345678};
        EXPECT_EQ(SUPR0ObjAddRef(aNotAnObject, pA), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR0ObjRelease(aNotAnObject, pA), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR0ObjVerifyAccess(aNotAnObject, pA, nullptr), VERR_INVALID_PARAMETER);
        // The session's close releases it.
    });
    EXPECT_EQ(dtor.cCalls, 1);
}
