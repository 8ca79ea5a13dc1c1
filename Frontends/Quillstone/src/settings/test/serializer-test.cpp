// The serializer on its own (order, promotion, disabled and failing pages, its deletion), and a
// whole dialog's load and save with a slow page; these tests also run under the race detector.
#include "reporter-test.h"
#include "settings-fakes.h"
#include "settings-harness.h"
#include "test-pages.h"

#include <settings/UISettingsPageGlobal.h>
#include <settings/UISettingsSerializer.h>

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace serializertest {

// Runs the serializer's thread over four pages and a fake machine, and checks the order of the
// steps, the signals and the moment the object deletes itself. makeSerializer() packs the machine
// and hands over the pages; a test may then promote a page, calls start() and waits, and the pages
// are fetched inside that wait. Because the serializer deletes itself, the tests hold it in a
// QPointer and follow it with gone(). The last two tests pass global settings through a load and a
// save, and run a whole dialog.
class SettingsSerializerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before the machine is made, so that TearDown() can expect the same counts once
        // everything is released.
        m_start = fakeapi::counts();
        m_pMachine = fakeapi::make<RecordingMachine>();
        for (int i = 0; i < 4; ++i)
            m_pages.emplace_back(std::make_unique<UITestPage>(m_journal, i));
    }
    void TearDown() override
    {
        // The pages have to go before the counts are compared, as a page that unpacked the carrier
        // may still hold a reference to the machine.
        m_pages.clear();
        m_pMachine->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }

    UISettingsSerializer *makeSerializer(UISettingsSerializer::SerializerDirection direction)
    {
        // Has no parent and is deleted by no test: the serializer removes itself when its work is
        // over.
        auto *pSerializer = new UISettingsSerializer(nullptr, machineCarrier(m_pMachine), direction);
        QList<UISettingsPage *> pages;
        for (const auto &pPage : m_pages)
            pages << pPage.get();
        // The serializer gets plain pointers; m_pages stays the owner, so the pages can still be
        // read after the serializer is gone.
        pSerializer->adoptPages(pages);
        /* The processed signals as the GUI thread receives them. */
        QObject::connect(pSerializer, &UISettingsSerializer::sigNotifyAboutPageProcessed, &m_context,
                         [this](int iPageId) { m_signalled << iPageId; });
        return pSerializer;
    }
    /** Waits until the serializer deleted itself. */
    static bool gone(const QPointer<UISettingsSerializer> &pSerializer)
    {
        // Handles events while it waits, which the deferred deletion needs; a plain blocking wait
        // would never see the pointer become null.
        return QTest::qWaitFor([&] { return pSerializer.isNull(); }, 10000);
    }

    PageJournal m_journal;
    std::vector<std::unique_ptr<UITestPage>> m_pages;
    RecordingMachine *m_pMachine = nullptr;
    // The receiver of the processed signals. It lives in the test's thread, so the slot runs
    // there, and m_signalled is never written by the worker.
    QObject m_context;
    QList<int> m_signalled;

private:
    fakeapi::Counts m_start{};
};

TEST_F(SettingsSerializerTest, ThePromotedPageComesFirstAndEndsTheWait)
{
    QPointer<UISettingsSerializer> pSerializer = makeSerializer(UISettingsSerializer::Load);
    // The instance is registered on construction, before start(), and is null again after the
    // deletion.
    EXPECT_EQ(UISettingsSerializer::activeInstance(), pSerializer.data());
    // Called before start(), so that no other page can be processed ahead of page 2.
    pSerializer->promotePage(2);
    pSerializer->start();
    pSerializer->waitForPage(2);
    // Only page 2 is certain at this point, as the others may still be loading; the full lists are
    // compared after the serializer has gone.
    EXPECT_TRUE(m_journal.steps("fetch").contains("fetch 2"));
    ASSERT_TRUE(gone(pSerializer));
    EXPECT_EQ(UISettingsSerializer::activeInstance(), nullptr);
    EXPECT_EQ(m_journal.steps("load"), QStringList({"load 2", "load 0", "load 1", "load 3"}));
    EXPECT_EQ(m_journal.steps("fetch"), QStringList({"fetch 2", "fetch 0", "fetch 1", "fetch 3"}));
    EXPECT_EQ(m_pages[1]->editor()->text(), "Machine");
}

