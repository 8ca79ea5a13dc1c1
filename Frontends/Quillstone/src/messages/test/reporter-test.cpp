// The message service's core through a recording presenter: default buttons, suppression
// under "GUI/SuppressMessages", closing all boxes, guards.
#include "reporter-test.h"

#include <widgets/QIMessageBox.h>

#include <gtest/gtest.h>

namespace {

using R = QuilProblemReporter;
using B = QIMessageBox;

TEST_F(ReporterTest, NoButtonsGiveOneDefaultOk)
{
    // Without buttons the box gets a single OK, whose result is 1. A null id also means no check
    // box, hence the empty flag text below.
    EXPECT_EQ(R::instance().message(nullptr, R::Info, "text", nullptr), 1);
    // Asserted rather than expected, because front() on an empty vector is undefined.
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    const Shown &shown = m_pRecorder->shown.front();
    EXPECT_EQ(shown.buttonTexts, QStringList({"OK"}));
    EXPECT_TRUE(shown.fFirstIsDefault);
    EXPECT_EQ(shown.strTitle, "Quillstone - Information");
    EXPECT_EQ(shown.strFlagText, QString());
}

TEST_F(ReporterTest, SuppressedMessagesAnswerWithTheirDefault)
{
    setSuppressed(u"other,confirmThis");
    // A suppressed message returns its default button with 0x8000 added, so Yes (3) becomes
    // 0x8003. The added bit lets a caller tell an automatic answer from a click.
    EXPECT_EQ(R::instance().message(nullptr, R::Question, "text", "confirmThis", B::Yes | B::Default,
                                    B::No | B::Escape),
              0x8003);
    EXPECT_TRUE(R::instance().messageYesNo(nullptr, R::Question, "text", QString(), "confirmThis"));
    // No button is marked as default here, so only the 0x8000 bit remains. With no buttons at all,
    // the implied OK is the default and gives 0x8001.
    EXPECT_EQ(R::instance().message(nullptr, R::Question, "text", "confirmThis", B::Yes, B::No | B::Escape), 0x8000);
    EXPECT_EQ(R::instance().message(nullptr, R::Question, "text", "confirmThis"), 0x8001);
    EXPECT_TRUE(m_pRecorder->shown.empty());
}

TEST_F(ReporterTest, AnIdMatchesOnlyAWholeEntry)
{
    // One entry starts with the id and the other ends with it, so a plain substring search would
    // wrongly silence the message.
    setSuppressed(u"confirmThisToo,xconfirmThis");
    R::instance().message(nullptr, R::Warning, "text", "confirmThis");
    ASSERT_EQ(m_pRecorder->shown.size(), 1u);
    EXPECT_EQ(m_pRecorder->shown.front().strObjectName, "confirmThis");
    EXPECT_EQ(m_pRecorder->shown.front().strFlagText, "Do not show this message again");
}

TEST_F(ReporterTest, TickingTheFlagAppendsTheIdOnce)
{
    setSuppressed(u"older");
    // Result 1 is OK, and true ticks the check box. The id goes to the end of the list, after the
    // entries already there.
    m_pRecorder->script.push_back({1, true});
    R::instance().message(nullptr, R::Warning, "text", "newer");
    EXPECT_EQ(suppressed(), "older,newer");

    // An empty list keeps its empty first entry.
    setSuppressed(u"");
    m_pRecorder->script.push_back({1, true});
    R::instance().message(nullptr, R::Warning, "text", "first");
    EXPECT_EQ(suppressed(), ",first");

    // Not ticked: nothing stored.
    m_pRecorder->script.push_back({1, false});
    R::instance().message(nullptr, R::Warning, "text", "second");
    EXPECT_EQ(suppressed(), ",first");
}

TEST_F(ReporterTest, AnIdAddedMeanwhileByAnotherProcessIsKept)
{
    setSuppressed(u"a");
    m_pRecorder->script.push_back({1, true});
    // Changes the stored list while the box is open. The list must be read again after the answer;
    // appending to a copy read before the box would store "a,c" and lose "b".
    m_pRecorder->onShow = [this] { setSuppressed(u"a,b"); };
    R::instance().message(nullptr, R::Warning, "text", "c");
    EXPECT_EQ(suppressed(), "a,b,c");
}

TEST_F(ReporterTest, ResetWritesANullValue)
{
    setSuppressed(u"a,b");
    R::instance().resetSuppressedMessages();
    // suppressed() gives an empty string for a null and for an empty value alike, so the fake's
    // own flag is needed to tell them apart.
    EXPECT_TRUE(m_pRoot->fLastValueNull);
    EXPECT_EQ(suppressed(), "");
}

TEST_F(ReporterTest, ClosingAllWarningsEndsARunningBoxWithZero)
{
    // Runs the box's real exec(), with onShow posted as a zero-delay timer. The signal therefore
    // arrives inside the nested event loop, when the box is registered as open.
    m_pRecorder->fRunRealBox = true;
    m_pRecorder->onShow = [] {
        EXPECT_TRUE(R::instance().hasOpenMessageBoxes());
        emit R::instance().sigToCloseAllWarnings();
    };
    // Ticked in the box, but the box is gone: nothing is stored.
    m_pRecorder->script.push_back({0, true});
    setSuppressed(u"a");
    EXPECT_EQ(R::instance().message(nullptr, R::Warning, "text", "gone"), 0);
    EXPECT_EQ(suppressed(), "a");
    EXPECT_FALSE(R::instance().hasOpenMessageBoxes());
}

TEST_F(ReporterTest, MessageWithOptionAddsTheCheckedFlag)
{
    // The checked option adds 0x400 to the button's result: Yes (3) becomes 0x403.
    m_pRecorder->script.push_back({3, true});
    EXPECT_EQ(R::instance().messageWithOption(nullptr, R::Question, "text", "Remember", false, QString(),
                                              B::Yes | B::Default, B::No | B::Escape),
              0x403);
    EXPECT_EQ(m_pRecorder->shown.front().strFlagText, "Remember");
    // The option starts checked but is unticked in the answer, and the result is a plain 4: the
    // final state counts, not the initial one.
    m_pRecorder->script.push_back({4, false});
    EXPECT_EQ(R::instance().messageWithOption(nullptr, R::Question, "text", "Remember", true, QString(),
                                              B::Yes | B::Default, B::No | B::Escape),
              4);
}

TEST_F(ReporterTest, TypesChooseTitleAndIcon)
{
    struct Case { R::Type type; const char *title; B::Icon icon; };
    // Error and Critical share an icon and differ only in title. A value outside the enumeration,
    // 42, falls back to the information look.
    const Case cases[] = {
        {R::Info, "Quillstone - Information", B::Information},
        {R::Question, "Quillstone - Question", B::Question},
        {R::Warning, "Quillstone - Warning", B::Warning},
        {R::Error, "Quillstone - Error", B::Critical},
        {R::Critical, "Quillstone - Critical Error", B::Critical},
        {R::GuruMeditation, "Quillstone - Guru Meditation", B::GuruMeditation},
        {R::Type(42), "Quillstone - Information", B::Information},
    };
    for (const Case &c : cases)
    {
        // Emptied for each case so that front() is the box of this case.
        m_pRecorder->shown.clear();
        R::instance().message(nullptr, c.type, "text", nullptr);
        ASSERT_EQ(m_pRecorder->shown.size(), 1u);
        EXPECT_EQ(m_pRecorder->shown.front().strTitle, c.title);
        EXPECT_EQ(m_pRecorder->shown.front().enmIcon, c.icon);
    }
}

TEST_F(ReporterTest, ButtonTextsAndMediumKinds)
{
    // "Go" replaces the first button's text, while a null string leaves the second with its
    // standard "Cancel". The third button is 0, so it adds no text.
    R::instance().message(nullptr, R::Question, "text", nullptr, B::Ok | B::Default, B::Cancel | B::Escape, 0,
                          "Go", QString(), QString());
    EXPECT_EQ(m_pRecorder->shown.front().buttonTexts, QStringList({"Go", "Cancel"}));

    // The flag drops the word "image" for DVD and floppy. An invalid type gives a null string.
    EXPECT_EQ(R::instance().mediumKindText(QuilDefs::MediumType_HardDisk, true), "hard disk");
    EXPECT_EQ(R::instance().mediumKindText(QuilDefs::MediumType_DVD, true), "CD/DVD");
    EXPECT_EQ(R::instance().mediumKindText(QuilDefs::MediumType_DVD, false), "CD/DVD image");
    EXPECT_EQ(R::instance().mediumKindText(QuilDefs::MediumType_Floppy, true), "floppy");
    EXPECT_EQ(R::instance().mediumKindText(QuilDefs::MediumType_Floppy, false), "floppy image");
    EXPECT_TRUE(R::instance().mediumKindText(QuilDefs::MediumType_Invalid, false).isNull());
}

TEST_F(ReporterTest, RegistersTheQueuedTypes)
{
    // Creating the instance registers the types. Queued connections look argument types up by
    // name, and a signal with an unregistered one would not be delivered.
    R::instance();
    for (const char *pszName : {"CProgress", "CHost", "CMachine", "CConsole", "CHostNetworkInterface",
                                "QuilDefs::MediumType", "StorageSlot"})
        EXPECT_NE(QMetaType::type(pszName), int(QMetaType::UnknownType)) << pszName;
}

} // namespace
