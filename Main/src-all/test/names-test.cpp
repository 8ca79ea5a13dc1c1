// Names of enumeration values, the conversions between status codes and result codes, and
// the texts of the argument checks and internal assertions.
#include "error-text.h"
#include "test-object.h"

#include <main/state-names.h>
#include <main/status-conversion.h>

#include <glue/error-info.h>
#include <glue/result-codes.h>
#include <glue/utf8str.h>

#include <rt/err.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

TEST(StateNames, KnownAndUnknownValues)
{
    EXPECT_STREQ(machineStateToString(MachineState_Null), "Null");
    EXPECT_STREQ(machineStateToString(MachineState_Stuck), "GuruMeditation");
    EXPECT_STREQ(machineStateToString(MachineState_TeleportingPausedVM), "TeleportingPausedVM");
    EXPECT_STREQ(machineStateToString(MachineState_SettingUp), "SettingUp");
    EXPECT_STREQ(machineStateToString(static_cast<MachineState>(22)), "InvalidState-0x00000016\n");
    EXPECT_STREQ(machineStateToString(static_cast<MachineState>(-1)), "InvalidState-0xffffffff\n");
    EXPECT_STREQ(sessionStateToString(SessionState_Unlocking), "Unlocking");
    EXPECT_STREQ(sessionStateToString(static_cast<SessionState>(5)), "InvalidState-0x00000005\n");
    EXPECT_STREQ(deviceTypeToString(DeviceType_DVD), "DVD");
    EXPECT_STREQ(deviceTypeToString(DeviceType_SharedFolder), "ShardFolder");
    EXPECT_STREQ(deviceTypeToString(static_cast<DeviceType>(7)), "InvalidType-0x00000007\n");
}

TEST(StateNames, UnknownValuesPerThread)
{
    const char *pszMain = machineStateToString(static_cast<MachineState>(100));
    std::thread([] { machineStateToString(static_cast<MachineState>(200)); }).join();
    EXPECT_STREQ(pszMain, "InvalidState-0x00000064\n");
}

TEST(StatusConversion, Tables)
{
    static const struct
    {
        int rc;
        HRESULT hrc;
    } s_aToCom[] = {
        {VINF_SUCCESS, S_OK},
        {VINF_BUFFER_OVERFLOW, S_OK},
        {VERR_COM_OBJECT_NOT_FOUND, QUIL_E_OBJECT_NOT_FOUND},
        {VERR_COM_OBJECT_IN_USE, QUIL_E_OBJECT_IN_USE},
        {VERR_COM_UNEXPECTED, E_UNEXPECTED},
        {VERR_INVALID_POINTER, E_POINTER},
        {VERR_UNRESOLVED_ERROR, E_FAIL},
        {-100, QUIL_E_RUNTIME_ERROR},
        {-300, QUIL_E_RUNTIME_ERROR},
        {-999, QUIL_E_RUNTIME_ERROR},
        {-1000, QUIL_E_VM_ERROR},
        {-2000, QUIL_E_VM_ERROR},
        {-4999, QUIL_E_VM_ERROR},
        {-5000, E_FAIL},
        {-6000, E_FAIL},
        {-22000, E_FAIL},
        {-22001, QUIL_E_RUNTIME_ERROR},
        {-25000, QUIL_E_RUNTIME_ERROR},
        {-32765, QUIL_E_RUNTIME_ERROR},
        {-32766, E_FAIL},
        {-40000, E_FAIL},
    };
    for (const auto &rCase : s_aToCom)
        EXPECT_EQ(statusToComResult(rCase.rc), rCase.hrc) << rCase.rc;

    static const struct
    {
        HRESULT hrc;
        int rc;
    } s_aToStatus[] = {
        {S_OK, VINF_SUCCESS},
        {S_FALSE, VINF_SUCCESS},
        {E_ABORT, VERR_CANCELLED},
        {E_ACCESSDENIED, VERR_ACCESS_DENIED},
        {QUIL_E_RUNTIME_ERROR, VERR_COM_ZRT_ERROR},
        {QUIL_E_XML_ERROR, VERR_COM_XML_ERROR},
        {static_cast<HRESULT>(0x80BB000D), VERR_UNRESOLVED_ERROR},
        {static_cast<HRESULT>(0x800706BA), VERR_UNRESOLVED_ERROR},
    };
    for (const auto &rCase : s_aToStatus)
        EXPECT_EQ(comResultToStatus(rCase.hrc), rCase.rc) << std::hex << rCase.hrc;
}

