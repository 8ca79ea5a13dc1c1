// The machine event handler: one registration for every window, events from the delivering
// thread re-emitted in order on the GUI thread, nothing for types it did not register.
#include "manager-test.h"

#include <globals/UIQuillstoneEventHandler.h>

#include <QThread>

#include <thread>

namespace eventhandlertest {

using namespace mgrfakes;

// Events are announced from a second thread and gathered in one list, which stays empty until the
// GUI thread runs its events. A queue between the threads is thus checked along with the order.
TEST_F(ManagerTest, OneRegistrationDeliveredInOrderOnTheGuiThread)
{
    fakeapi::EventSource *pSource = m_pRoot->eventSource();
    UIQuillstoneEventHandler *pHandler = UIQuillstoneEventHandler::instance();
    EXPECT_EQ(UIQuillstoneEventHandler::instance(), pHandler);
    ASSERT_EQ(pSource->registrations.size(), 1u);
    EXPECT_EQ(pSource->registrations.at(0).types,
              (std::vector<QuilEventType>{QuilEventType_OnMachineStateChanged, QuilEventType_OnMachineDataChanged,
                                          QuilEventType_OnMachineRegistered, QuilEventType_OnSessionStateChanged,
                                          QuilEventType_OnSnapshotChanged}));
    EXPECT_TRUE(pSource->registrations.at(0).fActive);

    QStringList seen;
    QObject::connect(pHandler, &UIQuillstoneEventHandler::sigMachineRegistered, [&](QString strId, bool fRegistered) {
        // The connection names no context object, so the lambda runs in the thread that emits, and
        // this check shows which thread that is.
        EXPECT_EQ(QThread::currentThread(), qApp->thread());
        seen << QString("%1 %2").arg(strId).arg(fRegistered);
    });
    QObject::connect(pHandler, &UIQuillstoneEventHandler::sigMachineStateChange,
                     [&](QString strId, KMachineState) { seen << "state " + strId; });
    std::thread other([this] {
        m_pRoot->announce(u"m1", true);
        m_pRoot->announce(u"m1", false);
        // This type is not among the five registered above, so firing it must add nothing to the
        // list.
        auto *pChange = fakeevents::make<fakeevents::ExtraDataChanged>(QuilEventType_OnExtraDataChanged);
        m_pRoot->eventSource()->fire(pChange);
        pChange->Release();
    });
    // After the join both announcements are made, so an empty list means they are waiting, not
    // still to come.
    other.join();
    EXPECT_TRUE(seen.isEmpty()) << "nothing before the GUI thread's event loop runs";
    processEvents();
    EXPECT_EQ(seen, (QStringList{"m1 1", "m1 0"}));

    // pHandler must not be used after this. With the registration gone, "m2" reaches nobody and
    // the list keeps its two entries.
    UIQuillstoneEventHandler::destroy();
    EXPECT_TRUE(pSource->registrations.empty());
    m_pRoot->announce(u"m2", true);
    processEvents();
    EXPECT_EQ(seen.size(), 2);
}

} // namespace eventhandlertest
