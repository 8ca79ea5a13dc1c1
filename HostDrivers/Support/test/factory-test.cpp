// Component factories: registration by kernel sessions only, the owner rule on deregistration,
// queries by name that fall through refusing factories, and the clean-up at session end.
#include "supdrv-core-fixture.h"

#include <cstring>

namespace {

struct TestFactory
{
    SUPDRVCOMPONENTFACTORY Core;
    void *pvIf;   ///< what the factory answers (null: it refuses)
};

void *QueryIf(PCSUPDRVCOMPONENTFACTORY pFactory, PSUPDRVSESSION, const char *pszUuid)
{
    auto *p = reinterpret_cast<const TestFactory *>(pFactory);
    return strcmp(pszUuid, "0e3f0e5e-0000-4000-8000-000000000001") == 0 ? p->pvIf : nullptr;
}

TestFactory MakeFactory(const char *pszName, void *pvIf)
{
    TestFactory f{};
    strncpy(f.Core.szName, pszName, sizeof(f.Core.szName) - 1);
    f.Core.pfnQueryFactoryInterface = QueryIf;
    f.pvIf = pvIf;
    return f;
}

constexpr char kUuid[] = "0e3f0e5e-0000-4000-8000-000000000001";

TEST_F(SupCore, ComponentFactories)
{
    WithSessions([](PSUPDRVDEVICE pDev, PSUPDRVSESSION &pUser, PSUPDRVSESSION &) {
        PSUPDRVSESSION pK1 = nullptr, pK2 = nullptr;
        ASSERT_EQ(supdrvSessionCreate(pDev, false, &pK1), VINF_SUCCESS);
        ASSERT_EQ(supdrvSessionCreate(pDev, false, &pK2), VINF_SUCCESS);
        int aIf[2];
        TestFactory refusing = MakeFactory("QuilNetFlt", nullptr);
        TestFactory answering = MakeFactory("QuilNetFlt", &aIf[0]);
        TestFactory other = MakeFactory("QuilNetAdp", &aIf[1]);

        EXPECT_EQ(SUPR0ComponentRegisterFactory(pUser, &answering.Core), VERR_ACCESS_DENIED);
        EXPECT_EQ(SUPR0ComponentRegisterFactory(nullptr, &answering.Core), VERR_INVALID_PARAMETER);
        EXPECT_EQ(SUPR0ComponentRegisterFactory(pK1, nullptr), VERR_INVALID_POINTER);
        TestFactory unterminated = MakeFactory("", nullptr);
        memset(unterminated.Core.szName, 'x', sizeof(unterminated.Core.szName));
        EXPECT_EQ(SUPR0ComponentRegisterFactory(pK1, &unterminated.Core), VERR_INVALID_PARAMETER);

        void *pvIf = &aIf;
        EXPECT_EQ(SUPR0ComponentQueryFactory(pUser, "QuilNetFlt", kUuid, &pvIf), VERR_SUPDRV_COMPONENT_NOT_FOUND);
        EXPECT_EQ(pvIf, nullptr);
        ASSERT_EQ(SUPR0ComponentRegisterFactory(pK1, &refusing.Core), VINF_SUCCESS);
        EXPECT_EQ(SUPR0ComponentQueryFactory(pUser, "QuilNetFlt", kUuid, &pvIf), VERR_SUPDRV_INTERFACE_NOT_SUPPORTED);
        ASSERT_EQ(SUPR0ComponentRegisterFactory(pK1, &answering.Core), VINF_SUCCESS);
        EXPECT_EQ(SUPR0ComponentRegisterFactory(pK2, &answering.Core), VERR_ALREADY_EXISTS);
        ASSERT_EQ(SUPR0ComponentRegisterFactory(pK2, &other.Core), VINF_SUCCESS);

        // The first refuses, the second of the same name answers; a user session may query.
        EXPECT_EQ(SUPR0ComponentQueryFactory(pUser, "QuilNetFlt", kUuid, &pvIf), VINF_SUCCESS);
        EXPECT_EQ(pvIf, &aIf[0]);
        EXPECT_EQ(SUPR0ComponentQueryFactory(pK1, "QuilNetFlt", "other", &pvIf), VERR_SUPDRV_INTERFACE_NOT_SUPPORTED);
        EXPECT_EQ(SUPR0ComponentQueryFactory(pK1, "QuilNet", kUuid, &pvIf), VERR_SUPDRV_COMPONENT_NOT_FOUND);

        // Only the registering session takes a factory away.
        EXPECT_EQ(SUPR0ComponentDeregisterFactory(pK2, &answering.Core), VERR_ACCESS_DENIED);
        EXPECT_EQ(SUPR0ComponentQueryFactory(pUser, "QuilNetFlt", kUuid, &pvIf), VINF_SUCCESS);
        EXPECT_EQ(SUPR0ComponentDeregisterFactory(pUser, &answering.Core), VERR_ACCESS_DENIED);
        EXPECT_EQ(SUPR0ComponentDeregisterFactory(pK1, &answering.Core), VINF_SUCCESS);
        EXPECT_EQ(SUPR0ComponentDeregisterFactory(pK1, &answering.Core), VERR_NOT_FOUND);
        EXPECT_EQ(SUPR0ComponentQueryFactory(pUser, "QuilNetFlt", kUuid, &pvIf), VERR_SUPDRV_INTERFACE_NOT_SUPPORTED);

        // A session's end takes its registrations with it.
        supdrvSessionClose(pDev, pK1);
        EXPECT_EQ(SUPR0ComponentQueryFactory(pUser, "QuilNetFlt", kUuid, &pvIf), VERR_SUPDRV_COMPONENT_NOT_FOUND);
        EXPECT_EQ(SUPR0ComponentQueryFactory(pUser, "QuilNetAdp", kUuid, &pvIf), VINF_SUCCESS);
        EXPECT_EQ(pvIf, &aIf[1]);
        supdrvSessionClose(pDev, pK2);
        EXPECT_EQ(pDev->pComponentFactoryHead, nullptr);
    });
}

} // namespace