TEST_F(SettingsSerializerTest, PromotingAProcessedOrUnknownPageChangesNothing)
{
    PageGate gate;
    // Stops the thread inside page 1: page 0 is done, while 2 and 3 are still queued.
    m_pages[1]->setGate(&gate);
    QPointer<UISettingsSerializer> pSerializer = makeSerializer(UISettingsSerializer::Load);
    pSerializer->start();
    // Without this wait the promotion could arrive before page 0 or 1 has begun, and page 3 would
    // then load earlier than the test expects.
    ASSERT_TRUE(gate.waitUntilEntered());
    // Turns the remaining order 2, 3 into 3, 2. The two calls after it must not alter that.
    pSerializer->promotePage(3);
    pSerializer->promotePage(0); /* processed */
    pSerializer->promotePage(7); /* no such page */
    gate.release();
    pSerializer->waitForAllPages();
    EXPECT_FALSE(gate.timedOut());
    EXPECT_EQ(m_journal.steps("load"), QStringList({"load 0", "load 1", "load 3", "load 2"}));
    EXPECT_TRUE(gone(pSerializer));
}

TEST_F(SettingsSerializerTest, ADisabledPageIsNotLoadedButProcessedAndFetched)
{
    m_pages[1]->setEnabled(false);
    QPointer<UISettingsSerializer> pSerializer = makeSerializer(UISettingsSerializer::Load);
    pSerializer->start();
    pSerializer->waitForPage(42); /* no such page: the end of all pages ends the wait */
    ASSERT_TRUE(gone(pSerializer));
    EXPECT_EQ(m_journal.steps("load"), QStringList({"load 0", "load 2", "load 3"}));
    EXPECT_TRUE(m_journal.steps("fetch").contains("fetch 1"));
    EXPECT_TRUE(m_pages[1]->isProcessed());
    // Read after gone(), whose event handling delivers the signals. The disabled page 1 is
    // signalled in its turn like the others.
    EXPECT_EQ(m_signalled, QList<int>({0, 1, 2, 3}));
}

TEST_F(SettingsSerializerTest, AFailedSaveStopsAfterItsPage)
{
    // A different name for each page lets the recorded SetName() calls tell which pages wrote.
    for (const auto &pPage : m_pages)
        pPage->editor()->setText(QString("Name %1").arg(pPage->pageId()));
    m_pages[1]->setFailSave(true);
    QPointer<UISettingsSerializer> pSerializer = makeSerializer(UISettingsSerializer::Save);
    pSerializer->start();
    pSerializer->waitForAllPages();
    // The setter of page 1 still runs and the failure ends the save after it, so pages 2 and 3 are
    // not saved at all.
    EXPECT_EQ(m_journal.steps("save"), QStringList({"save 0", "save 1"}));
    EXPECT_EQ(m_pMachine->calls(), QStringList({"SetName(Name 0)", "SetName(Name 1)"}));
    ASSERT_TRUE(gone(pSerializer));
    // The failing page counts as processed and is signalled; the pages behind it are not.
    EXPECT_EQ(m_signalled, QList<int>({0, 1}));
    EXPECT_FALSE(m_pages[2]->isProcessed());
}

TEST_F(SettingsSerializerTest, TheEndOfTheThreadDuringTheWaitDefersTheDeletion)
{
    QPointer<UISettingsSerializer> pSerializer = makeSerializer(UISettingsSerializer::Load);
    bool fAliveInLoop = false;
    /* Inside the wait loop: let the thread end and hand its end, and any deletion, to this thread now. */
    m_pages[3]->setOnFetch([&] {
        // Page 3 is the last one, so the thread can end while this callback runs within
        // waitForPage(). The next two lines deliver the thread's end and any deletion that it has
        // requested.
        pSerializer->wait();
        QCoreApplication::sendPostedEvents(pSerializer, QEvent::MetaCall);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // If the serializer were deleted here, waitForPage() would return into a destroyed object.
        // The deletion therefore has to be put off until the wait is over.
        fAliveInLoop = !pSerializer.isNull();
    });
    pSerializer->start();
    pSerializer->waitForPage(3);
    EXPECT_TRUE(fAliveInLoop);
    ASSERT_FALSE(pSerializer.isNull());
    EXPECT_TRUE(gone(pSerializer));
}

/** A global page: the first one changes the GUI settings copy, the next one writes a property. */
class UITestGlobalPage : public UISettingsPageGlobal
{
public:
    explicit UITestGlobalPage(int iPageId) { setPageId(iPageId); }

