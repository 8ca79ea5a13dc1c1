// IQuillstoneErrorInfo chains by value: what a peer wrote arrives as an immutable chain that
// answers the API's interface and the platform's, and is written again to the same bytes.
#include <glue/bstr.h>
#include <glue/com-ptr.h>
#include <glue/errorinfo-transport.h>
#include <glue/guid.h>
#include <glue/utf8str.h>

#include <QuilAPI.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Builds error chains as bytes, decodes them with the codec and compares what comes out with what
// went in. On the wire an entry is a byte 1, a 32-bit result code and three strings (interface id,
// component, text), and a byte 0 ends the chain. wireOf writes this layout independently of the
// codec's encoder, so the tests check both directions against it. The cases are a whole chain, cut
// and empty messages, and a very long chain.
std::vector<uint8_t> wireOf(const std::vector<std::pair<LONG, const char *>> &aEntries)
{
    com::rpc::Writer writer;
    for (const auto &[lResult, pszText] : aEntries)
    {
        writer.putU8(1);
        writer.putU32(static_cast<uint32_t>(lResult));
        writer.putBstr(com::Bstr("4542c32d-5f07-4c3b-b7a2-f26b06da9e4c").raw());
        writer.putBstr(com::Bstr("Machine").raw());
        // The temporary Bstr lives until the end of the full expression, so its raw pointer is
        // valid during the call. A null text goes out as a null BSTR.
        writer.putBstr(pszText ? com::Bstr(pszText).raw() : nullptr);
    }
    // For an empty list this byte is the whole message.
    writer.putU8(0);
    return {writer.buffer().begin(), writer.buffer().end()};
}

std::string textOf(IQuillstoneErrorInfo *p)
{
    com::Bstr text;
    EXPECT_EQ(p->get_Text(text.asOutParam()), S_OK);
    return com::Utf8Str(text).c_str();
}

TEST(ErrorInfoTransport, AChainArrivesWholeAndIsWrittenAgainToTheSameBytes)
{
    const com::rpc::ErrorInfoCodec &codec = com::quillstoneErrorInfoCodec();
    EXPECT_EQ(*codec.piid, IID_IQuillstoneErrorInfo);
    // The third entry has result 0, so a success code inside a chain has to survive the trip as
    // well.
    std::vector<uint8_t> ab = wireOf({{LONG(0x80BB0001), "first"}, {LONG(0x80004005), "second"}, {0, "third"}});
    com::rpc::Reader reader(ab.data(), ab.size());
    // The decoded object is stored through asOutParam, which takes over the returned reference
    // instead of adding another.
    ComPtr<IErrorInfo> pInfo;
    *pInfo.asOutParam() = codec.pfnDecode(reader);
    ASSERT_TRUE(pInfo);

    ComPtr<IQuillstoneErrorInfo> pFirst;
    ASSERT_EQ(pInfo->QueryInterface(IID_IQuillstoneErrorInfo, reinterpret_cast<void **>(pFirst.asOutParam())), S_OK);
    LONG lResult = 0;
    EXPECT_EQ(pFirst->get_ResultCode(&lResult), S_OK);
    EXPECT_EQ(lResult, LONG(0x80BB0001));
    EXPECT_EQ(textOf(pFirst), "first");
    // The platform's view shows the same entry.
    com::Bstr description, source;
    GUID guid{};
    EXPECT_EQ(pInfo->GetDescription(description.asOutParam()), S_OK);
    EXPECT_EQ(pInfo->GetSource(source.asOutParam()), S_OK);
    EXPECT_EQ(pInfo->GetGUID(&guid), S_OK);
    EXPECT_STREQ(com::Utf8Str(description).c_str(), "first");
    EXPECT_STREQ(com::Utf8Str(source).c_str(), "Machine");
    EXPECT_EQ(guid, IID_IQuillstoneErrorInfo);

    std::vector<std::string> aTexts;
    // get_Next succeeds on the last entry too and hands out null there, which ends the loop.
    for (ComPtr<IQuillstoneErrorInfo> pCur = pFirst; pCur;)
    {
        aTexts.push_back(textOf(pCur));
        // A fresh pointer for each step; assigning it to pCur keeps the next entry alive while the
        // current one is let go.
        ComPtr<IQuillstoneErrorInfo> pNext;
        EXPECT_EQ(pCur->get_Next(pNext.asOutParam()), S_OK);
        pCur = pNext;
    }
    EXPECT_EQ(aTexts, (std::vector<std::string>{"first", "second", "third"}));

    com::rpc::Writer writer;
    codec.pfnEncode(writer, pInfo);
    EXPECT_EQ(std::vector<uint8_t>(writer.buffer().begin(), writer.buffer().end()), ab);
}

TEST(ErrorInfoTransport, ACutMessageIsRefusedWithoutLeaks)
{
    std::vector<uint8_t> ab = wireOf({{1, "a"}, {2, "b"}});
    // Length 0 lacks even the first marker, 1 stops right after it, and the last length drops only
    // the closing zero byte.
    for (size_t cb : {size_t(0), size_t(1), ab.size() / 2, ab.size() - 1})
    {
        SCOPED_TRACE(cb);
        com::rpc::Reader reader(ab.data(), cb);
        EXPECT_THROW(com::quillstoneErrorInfoCodec().pfnDecode(reader), com::rpc::ProtocolError);
    }
    // An empty chain decodes to no object.
    std::vector<uint8_t> abEmpty = wireOf({});
    com::rpc::Reader reader(abEmpty.data(), abEmpty.size());
    EXPECT_EQ(com::quillstoneErrorInfoCodec().pfnDecode(reader), nullptr);
}

TEST(ErrorInfoTransport, ALongChainFromAPeerNeedsNoDeepRecursion)
{
    // One nested call per entry would need 200000 stack frames. Releasing the chain when pInfo
    // goes out of scope is put to the same test as decoding it.
    std::vector<std::pair<LONG, const char *>> aEntries(200000, {1, "x"});
    std::vector<uint8_t> ab = wireOf(aEntries);
    com::rpc::Reader reader(ab.data(), ab.size());
    ComPtr<IErrorInfo> pInfo;
    *pInfo.asOutParam() = com::quillstoneErrorInfoCodec().pfnDecode(reader);
    ASSERT_TRUE(pInfo);
}

} // namespace
