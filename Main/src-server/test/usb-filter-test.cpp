// USB device filters in process: the yes/no criterion, the criteria's texts on a machine filter
// and on a host filter (what a text becomes, how it reads back, the refusals), and what a
// refused or an unchanged text does to a machine filter.
#include "usb-test-fixture.h"

#include <rt/err.h>

namespace usbfiltertest {

TEST(BoolFilterTest, ParsesTheSixWordsExactlyAndKeepsTheText)
{
    struct Case
    {
        const char16_t *pwszText; // null: constructed without a text
        bool fValid;
        bool fMatchTrue;
        bool fMatchFalse;
        const char *pszReadBack;
    } const aCases[] = {
        {u"", true, true, true, ""},
        {u"1", true, true, false, "1"},
        {u"yes", true, true, false, "yes"},
        {u"true", true, true, false, "true"},
        {u"0", true, false, true, "0"},
        {u"no", true, false, true, "no"},
        {u"True", false, false, false, "True"},
        {u" yes", false, false, false, " yes"},
    };
    for (const Case &c : aCases)
    {
        BoolFilter const f(c.pwszText);
        std::string const strText = str(f.text());
        EXPECT_FALSE(f.isNull()) << strText;
        EXPECT_EQ(f.isValid(), c.fValid) << strText;
        EXPECT_EQ(f.errorPosition(), 0u) << strText;
        EXPECT_EQ(f.isMatch(true), c.fMatchTrue) << strText;
        EXPECT_EQ(f.isMatch(false), c.fMatchFalse) << strText;
        EXPECT_EQ(strText, c.pszReadBack);
    }

    BoolFilter f;
    EXPECT_TRUE(f.isNull());
    EXPECT_FALSE(f.isMatch(true));
    EXPECT_FALSE(f.isMatch(false));
    f = nullptr;
    EXPECT_TRUE(f.isMatch(true) && f.isMatch(false)) << "absent is any value";
    f = u"TRUE";
    EXPECT_FALSE(f.isValid());
    f = u"false";
    EXPECT_TRUE(f.isValid());
    EXPECT_TRUE(f.isMatch(false));
    EXPECT_FALSE(f.isMatch(true));
    f = u"";
    EXPECT_TRUE(f.text().isEmpty());
}

using FilterSetter = HRESULT (IUSBDeviceFilter::*)(BSTR);
using FilterGetter = HRESULT (IUSBDeviceFilter::*)(BSTR *);

struct FieldCase
{
    FilterSetter pfnPut;
    FilterGetter pfnGet;
    std::string strValue;
    HRESULT hrc;
    std::string strExpected; // the text read back, or the error's text
};

std::vector<FieldCase> usbFieldCases()
{
    using I = IUSBDeviceFilter;
    std::string const strLong(256, 'm');
    return {
        {&I::put_VendorId, &I::get_VendorId, "80ee", S_OK, "80EE"},
        {&I::put_VendorId, &I::get_VendorId, "0x80EE", S_OK, "80EE"},
        {&I::put_VendorId, &I::get_VendorId, "10", S_OK, "0010"},
        {&I::put_VendorId, &I::get_VendorId, "FFFFFFFF", S_OK, "FFFF"},
        {&I::put_VendorId, &I::get_VendorId, "10000", E_INVALIDARG, "The Vendor ID value '10000' is too big (max 0xFFFF)"},
        {&I::put_VendorId, &I::get_VendorId, "|", S_OK, ""},
        {&I::put_ProductId, &I::get_ProductId, "1-5|0x20", S_OK, "1-5|0x20"},
        {&I::put_ProductId, &I::get_ProductId, "12x", E_INVALIDARG, "The Product ID filter expression '12x' is not valid"},
        {&I::put_ProductId, &I::get_ProductId, "12-", E_INVALIDARG, "The Product ID filter expression '12-' is not valid"},
        {&I::put_ProductId, &I::get_ProductId, "1|09", E_INVALIDARG, "The Product ID filter expression '1|09' is not valid"},
        {&I::put_Revision, &I::get_Revision, "-5", S_OK, "-5"},
        {&I::put_Port, &I::get_Port, "3", S_OK, "0003"},
        {&I::put_Product, &I::get_Product, "USB*Stick?", S_OK, "USB*Stick?"},
        {&I::put_SerialNumber, &I::get_SerialNumber, "00ab", S_OK, "00ab"},
        {&I::put_Manufacturer, &I::get_Manufacturer, strLong, E_FAIL,
         "Insufficient expression space for the 'Manufacturer' filter expression '" + strLong + "'"},
        {&I::put_Manufacturer, &I::get_Manufacturer, "Bad\x01Text", E_INVALIDARG,
         "Argument aStr is invalid (must be text without control characters in valid UTF-8)"},
    };
}

/** Runs the cases on fresh filters that fnNew makes; a refused text leaves the field as it was. */
template <class FnNew>
void checkFieldCases(FnNew &&fnNew, const char *pszKind)
{
    for (const FieldCase &c : usbFieldCases())
    {
        ComPtr<IUSBDeviceFilter> pFilter = fnNew();
        ASSERT_TRUE(pFilter);
        HRESULT const hrc = (pFilter->*c.pfnPut)(com::Bstr(c.strValue.c_str()).raw());
        EXPECT_EQ(hrc, c.hrc) << pszKind << " " << c.strValue;
        com::Bstr bstr;
        if (FAILED(hrc))
        {
            EXPECT_EQ(lastErrorText(), c.strExpected) << pszKind;
            EXPECT_EQ((pFilter->*c.pfnGet)(bstr.asOutParam()), S_OK);
            EXPECT_EQ(str(bstr), "") << pszKind << " " << c.strValue;
            continue;
        }
        EXPECT_EQ((pFilter->*c.pfnGet)(bstr.asOutParam()), S_OK);
        EXPECT_EQ(str(bstr), c.strExpected) << pszKind << " " << c.strValue;
    }
}

TEST_F(UsbTest, CriterionTextsOfMachineAndHostFilters)
{
    checkFieldCases([&] { return newFilter("m"); }, "machine");
    ComPtr<IHost> pHost = host();
    checkFieldCases(
        [&] {
            ComPtr<IHostUSBDeviceFilter> pHostFilter;
            EXPECT_EQ(pHost->CreateUSBDeviceFilter(com::Bstr("h").raw(), pHostFilter.asOutParam()), S_OK);
            ComPtr<IUSBDeviceFilter> p;
            EXPECT_EQ(pHostFilter->QueryInterface(comIIDOf<IUSBDeviceFilter>(), reinterpret_cast<void **>(p.asOutParam())),
                      S_OK);
            return p;
        },
        "host");
}

TEST_F(UsbTest, WhatTheTextsMatch)
{
    ASSERT_EQ(m_pController->put_Enabled(TRUE), S_OK);
    USBFILTERDEVICEDESC const stick{"Maker", "USB Stick 2", "0042", 0x80ee, 21, 0x0100, 0, 0, 0, 1, 3};
    struct Case
    {
        FilterSetter pfnPut;
        const char *pszValue;
        bool fMatches;
    } const aCases[] = {
        {&IUSBDeviceFilter::put_VendorId, "80ee", true},
        {&IUSBDeviceFilter::put_VendorId, "|", false}, // an expression without terms
        {&IUSBDeviceFilter::put_ProductId, "1-5|20-22", true}, // decimal inside an expression
        {&IUSBDeviceFilter::put_ProductId, "21", false},       // a bare number is hexadecimal
        {&IUSBDeviceFilter::put_ProductId, "15", true},
        {&IUSBDeviceFilter::put_Product, "USB*", true},
        {&IUSBDeviceFilter::put_Product, "USB", false},
        {&IUSBDeviceFilter::put_Product, "", true},
    };
    for (const Case &c : aCases)
    {
        ComPtr<IUSBDeviceFilter> p = insertNew("f", true, 0);
        ASSERT_EQ((p->*c.pfnPut)(com::Bstr(c.pszValue).raw()), S_OK) << c.pszValue;
        ULONG uMasked = 0;
        EXPECT_EQ(controller()->hasMatchingFilter(stick, false, &uMasked), c.fMatches) << c.pszValue;
        ComPtr<IUSBDeviceFilter> pRemoved;
        ASSERT_EQ(m_pController->RemoveDeviceFilter(0, pRemoved.asOutParam()), S_OK);
    }
}

TEST_F(UsbTest, MachineFilterRemoteAndRefusedTexts)
{
    ComPtr<IUSBDeviceFilter> p = newFilter("f");
    for (const char *pszWord : {"", "true", "yes", "1", "false", "no", "0"})
    {
        EXPECT_EQ(p->put_Remote(com::Bstr(pszWord).raw()), S_OK) << pszWord;
        com::Bstr bstr;
        EXPECT_EQ(p->get_Remote(bstr.asOutParam()), S_OK);
        EXPECT_EQ(str(bstr), pszWord);
    }
    EXPECT_EQ(p->put_Remote(com::Bstr("Yes").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Remote state filter string 'Yes' is not valid (error at position 1)");
    EXPECT_EQ(p->put_Name(com::Bstr("").raw()), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Argument aName is empty or NULL");

    // A refused text takes the filter's earlier uncommitted changes with it.
    ASSERT_EQ(p->put_VendorId(com::Bstr("1234").raw()), S_OK);
    ASSERT_EQ(p->put_MaskedInterfaces(5), S_OK);
    EXPECT_EQ(p->put_ProductId(com::Bstr("12x").raw()), E_INVALIDARG);
    com::Bstr bstr;
    ULONG uMasked = 9;
    EXPECT_EQ(p->get_VendorId(bstr.asOutParam()), S_OK);
    EXPECT_EQ(p->get_MaskedInterfaces(&uMasked), S_OK);
    EXPECT_EQ(str(bstr), "");
    EXPECT_EQ(uMasked, 0u);
    EXPECT_TRUE(impl(p)->isModified());
}

TEST_F(UsbTest, TheTextAFieldReadsAsIsNoChange)
{
    ComPtr<IUSBDeviceFilter> p = insertNew("f", true);
    ASSERT_EQ(p->put_VendorId(com::Bstr("80ee").raw()), S_OK);
    ASSERT_EQ(m_pSM->SaveSettings(), S_OK) << lastErrorText();
    setRunning(true);
    ASSERT_EQ(controller()->syncProxyFilters(true), S_OK); // as the VM process's automatic capture does
    ASSERT_EQ(usbtest::takeProxyCalls(), std::vector<std::string>{"insert 1"});
    USBDeviceFilter *pImpl = impl(p);
    bool const fModifiedBefore = pImpl->isModified();

    // The same text is nothing at all: no backup, no mark, no proxy call.
    ASSERT_EQ(p->put_VendorId(com::Bstr("80EE").raw()), S_OK);
    ASSERT_EQ(p->put_Active(TRUE), S_OK);
    EXPECT_FALSE(pImpl->isBackedUp());
    EXPECT_EQ(pImpl->isModified(), fModifiedBefore);
    BOOL fMachineModified = TRUE;
    ASSERT_EQ(m_pSM->get_SettingsModified(&fMachineModified), S_OK);
    EXPECT_FALSE(fMachineModified);
    EXPECT_TRUE(usbtest::takeProxyCalls().empty());
    // Compared byte for byte: the same number written otherwise is a change.
    ASSERT_EQ(p->put_VendorId(com::Bstr("80ee").raw()), S_OK);
    EXPECT_TRUE(pImpl->isBackedUp());
    EXPECT_EQ(usbtest::takeProxyCalls(), (std::vector<std::string>{"remove 1", "insert 2"}));
    setRunning(false);
}

TEST_F(UsbTest, HostFilterActionAndTheMembersItLacks)
{
    ComPtr<IHostUSBDeviceFilter> p;
    ASSERT_EQ(host()->CreateUSBDeviceFilter(com::Bstr("h").raw(), p.asOutParam()), S_OK);
    USBDeviceFilterAction enmAction = USBDeviceFilterAction_Null;
    ASSERT_EQ(p->get_Action(&enmAction), S_OK);
    EXPECT_EQ(enmAction, USBDeviceFilterAction_Ignore);

    EXPECT_EQ(p->put_Remote(com::Bstr("yes").raw()), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "The remote state filter is not supported by IHostUSBDeviceFilter objects");
    EXPECT_EQ(p->put_MaskedInterfaces(1), E_NOTIMPL);
    EXPECT_EQ(lastErrorText(), "The masked interfaces property is not applicable to IHostUSBDeviceFilter objects");
    EXPECT_EQ(p->put_Action(USBDeviceFilterAction_Null), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Action value InvalidUSBDeviceFilterAction is not permitted");
    EXPECT_EQ(p->put_Action(static_cast<USBDeviceFilterAction>(7)), E_INVALIDARG);
    EXPECT_EQ(lastErrorText(), "Invalid action 7");
    ASSERT_EQ(p->put_Action(USBDeviceFilterAction_Hold), S_OK);
    ASSERT_EQ(p->get_Action(&enmAction), S_OK);
    EXPECT_EQ(enmAction, USBDeviceFilterAction_Hold);
    auto *pImpl = dynamic_cast<HostUSBDeviceFilter *>(static_cast<IHostUSBDeviceFilter *>(p));
    ASSERT_TRUE(pImpl);
    EXPECT_EQ(USBFilterGetFilterType(&pImpl->getData().mUSBFilter), USBFILTER_TYPE_CAPTURE);
    // The getters of the unsupported members read the defaults.
    com::Bstr bstr;
    ULONG uMasked = 1;
    EXPECT_EQ(p->get_Remote(bstr.asOutParam()), S_OK);
    EXPECT_EQ(p->get_MaskedInterfaces(&uMasked), S_OK);
    EXPECT_EQ(str(bstr), "");
    EXPECT_EQ(uMasked, 0u);
}

} // namespace usbfiltertest