    void loadToCache(QVariant &data) override
    {
        unpackFromVariant(data);
        m_strLoadedLanguage = m_guiSettings.languageId();
        packToVariant(data);
    }
    void fetchFromCache() override {}
    void storeToCache() override {}
    void saveFromCache(QVariant &data) override
    {
        unpackFromVariant(data);
        if (pageId() == 0)
            m_guiSettings.setLanguageId("de");
        else
        {
            // Reads "de" only if the carrier brought the edit of page 0 along; a fresh copy of the
            // starting settings would still say "C".
            m_strSavedLanguage = m_guiSettings.languageId();
            m_systemProperties.SetDefaultMachineFolder("/vms");
            // Follows its setter directly, because the wrapper remembers only the result of its
            // last call.
            checkCall(m_systemProperties, "SetDefaultMachineFolder");
        }
        packToVariant(data);
    }

    QString m_strLoadedLanguage;
    QString m_strSavedLanguage;

protected:
    void retranslateUi() override {}
};

TEST_F(SettingsSerializerTest, TheGlobalCarrierBringsEachPageTheEditsOfThePagesBefore)
{
    auto *pProperties = fakeapi::make<fakeapi::SystemProperties>();
    QuilGlobalSettings settings(false);
    settings.setLanguageId("C");
    UISettingsDataGlobal data(CSystemProperties(static_cast<ISystemProperties *>(pProperties)), settings);
    // The wrapper in data has its own reference, so the test can give up the one from make().
    pProperties->Release();
    UITestGlobalPage first(0), second(1);

    // The load's result in data is what the save starts from, and both passes use the same two
    // pages.
    for (UISettingsSerializer::SerializerDirection direction : {UISettingsSerializer::Load, UISettingsSerializer::Save})
    {
        QPointer<UISettingsSerializer> pSerializer =
            new UISettingsSerializer(nullptr, QVariant(UISettingsDataGlobal::metaTypeId(), &data), direction);
        pSerializer->adoptPages({&first, &second});
        pSerializer->start();
        pSerializer->waitForAllPages();
        // Has to be read before gone(), since the carrier belongs to the serializer and disappears
        // with it.
        data = pSerializer->carrier().value<UISettingsDataGlobal>();
        ASSERT_TRUE(gone(pSerializer));
    }
    EXPECT_EQ(second.m_strLoadedLanguage, "C");
    EXPECT_EQ(second.m_strSavedLanguage, "de");
    EXPECT_EQ(data.guiSettings.languageId(), "de");
    EXPECT_EQ(settings.languageId(), "C") << "the dialog's own copy stays as it was";
    // The fake's setter answers E_NOTIMPL, and that failure has to travel out in the carrier
    // together with the edited settings.
    EXPECT_EQ(data.failure.call(), "SetDefaultMachineFolder");
    EXPECT_EQ(data.failure.result().rc(), E_NOTIMPL);
}

/* A dialog of four pages, the third slow, loaded and saved on OK. */
class SettingsThreadsTest : public ReporterTest
{
};

TEST_F(SettingsThreadsTest, LoadAndSaveOfADialogWithASlowPage)
{
    // Kept beyond the inner scope, so that its calls and its name can be checked after the dialog
    // is destroyed.
    auto *pMachine = fakeapi::make<RecordingMachine>();
    {
        // Declared before the dialog and thus destroyed after it, as the pages write to it.
        PageJournal journal;
        UITestSettingsDialog dialog(machineCarrier(pMachine));
        std::vector<UITestPage *> pages;
        for (int i = 0; i < 4; ++i)
        {
            pages.push_back(new UITestPage(journal, i));
            dialog.addPage(pages.back());
        }
        // The slow page is also the start page, so the dialog can show only after this delay.
        pages[2]->setLoadDelay(300);
        dialog.finishSetup(2);
        EXPECT_TRUE(runSettingsDialog(dialog, [&](UITestSettingsDialog &) {
            QTest::keyClicks(pages[0]->editor(), " renamed");
        }));
        // The save may still be running when the dialog's run returns; the wait starts only in
        // that case and gives up after ten seconds.
        EXPECT_TRUE(dialog.saveDone() || QTest::qWaitFor([&] { return dialog.saveDone(); }, 10000));
        EXPECT_EQ(journal.steps("save"), QStringList({"save 0", "save 1", "save 2", "save 3"}));
    }
    // All four pages are saved, but only page 0 was edited, so the machine sees a single call.
    EXPECT_EQ(pMachine->calls(), QStringList({"SetName(Machine renamed)"}));
    EXPECT_EQ(pMachine->name(), "Machine renamed");
    EXPECT_TRUE(m_pRecorder->shown.empty());
    pMachine->Release();
}

} // namespace serializertest
