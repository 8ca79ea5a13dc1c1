// Values across processes: strings, arrays of each element type, scalars, out parameters.
#include "rpc-fixture.h"

#include <com/safearray.h>

#include <cstring>

using namespace rpctest;

namespace {

// Google Test builds a new fixture object for each test, so no test sees a root pointer or server
// helper left by another.
class RpcValues : public ::testing::Test
{
protected:
    // A fatal failure here skips the test body, so the tests use m_pRoot without checking it.
    void SetUp() override
    {
        m_pRoot = m_server.root();
        ASSERT_NE(m_pRoot, nullptr);
    }
    // Runs even when SetUp failed, which is why the pointer can still be null here.
    void TearDown() override
    {
        if (m_pRoot)
            m_pRoot->Release();
    }

    // Destroyed only after TearDown has run, so the root is released while the server helper still
    // exists.
    ServerProcess m_server;
    ITestRoot *m_pRoot = nullptr;
};

TEST_F(RpcValues, StringsKeepNullEmptyEmbeddedNulAndIllFormedUtf16)
{
    // The explicit length 3 keeps the text after the embedded NUL; a plain literal would stop at
    // "a". The last text starts with a high surrogate that has no partner, so a strict conversion
    // to UTF-8 and back would change it.
    const std::u16string aTexts[] = {u"", u"plain", std::u16string(u"a\0b", 3), std::u16string(1, u'\xD800') + u"x"};
    for (const std::u16string &text : aTexts)
    {
        Bstr in(text), out;
        ASSERT_EQ(m_pRoot->EchoString(in.get(), out.out()), S_OK);
        ASSERT_NE(out.get(), nullptr) << "an empty string stays a string";
        EXPECT_EQ(out.text(), text);
    }
    Bstr out(u"stale");
    ASSERT_EQ(m_pRoot->EchoString(nullptr, out.out()), S_OK);
    EXPECT_EQ(out.get(), nullptr) << "null stays null";
}

// Builds a vector by copying raw bytes, so cbElement must be the element size of vt: three VT_I4
// elements of 4 bytes copy 12. With no elements pvData is not read. The caller destroys the
// result.
SAFEARRAY *makeArray(VARTYPE vt, ULONG cElements, const void *pvData, size_t cbElement)
{
    SAFEARRAY *psa = SafeArrayCreateVector(vt, 0, cElements);
    void *pv = nullptr;
    SafeArrayAccessData(psa, &pv);
    if (cElements)
        std::memcpy(pv, pvData, cElements * cbElement);
    SafeArrayUnaccessData(psa);
    return psa;
}

TEST_F(RpcValues, ArraysOfEachElementTypeRoundTrip)
{
    const int8_t abBytes[] = {0, -1, 127, 3};
    const LONG alLongs[] = {-5, 0, 0x7fffffff};
    const ULONG64 auWide[] = {0, 0xffffffffffffffffull, 42};
    const BOOL afBools[] = {TRUE, FALSE};
    // Stored as LONG because the array of enumerators is described as VT_I4, 4 bytes an element.
    const LONG aColours[] = {TestColour_Blue, TestColour_Red};
    struct Case
    {
        const char *pszWhat;
        // A member pointer lets one loop drive every echo method, since they share this signature.
        HRESULT (ITestRoot::*pfnEcho)(SAFEARRAY *, SAFEARRAY **);
        VARTYPE vt;
        const void *pvData;
        ULONG cElements;
        size_t cbElement;
    } const aCases[] = {
        {"bytes", &ITestRoot::EchoBytes, VT_I1, abBytes, 4, 1},
        {"longs", &ITestRoot::EchoLongs, VT_I4, alLongs, 3, 4},
        {"ulong64s", &ITestRoot::EchoULong64s, VT_UI8, auWide, 3, 8},
        {"booleans", &ITestRoot::EchoBooleans, VT_I4, afBools, 2, 4},
        {"enumerations", &ITestRoot::EchoColours, VT_I4, aColours, 2, 4},
        {"empty", &ITestRoot::EchoLongs, VT_I4, alLongs, 0, 4},
    };
    for (const Case &c : aCases)
    {
        SCOPED_TRACE(c.pszWhat);
        SAFEARRAY *psaIn = makeArray(c.vt, c.cElements, c.pvData, c.cbElement);
        SAFEARRAY *psaOut = nullptr;
        ASSERT_EQ((m_pRoot->*c.pfnEcho)(psaIn, &psaOut), S_OK);
        ASSERT_NE(psaOut, nullptr);
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(psaOut, &vt);
        EXPECT_EQ(vt, c.vt) << "the element type of the description";
        // Fatal on a mismatch, because the memcmp below reads as many bytes as the input had.
        ASSERT_EQ(psaOut->rgsabound[0].cElements, c.cElements);
        void *pv = nullptr;
        SafeArrayAccessData(psaOut, &pv);
        if (c.cElements)
        {
            EXPECT_EQ(std::memcmp(pv, c.pvData, c.cElements * c.cbElement), 0);
        }
        SafeArrayUnaccessData(psaOut);
        SafeArrayDestroy(psaIn);
        SafeArrayDestroy(psaOut);
    }

    // Starts as a non-null marker that is never dereferenced, so the null seen afterwards must
    // have been written by the call.
    SAFEARRAY *psaOut = reinterpret_cast<SAFEARRAY *>(1);
    ASSERT_EQ(m_pRoot->EchoLongs(nullptr, &psaOut), S_OK);
    EXPECT_EQ(psaOut, nullptr) << "a null array stays null";

    // An array of the wrong element size cannot be what the description says.
    SAFEARRAY *psaWrong = SafeArrayCreateVector(VT_UI8, 0, 2);
    // TestRoot's copy accepts any element type, so this refusal does not come from the method:
    // 8-byte elements do not fit an array declared as longs.
    EXPECT_EQ(m_pRoot->EchoLongs(psaWrong, &psaOut), E_INVALIDARG);
    SafeArrayDestroy(psaWrong);
}

TEST_F(RpcValues, StringArrays)
{
    // The new vector is zeroed and element 0 is never set, so it stands for a null string beside
    // the empty one in element 1. The array owns its strings and SafeArrayDestroy frees them.
    SAFEARRAY *psaIn = SafeArrayCreateVector(VT_BSTR, 0, 4);
    BSTR *pabstr = nullptr;
    SafeArrayAccessData(psaIn, reinterpret_cast<void **>(&pabstr));
    pabstr[1] = SysAllocString(u"");
    pabstr[2] = SysAllocStringLen(u"x\0y", 3);
    pabstr[3] = SysAllocString(u"last");
    SafeArrayUnaccessData(psaIn);

    SAFEARRAY *psaOut = nullptr;
    ASSERT_EQ(m_pRoot->EchoStrings(psaIn, &psaOut), S_OK);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(psaOut, &vt);
    EXPECT_EQ(vt, VT_BSTR);
    BSTR *pabstrOut = nullptr;
    SafeArrayAccessData(psaOut, reinterpret_cast<void **>(&pabstrOut));
    EXPECT_EQ(pabstrOut[0], nullptr);
    ASSERT_NE(pabstrOut[1], nullptr);
    EXPECT_EQ(SysStringLen(pabstrOut[1]), 0u);
    // The length comes from SysStringLen, as reading up to the terminator would give only "x".
    EXPECT_EQ(std::u16string(pabstrOut[2], SysStringLen(pabstrOut[2])), std::u16string(u"x\0y", 3));
    EXPECT_EQ(std::u16string(pabstrOut[3]), u"last");
    SafeArrayUnaccessData(psaOut);
    SafeArrayDestroy(psaIn);
    SafeArrayDestroy(psaOut);
}

TEST_F(RpcValues, ScalarsRoundTrip)
{
    const GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
    BOOL f = FALSE;
    BYTE b = 0;
    SHORT s = 0;
    USHORT us = 0;
    ULONG ul = 0;
    LONG64 ll = 0;
    GUID g = {};
    TestColour colour = TestColour_Red;
    // The unsigned values have their top bit set and the LONG64 needs more than 32 bits, so a
    // wrong sign extension or a narrowing would show. Each out variable starts with a value
    // different from the one expected.
    ASSERT_EQ(m_pRoot->EchoScalars(TRUE, 0xfe, -3, 0xfffe, 0xfffffffe, -0x123456789ll, guid, TestColour_Blue, &f, &b, &s,
                                   &us, &ul, &ll, &g, &colour),
              S_OK);
    EXPECT_EQ(f, TRUE);
    EXPECT_EQ(b, 0xfe);
    EXPECT_EQ(s, -3);
    EXPECT_EQ(us, 0xfffe);
    EXPECT_EQ(ul, 0xfffffffeu);
    EXPECT_EQ(ll, -0x123456789ll);
    EXPECT_EQ(g, guid);
    EXPECT_EQ(colour, TestColour_Blue);
}

TEST_F(RpcValues, OutParametersAndTheServersTextForANullOne)
{
    Bstr name;
    LONG lNumber = 0;
    ASSERT_EQ(m_pRoot->TwoOuts(name.out(), &lNumber), S_OK);
    EXPECT_EQ(name.text(), u"two");
    EXPECT_EQ(lNumber, 2);
    IErrorInfo *pInfo = nullptr;
    // S_FALSE means that this thread has no error object set.
    EXPECT_EQ(GetErrorInfo(0, &pInfo), S_FALSE) << "a call leaves no stale error";

    // A null out pointer reaches the method as null: its own text comes back.
    EXPECT_EQ(m_pRoot->TwoOuts(nullptr, &lNumber), E_POINTER);
    // GetErrorInfo takes the error object off the thread and hands its reference to the caller,
    // hence the Release below.
    ASSERT_EQ(GetErrorInfo(0, &pInfo), S_OK);
    Bstr description;
    pInfo->GetDescription(description.out());
    // rfind with position 0 matches only at the start. The rest is left out because %p prints a
    // null pointer differently between C libraries.
    EXPECT_EQ(description.text().rfind(u"Output argument aName points to invalid memory location (", 0), 0u);
    pInfo->Release();
}

TEST_F(RpcValues, AddressesStayInTheirProcessAndTheCallerIsKnown)
{
    BYTE ab[4] = {};
    // TestRoot::Address itself returns S_OK, so E_NOTIMPL shows that the answer did not come from
    // the method.
    EXPECT_EQ(m_pRoot->Address(ab), E_NOTIMPL);

    LONG lPid = 0, lUid = -1;
    ASSERT_EQ(m_pRoot->Caller(&lPid, &lUid), S_OK);
    // The server must report this process's id, not its own, which get_Pid would return.
    EXPECT_EQ(lPid, static_cast<LONG>(::getpid()));
    EXPECT_EQ(lUid, static_cast<LONG>(::getuid()));
}

} // namespace
