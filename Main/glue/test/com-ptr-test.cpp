// ComPtr and ComObjPtr: references across assignment, self-assignment, queries.
#include <glue/com-ptr.h>

#include "test-object.h"

#include <com/object.h>

#include <gtest/gtest.h>

namespace {

// Checks that the smart pointers take and give back references in an order that keeps their
// objects alive. The objects report on themselves: TestObject through its reference count and a
// destroyed flag, SelfQuerying through a static count of live instances. The tests go from
// assignment over interface queries to createObject, where the module's lock count is watched as
// well.
TEST(ComPtr, SelfAssignmentKeepsTheObject)
{
    bool fDestroyed = false;
    // A new object starts with one reference, which belongs to this test until the Release below.
    TestObject *pObj = new TestObject(&fDestroyed);
    ComPtr<IErrorInfo> p;
    p = pObj;
    pObj->Release(); // p holds the only reference now
    ASSERT_EQ(pObj->refs(), 1u);

    ComPtr<IErrorInfo> &pSelf = p; // written so, a plain self-assignment draws a warning
    p = pSelf;
    p = static_cast<IErrorInfo *>(p);
    ComPtr<IUnknown> pUnknown(static_cast<IUnknown *>(p));
    p = static_cast<IUnknown *>(pUnknown); // another interface: queried before the old one goes
    // The second pointer has to let go before the count is read, so that 1 stands for p alone.
    pUnknown.setNull();
    EXPECT_FALSE(fDestroyed);
    EXPECT_EQ(pObj->refs(), 1u);

    ComObjPtr<TestObject> pImpl(pObj);
    ComObjPtr<TestObject> &pImplSelf = pImpl;
    pImpl = pImplSelf;
    // One reference for p and one for pImpl; a self-assignment that leaked a reference would show
    // 3.
    EXPECT_EQ(pObj->refs(), 2u);
    pImpl.setNull();
    p.setNull();
    EXPECT_TRUE(fDestroyed);
}

TEST(ComPtr, QueryInterfaceTo)
{
    ComPtr<IErrorInfo> pEmpty;
    // Deliberately not null, so that the check below proves that an empty pointer overwrites the
    // out parameter.
    IUnknown *pOut = reinterpret_cast<IUnknown *>(0x1);
    EXPECT_EQ(pEmpty.queryInterfaceTo(&pOut), S_OK);
    EXPECT_EQ(pOut, nullptr);
    EXPECT_EQ(pEmpty.queryInterfaceTo(static_cast<IUnknown **>(nullptr)), E_INVALIDARG);

    TestObject *pObj = new TestObject;
    ComPtr<IErrorInfo> p(pObj);
    pObj->Release();
    EXPECT_EQ(p.queryInterfaceTo(&pOut), S_OK);
    // One reference is p's, the other came with pOut and is released by hand.
    EXPECT_EQ(pObj->refs(), 2u);
    pOut->Release();
    IDispatch *pDispatch = nullptr;
    EXPECT_EQ(p.queryInterfaceTo(&pDispatch), E_NOINTERFACE);
    EXPECT_EQ(pDispatch, nullptr);

    // A pointer of an interface the object lacks holds nothing.
    ComPtr<IDispatch> pNone(static_cast<IUnknown *>(p));
    EXPECT_TRUE(pNone.isNull());
}

/** A server-style object whose FinalConstruct takes and gives back a reference of its own. */
class SelfQuerying : public com::ComObjectRoot, public IErrorInfo
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<SelfQuerying, IErrorInfo>()};
        return s_aMap;
    }

    static inline int s_cLive = 0;
    // What FinalConstruct returns when its own query works, so a test can make construction fail.
    static inline HRESULT s_hrcConstruct = S_OK;

    HRESULT FinalConstruct() noexcept
    {
        ComPtr<IUnknown> pSelf;
        // pSelf gives this reference back on return. If it were the only one, the count would fall
        // to zero and the object would be destroyed in the middle of its creation.
        HRESULT const hrc = QueryInterface(IID_IUnknown, reinterpret_cast<void **>(pSelf.asOutParam()));
        return FAILED(hrc) ? hrc : s_hrcConstruct;
    }

    HRESULT GetGUID(GUID *) override { return E_NOTIMPL; }
    HRESULT GetSource(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetDescription(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpFile(BSTR *) override { return E_NOTIMPL; }
    HRESULT GetHelpContext(DWORD *) override { return E_NOTIMPL; }

protected:
    SelfQuerying() { ++s_cLive; }
    ~SelfQuerying() { --s_cLive; }
};

TEST(ComObjPtr, CreateObjectSurvivesFinalConstructAndLocksTheModule)
{
    // Later counts are compared with this base rather than with zero, so locks already held
    // elsewhere in the process do not matter.
    int32_t const cBase = com::module().lockCount();
    {
        ComObjPtr<SelfQuerying> pObj;
        ASSERT_EQ(S_OK, pObj.createObject());
        ASSERT_TRUE(pObj.isNotNull());
        EXPECT_EQ(1, SelfQuerying::s_cLive);
        EXPECT_EQ(2u, pObj->AddRef()); // the pointer holds the only reference
        pObj->Release();
        EXPECT_EQ(cBase + 1, com::module().lockCount());

        ComObjPtr<SelfQuerying> pUncounted;
        ASSERT_EQ(S_OK, pUncounted.createObject<com::NoLock>());
        // Still one above the base: the NoLock object is alive but does not count towards the
        // module.
        EXPECT_EQ(cBase + 1, com::module().lockCount());
    }
    EXPECT_EQ(0, SelfQuerying::s_cLive);
    EXPECT_EQ(cBase, com::module().lockCount());

    SelfQuerying::s_hrcConstruct = E_ACCESSDENIED;
    ComObjPtr<SelfQuerying> pFailed;
    // After a failed FinalConstruct the caller must get its status, an empty pointer, no live
    // object and no module lock left over.
    EXPECT_EQ(E_ACCESSDENIED, pFailed.createObject());
    EXPECT_TRUE(pFailed.isNull());
    EXPECT_EQ(0, SelfQuerying::s_cLive);
    EXPECT_EQ(cBase, com::module().lockCount());
    // The member is static, so a failure left in it would carry over to later creations in this
    // process.
    SelfQuerying::s_hrcConstruct = S_OK;
}

} // namespace