// The pointers are made up and never dereferenced: only their values are checked.
TEST(ArgumentChecks, TextsAndPointerRule)
{
    ComObjPtr<TestApiObject> p;
    ASSERT_EQ(p.createObject(), S_OK);

    static const struct
    {
        uintptr_t uPtr;
        bool fInvalid;
    } s_aPointers[] = {
        {0, true},
        {4095, true},
        {4096, false},
        {UINTPTR_MAX, true},               // -1
        {UINTPTR_MAX - 4095, true},        // -4096
        {UINTPTR_MAX - 4096, true},        // above the user half anyway
        {UINT64_C(0x7FFFFFFFFFFF), false}, // the last byte of the user half
        {UINT64_C(0x800000000000), true},
    };
    for (const auto &rCase : s_aPointers)
        EXPECT_EQ(QuillstoneBase::isInvalidPointer(reinterpret_cast<const void *>(rCase.uPtr)), rCase.fInvalid)
            << std::hex << rCase.uPtr;

    const void *pvBad = reinterpret_cast<const void *>(uintptr_t(16));
    const void *pvGood = reinterpret_cast<const void *>(uintptr_t(0x10000));
    EXPECT_EQ(p->outPointerCheck(pvBad, "aName"), E_POINTER);
    EXPECT_EQ(lastErrorText(), "Output argument aName points to invalid memory location (0000000000000010)");
    EXPECT_EQ(p->outPointerCheck(pvGood, "aName"), S_OK);
    EXPECT_EQ(p->argumentNotNullCheck(nullptr, "aMachine"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aMachine is NULL");
    EXPECT_EQ(p->argumentNotEmptyCheck(u"", "aName"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");
    EXPECT_EQ(p->argumentNotEmptyCheck(u"x", "aName"), S_OK);
    EXPECT_EQ(p->argumentNotBlankCheck(u"", "aName"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty");
    EXPECT_EQ(p->argumentNotBlankCheck(nullptr, "aName"), S_OK);
    EXPECT_EQ(p->argumentPointerCheck(pvBad, "aData"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aData is an invalid pointer");
    EXPECT_EQ(p->argumentPointerCheck(nullptr, "aData"), S_OK);
    EXPECT_EQ(p->argumentConditionCheck(false, "aSlot", "slot < RT_ELEMENTS(mSerialPorts)"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aSlot is invalid (must be slot < RT_ELEMENTS(mSerialPorts))");
    EXPECT_EQ(p->argumentGuidCheck(u"nope", "aId"), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "GUID argument aId is not valid (\"nope\")");
    EXPECT_EQ(p->argumentGuidCheck(u"3c2f6a1d-8e47-4b90-a15d-620be8934f17", "aId"), S_OK);
    EXPECT_EQ(p->notImplemented("Foo::Bar"), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "Method Foo::Bar is not implemented");
}

TEST(ArgumentChecks, AssertionTexts)
{
    ComObjPtr<TestApiObject> p;
    ASSERT_EQ(p.createObject(), S_OK);
    EXPECT_EQ(p->reportAssertion("a && b", "/src/x.cpp", 12, "X::y"), E_FAIL);
    EXPECT_EQ(lastErrorText(), "Assertion failed: [a && b] at '/src/x.cpp' (12) in X::y.\nPlease contact the product vendor!");
    p->reportAssertion("a", "/src/x.cpp", 13, "X::y", "COM RC = E_FAIL (0x80004005)");
    EXPECT_EQ(lastErrorText(), "Assertion failed: [a] at '/src/x.cpp' (13) in X::y.\nCOM RC = E_FAIL (0x80004005).\n"
                           "Please contact the product vendor!");
    p->reportAssertion(nullptr, "/src/x.cpp", 14, "X::y");
    EXPECT_EQ(lastErrorText(), "Assertion failed: at '/src/x.cpp' (14) in X::y.\nPlease contact the product vendor!");
}

} // namespace
