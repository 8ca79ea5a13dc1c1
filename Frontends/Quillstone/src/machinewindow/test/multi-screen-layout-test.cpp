// The multi-screen layout as one table on the fake API with injected host screens: the View
// menu entries, the map restored from the stored keys and window positions, a switch from the
// menu (swaps, stored keys, check marks, the signal), the video memory question of a switch and
// of entering a mode, and too few host screens.
#include <machinewindow/UIMachineLogic.h>
#include <machinewindow/UIMultiScreenLayout.h>

#include <globals/QuilGlobal.h>
#include <globals/host-screens.h>
#include <vmwindow/UISession.h>

#include "fake-api.h"
#include "reporter-test.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

namespace {

// Fake machine whose two overridden attributes vary by case. The stored keys live in extraData of
// the base class, which SetUp fills and stored() reads back.
class LayoutMachine : public fakeapi::Machine
{
public:
    ULONG cMonitors = 1;
    ULONG cMbVRAM = 16;
    HRESULT get_MonitorCount(ULONG *aCount) override
    {
        *aCount = cMonitors;
        return S_OK;
    }
    HRESULT get_VRAMSize(ULONG *aSize) override
    {
        *aSize = cMbVRAM;
        return S_OK;
    }
};

/** Every guest screen at one colour depth. */
class LayoutDisplay : public com::ComObjectRoot, public quilapifake::IDisplayNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        // The array is static because the returned span only points at it and must stay valid
        // after the call.
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<LayoutDisplay, IDisplay>()};
        return s_aMap;
    }
    // The expected memory figures multiply the host screens' sizes by this depth. The 800x600
    // answered below does not enter them, so a figure built on the guest's present size would fail
    // the cases.
    ULONG cBits = 32;
    HRESULT GetScreenResolution(ULONG, ULONG *aWidth, ULONG *aHeight, ULONG *aBitsPerPixel) override
    {
        *aWidth = 800;
        *aHeight = 600;
        *aBitsPerPixel = cBits;
        return S_OK;
    }
};

class LayoutGuest : public com::ComObjectRoot, public quilapifake::IGuestNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<LayoutGuest, IGuest>()};
        return s_aMap;
    }
    // SetUp overwrites this from the case before the model is built. The memory cases depend on
    // it: with AdditionsRunLevelType_None a switch on 17 MB goes through without a question.
    AdditionsRunLevelType enmRunLevel = AdditionsRunLevelType_None;
    HRESULT get_AdditionsRunLevel(AdditionsRunLevelType *aLevel) override
    {
        *aLevel = enmRunLevel;
        return S_OK;
    }
    // The facility type is ignored, so all facilities follow the run level together: active for a
    // nonzero level, inactive otherwise.
    HRESULT GetFacilityStatus(AdditionsFacilityType, LONG64 *aTimestamp, AdditionsFacilityStatus *aStatus) override
    {
        *aTimestamp = 0;
        *aStatus = enmRunLevel ? AdditionsFacilityStatus_Active : AdditionsFacilityStatus_Inactive;
        return S_OK;
    }
};

/** Hands out the machine, display, guest and event source (owned references). */
class LayoutConsole : public com::ComObjectRoot, public quilapifake::IConsoleNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<LayoutConsole, IConsole>()};
        return s_aMap;
    }
    // Drops the references the console has held since SetUp assigned them. The null check lets a
    // console go that was not given all four objects.
    void FinalRelease() noexcept
    {
        auto release = [](auto *p) {
            if (p)
                p->Release();
        };
        release(pMachine);
        release(pDisplay);
        release(pGuest);
        release(pEventSource);
    }
    fakeapi::Object<LayoutMachine> *pMachine = nullptr;
    fakeapi::Object<LayoutDisplay> *pDisplay = nullptr;
    fakeapi::Object<LayoutGuest> *pGuest = nullptr;
    fakeapi::Object<fakeapi::EventSource> *pEventSource = nullptr;

    template <class I, class T>
    static HRESULT give(T *p, I **pp)
    {
        p->AddRef();
        *pp = p;
        return S_OK;
    }
    HRESULT get_Machine(IMachine **aMachine) override { return give<IMachine>(pMachine, aMachine); }
    HRESULT get_Display(IDisplay **aDisplay) override { return give<IDisplay>(pDisplay, aDisplay); }
    HRESULT get_Guest(IGuest **aGuest) override { return give<IGuest>(pGuest, aGuest); }
    HRESULT get_EventSource(IEventSource **aSource) override { return give<IEventSource>(pEventSource, aSource); }
};

class LayoutSession : public com::ComObjectRoot, public quilapifake::ISessionNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<LayoutSession, ISession>()};
        return s_aMap;
    }
    // The session owns the console, so its end starts the chain that releases the machine,
    // display, guest and event source. The console is dereferenced unchecked and must have been
    // assigned by then.
    void FinalRelease() noexcept { pConsole->Release(); }
    fakeapi::Object<LayoutConsole> *pConsole = nullptr;
    HRESULT get_Console(IConsole **aConsole) override { return LayoutConsole::give<IConsole>(pConsole, aConsole); }
    // Forwards to the console so that both routes lead to the same machine object, and keys
    // written through either land in the map that stored() reads.
    HRESULT get_Machine(IMachine **aMachine) override { return pConsole->get_Machine(aMachine); }
};

/** A logic of a mode without windows: all the layout asks of it is its session and mode. */
class LayoutLogic : public UIMachineLogic
{
public:
    LayoutLogic(UISession *pSession, UIVisualStateType enmType) : UIMachineLogic(nullptr, pSession, nullptr, enmType) {}
    void initialize() override {}
};

// Two full HD screens side by side. One counts 1920 x 1080 x 32 = 66,355,200 bits of picture in
// the memory cases.
const QRect g_hd0(0, 0, 1920, 1080);
const QRect g_hd1(1920, 0, 1920, 1080);
// The second screen covers x from 1024 to 2047, so a stored window position starting at x = 1100
// belongs to host screen 1.
const QList<QRect> g_two{QRect(0, 0, 1024, 768), QRect(1024, 0, 1024, 768)};
// The third screen starts at x = 2048, so a window position at x = 2100 points to host screen 2.
const QList<QRect> g_three{QRect(0, 0, 1024, 768), QRect(1024, 0, 1024, 768), QRect(2048, 0, 1024, 768)};

// Both indices count from 0, while the menu titles count from 1. iGuest picks the submenu and
// iHost the entry in it.
struct Choice
{
    int iGuest;
    int iHost;
};

// One row of the table. The rows use designated initializers, which C++ accepts only in the order
// of declaration, so a new field has to be placed where the existing rows can still name theirs in
// sequence.
struct LayoutCase
{
    const char *pszName;
    QList<QRect> hosts{};
    ULONG cMonitors = 1;
    std::map<std::u16string, std::u16string> extraData{};
    // The index is the guest screen and the value its host screen: {1, 0} puts guest screen 0 on
    // host screen 1 and guest screen 1 on host screen 0.
    QList<int> expectedMap{};         ///< after update
    int cExpectedMenus = -1;        ///< "Virtual Screen" submenus; -1: one per guest screen
    std::optional<Choice> choice{};   ///< a "Use Host Screen" entry chosen after update
    // Needed whenever choice is set, with one value per guest screen, because the test indexes it
    // for each of them. A refused switch repeats expectedMap here.
    QList<int> expectedAfter{};       ///< the map after the choice
    /* The video memory of the switch or of entering the mode. */
    ULONG cMbVRAM = 128;
    AdditionsRunLevelType enmAdditions = AdditionsRunLevelType_Userland;
    UIVisualStateType enmMode = UIVisualStateType_Fullscreen;
    // Left empty, no answer is queued in the recorder. That fits the rows whose message offers no
    // choice, such as those in seamless mode.
    std::optional<int> answer{};      ///< what the question is answered with
    std::optional<bool> canEnter{};   ///< canEnterMode's expected answer, when asked
    // For example "a|b|!c" demands a message that contains a and b but not c. An empty list
    // demands that no message was shown at all.
    QStringList expectedTexts{};      ///< each message shown, in order: parts joined by '|', '!' for absent ones
    quint64 cExpectedBits = 0;      ///< videoMemoryNeeded after update, when not 0
    // Seamless mode counts these areas: two of 1920x1000 need 2 x (61,440,000 + 8,388,608) +
    // 32,768 = 139,689,984 bits, which fits the 142,606,336 bits of 17 MB where the whole screens
    // do not.
    QList<QRect> available{};         ///< the hosts' available areas; none: the whole screens
};

// GoogleTest finds this overload through the argument's type and prints the row's name in place of
// the raw bytes of the struct.
void PrintTo(const LayoutCase &c, std::ostream *pOs)
{
    *pOs << c.pszName;
}

// Builds the fake session, model and logic for one row and takes them down again. The layout
// itself is created in the test body, so that its destruction can be checked there.
class MultiScreenLayoutTest : public ::testing::TestWithParam<LayoutCase>
{
protected:
    void SetUp() override
    {
        const LayoutCase &c = GetParam();
        // Taken before any fake object exists, so that TearDown can compare against a clean
        // baseline.
        m_start = fakeapi::counts();
        // The lambda holds its own copy of the list, and the source it replaces is kept for
        // TearDown. The screens are in place before the model and the logic are built.
        m_previousScreens = quilgui::setHostScreensSource([hosts = c.hosts] { return hosts; });
        if (!c.available.isEmpty())
            m_previousAvailable = quilgui::setHostScreensAvailableSource([available = c.available] { return available; });
        // The reporter takes over the recorder, so a plain pointer is kept for reading the
        // messages. It is good until TearDown replaces the presenter.
        auto pRecorder = std::make_unique<Recorder>();
        m_pBoxes = pRecorder.get();
        if (c.answer)
            m_pBoxes->script.push_back(Answer{*c.answer, false});
        QuilProblemReporter::instance().setPresenter(std::move(pRecorder));

        m_pSession = fakeapi::make<LayoutSession>();
        m_pSession->pConsole = fakeapi::make<LayoutConsole>();
        LayoutConsole &console = *m_pSession->pConsole;
        console.pMachine = fakeapi::make<LayoutMachine>();
        console.pDisplay = fakeapi::make<LayoutDisplay>();
        console.pGuest = fakeapi::make<LayoutGuest>();
        console.pEventSource = fakeapi::make<fakeapi::EventSource>();
        console.pMachine->cMonitors = c.cMonitors;
        console.pMachine->cMbVRAM = c.cMbVRAM;
        console.pMachine->extraData = c.extraData;
        console.pGuest->enmRunLevel = c.enmAdditions;
        // The wrapper holds a reference besides the one in m_pSession, which is why TearDown lets
        // go of both.
        m_session = CSession(static_cast<ISession *>(m_pSession));
        m_pModel = std::make_unique<UISession>(nullptr, m_session);
        /* The model reads the additions' state when the console reports a change. */
        QMetaObject::invokeMethod(m_pModel.get(), "sltAdditionsChange");
        // Comes last because the logic works on the model, whose view of the additions has just
        // been brought up to date.
        m_pLogic = std::make_unique<LayoutLogic>(m_pModel.get(), c.enmMode);
    }
    // Undoes SetUp from the user to the used: logic, model, session wrapper, then the fixture's
    // own reference. Everything that may hold a COM reference has to be gone before the counts are
    // compared.
    void TearDown() override
    {
        m_pLogic.reset();
        m_pModel.reset();
        m_session = CSession();
        // With the other holders gone this is the last reference, and the FinalRelease methods
        // free the console and its four objects.
        m_pSession->Release();
        QuilProblemReporter::instance().setPresenter(nullptr);
        // The source was replaced only for rows with available areas. In the others
        // m_previousAvailable is still empty, and setting it would displace the source that is in
        // use.
        if (!GetParam().available.isEmpty())
            quilgui::setHostScreensAvailableSource(m_previousAvailable);
        quilgui::setHostScreensSource(m_previousScreens);
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }

    LayoutMachine &machine() const { return *m_pSession->pConsole->pMachine; }
    // Reads the fake's map directly, not through the layout, so it shows what was really stored.
    // For guest screen 1 the key is "GUI/VirtualScreenToHostScreen1". A missing key gives
    // "(none)", which cannot be mistaken for a screen number.
    QString stored(int iGuest) const
    {
        auto it = machine().extraData.find(u"GUI/VirtualScreenToHostScreen" + QString::number(iGuest).toStdU16String());
        return it == machine().extraData.end() ? QString("(none)") : QString::fromStdU16String(it->second);
    }

    std::unique_ptr<UISession> m_pModel;
    std::unique_ptr<LayoutLogic> m_pLogic;
    Recorder *m_pBoxes = nullptr;

private:
    fakeapi::Counts m_start{};
    quilgui::HostScreensSource m_previousScreens;
    quilgui::HostScreensSource m_previousAvailable;
    fakeapi::Object<LayoutSession> *m_pSession = nullptr;
    CSession m_session;
};

/** The map as a list, guest screen 0 first. */
QList<int> mapOf(const UIMultiScreenLayout &layout)
{
    QList<int> map;
    for (int i = 0; i < layout.guestScreenCount(); ++i)
        map << layout.hostScreenForGuest(i);
    return map;
}

// Tells the layout's submenus from the rest of the View menu by the data value true on their
// action, so the plain entry and the separator are passed over. The menu's order is kept, and the
// test relies on it being the order of the guest screens.
QList<QMenu *> screenMenus(const QMenu &view)
{
    QList<QMenu *> menus;
    for (QAction *pAction : view.actions())
        if (pAction->menu() && pAction->data() == QVariant(true))
            menus << pAction->menu();
    return menus;
}

/** The host screen checked in each guest screen's submenu (-1: none). */
QList<int> checkedOf(const QMenu &view)
{
    QList<int> checked;
    for (QMenu *pMenu : screenMenus(view))
    {
        int iChecked = -1;
        // The position of an action is taken as its host screen number, since a submenu lists the
        // host screens in order. With several checked, the last one counts.
        for (int i = 0; i < pMenu->actions().size(); ++i)
            if (pMenu->actions().at(i)->isChecked())
                iChecked = i;
        checked << iChecked;
    }
    return checked;
}

TEST_P(MultiScreenLayoutTest, MapsMenusSwitchesAndChecks)
{
    const LayoutCase &c = GetParam();
    QMenu view;
    // Stands for the menu's own content: it must survive the layout, and it is the 1 in the counts
    // below.
    view.addAction("Adjust Window Size");
    auto pLayout = std::make_unique<UIMultiScreenLayout>(m_pLogic.get());
    EXPECT_EQ(pLayout->hostScreenCount(), c.hosts.size());
    EXPECT_EQ(pLayout->guestScreenCount(), int(c.cMonitors));
    pLayout->addMenuEntries(&view);
    // A row that leaves the default -1 expects a submenu per guest screen. The rows with a single
    // host screen expect 0.
    int const cMenus = c.cExpectedMenus >= 0 ? c.cExpectedMenus : int(c.cMonitors);
    EXPECT_EQ(screenMenus(view).size(), cMenus);
    // With two guest screens that makes 4 actions: the plain entry, the separator and two
    // submenus.
    EXPECT_EQ(view.actions().size(), cMenus ? 2 + cMenus : 1) << "a separator before the submenus, or nothing";
    for (int i = 0; i < screenMenus(view).size(); ++i)
    {
        QMenu *pMenu = screenMenus(view).at(i);
        EXPECT_EQ(pMenu->title(), QString("Virtual Screen %1").arg(i + 1));
        // Asserted, because last() below must not be called on an empty list.
        ASSERT_EQ(pMenu->actions().size(), c.hosts.size());
        EXPECT_EQ(pMenu->actions().last()->text(), QString("Use Host Screen %1").arg(c.hosts.size()));
        // The entry's data packs the host screen into the upper 16 bits and the guest screen into
        // the lower. With two host screens, the last entry for guest screen 1 holds (1 << 16) | 1
        // = 65537.
        EXPECT_EQ(pMenu->actions().last()->data().toInt(), ((c.hosts.size() - 1) << 16) | i);
    }

    // The map is read after this call, which is expected to take in the stored keys and window
    // positions and to set the check marks.
    pLayout->update();
    EXPECT_EQ(mapOf(*pLayout), c.expectedMap);
    if (c.cExpectedBits)
    {
        EXPECT_EQ(pLayout->videoMemoryNeeded(), c.cExpectedBits);
    }
    // Without submenus checkedOf() returns an empty list, which would not match a map such as {0,
    // 0}.
    if (cMenus)
    {
        EXPECT_EQ(checkedOf(view), c.expectedMap);
    }

    if (c.choice)
    {
        // Created after update() so that it counts the signals of the switch alone.
        QSignalSpy changed(pLayout.get(), &UIMultiScreenLayout::screenLayoutChanged);
        // Runs the switch to its end, including a memory question, which the recorder answers from
        // the script filled in SetUp.
        screenMenus(view).at(c.choice->iGuest)->actions().at(c.choice->iHost)->trigger();
        EXPECT_EQ(mapOf(*pLayout), c.expectedAfter);
        EXPECT_EQ(checkedOf(view), c.expectedAfter) << "a refused switch checks the old choice again";
        // A switch that is carried out signals once, even though the swap moves two guest screens;
        // a refused one stays silent.
        EXPECT_EQ(changed.count(), c.expectedAfter == c.expectedMap ? 0 : 1);
        // The keys are compared after a refused switch as well. The cancelled row starts without
        // any and still expects "0" and "1", so the map in force has to be stored even if the user
        // changes nothing.
        for (int i = 0; i < int(c.cMonitors); ++i)
            EXPECT_EQ(stored(i), QString::number(c.expectedAfter.at(i))) << "guest screen " << i;
    }
    // Asked after the switch and before the messages are counted, because a refusal or question
    // from here belongs to expectedTexts too.
    if (c.canEnter)
    {
        EXPECT_EQ(pLayout->canEnterMode(), *c.canEnter);
    }

    // Asserted, because the loop indexes both lists. It also catches a box that a row did not
    // expect.
    ASSERT_EQ(m_pBoxes->shown.size(), size_t(c.expectedTexts.size()));
    for (int i = 0; i < c.expectedTexts.size(); ++i)
    {
        // The parts are searched one by one, so a row names just the phrases that matter. A
        // leading '!' is cut off before the search and turns the expected result around.
        QString const strText = m_pBoxes->shown.at(size_t(i)).strText;
        for (const QString &strPart : c.expectedTexts.at(i).split('|'))
            EXPECT_EQ(strText.contains(strPart.startsWith('!') ? strPart.mid(1) : strPart), !strPart.startsWith('!'))
                << strPart.toStdString() << " in " << strText.toStdString();
    }

    // The layout is destroyed while the menu still lives, which must take away the separator and
    // the submenus and leave the single plain entry.
    pLayout.reset();
    EXPECT_EQ(view.actions().size(), 1) << "the entries go with the layout";
}

/* Two 1920x1080 screens at 32 bits need 2 x (66,355,200 + 8,388,608) + 32,768 bits: more than the
   142,606,336 bits of 17 MB; the user is told 18 MiB (18,874,368 bytes). */
constexpr quint64 g_cBitsTwoFullHd = 149520384;
// The need of 149,520,384 bits is 18,690,048 bytes, about 17.82 MiB, and the message gives it
// rounded up to whole megabytes.
const QString g_18MiB = "<b>18.00 MB</b>";
const QString g_switchText = "Could not change the guest screen to this host screen due to insufficient";
// Marks a message that leaves the decision to the user. The row that switches in seamless mode
// requires its absence, since there the switch is refused outright.
const QString g_ignoreText = "Press <b>Ignore</b>";
const QString g_tooFew = "You have more virtual screens configured than physical screens";
using Keys = std::map<std::u16string, std::u16string>;

// The rows run from restoring the map, through switches, to entering a mode. When both keys say 1,
// guest screen 0 gets host screen 1 and guest screen 1 needs another: the first free one, 0, or
// with a window position at x = 2100 on three hosts, screen 2. Keys such as "abc", "-1" or a
// number past the last host, and positions with three parts, count as not stored. The memory rows
// differ in mode, answer or additions around the limit between 17 and 18 MB. The name of a row
// becomes part of the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultiScreenLayoutTest,
    ::testing::Values(
        LayoutCase{.pszName = "OneHostMonitorAddsNoEntries", .hosts = {QRect(0, 0, 1024, 768)}, .cMonitors = 1,
                   .expectedMap = {0}, .cExpectedMenus = 0},
        LayoutCase{.pszName = "OneAndOneFallBackToTheFirstFreeScreen", .hosts = g_two, .cMonitors = 2,
                   .extraData = Keys{{u"GUI/VirtualScreenToHostScreen0", u"1"}, {u"GUI/VirtualScreenToHostScreen1", u"1"}},
                   .expectedMap = {1, 0}},
        LayoutCase{.pszName = "OneAndOneFallBackToTheNormalWindowsScreen", .hosts = g_three, .cMonitors = 2,
                   .extraData = Keys{{u"GUI/VirtualScreenToHostScreen0", u"1"}, {u"GUI/VirtualScreenToHostScreen1", u"1"},
                                     {u"GUI/LastWindowPosition1", u"2100,5,640,480"}},
                   .expectedMap = {1, 2}},
        LayoutCase{.pszName = "AbcAndMinusOneAreIgnored", .hosts = g_two, .cMonitors = 2,
                   .extraData = Keys{{u"GUI/VirtualScreenToHostScreen0", u"abc"}, {u"GUI/VirtualScreenToHostScreen1", u"-1"},
                                     {u"GUI/LastWindowPosition", u"1100,10,640,480"}},
                   .expectedMap = {1, 0}},
        LayoutCase{.pszName = "AScreenBeyondTheHostsAndAShortPositionAreIgnored", .hosts = g_two, .cMonitors = 2,
                   .extraData = Keys{{u"GUI/VirtualScreenToHostScreen0", u"2"}, {u"GUI/LastWindowPosition", u"1100,10,640"},
                                     {u"GUI/VirtualScreenToHostScreen1", u"0"}},
                   .expectedMap = {0, 1}},
        LayoutCase{.pszName = "ChoosingHostZeroForGuestOneSwaps", .hosts = g_two, .cMonitors = 2,
                   .extraData = Keys{{u"GUI/VirtualScreenToHostScreen0", u"0"}, {u"GUI/VirtualScreenToHostScreen1", u"1"}},
                   .expectedMap = {0, 1}, .choice = Choice{1, 0}, .expectedAfter = {1, 0}},
        LayoutCase{.pszName = "TooLittleVideoMemoryIgnoredSwitches", .hosts = {g_hd0, g_hd1}, .cMonitors = 2,
                   .expectedMap = {0, 1}, .choice = Choice{1, 0}, .expectedAfter = {1, 0}, .cMbVRAM = 17,
                   .answer = QIMessageBox::Ignore, .expectedTexts = {g_switchText + "|" + g_18MiB + "|" + g_ignoreText},
                   .cExpectedBits = g_cBitsTwoFullHd},
        LayoutCase{.pszName = "TooLittleVideoMemoryCancelledKeepsTheScreens", .hosts = {g_hd0, g_hd1}, .cMonitors = 2,
                   .expectedMap = {0, 1}, .choice = Choice{1, 0}, .expectedAfter = {0, 1}, .cMbVRAM = 17,
                   .answer = QIMessageBox::Cancel, .expectedTexts = {g_switchText + "|" + g_18MiB}},
        LayoutCase{.pszName = "TooLittleVideoMemoryInSeamlessModeKeepsTheScreens", .hosts = {g_hd0, g_hd1},
                   .cMonitors = 2, .expectedMap = {0, 1}, .choice = Choice{1, 0}, .expectedAfter = {0, 1},
                   .cMbVRAM = 17, .enmMode = UIVisualStateType_Seamless,
                   .expectedTexts = {g_switchText + "|" + g_18MiB + "|!" + g_ignoreText}},
        LayoutCase{.pszName = "WithoutAdditionsNoMemoryCheck", .hosts = {g_hd0, g_hd1}, .cMonitors = 2,
                   .expectedMap = {0, 1}, .choice = Choice{1, 0}, .expectedAfter = {1, 0}, .cMbVRAM = 17,
                   .enmAdditions = AdditionsRunLevelType_None, .canEnter = true},
        LayoutCase{.pszName = "EnteringWithTooLittleVideoMemoryIgnored", .hosts = {g_hd0, g_hd1}, .cMonitors = 2,
                   .expectedMap = {0, 1}, .cMbVRAM = 17, .answer = QIMessageBox::Ignore, .canEnter = true,
                   .expectedTexts = {"to fullscreen mode due to insufficient guest video memory|" + g_18MiB},
                   .cExpectedBits = g_cBitsTwoFullHd},
        LayoutCase{.pszName = "EnteringWithTooLittleVideoMemoryCancelled", .hosts = {g_hd0, g_hd1}, .cMonitors = 2,
                   .expectedMap = {0, 1}, .cMbVRAM = 17, .answer = QIMessageBox::Cancel, .canEnter = false,
                   .expectedTexts = {"to fullscreen mode due to insufficient guest video memory|" + g_18MiB}},
        LayoutCase{.pszName = "EnteringSeamlessWithTooLittleVideoMemoryRefuses", .hosts = {g_hd0, g_hd1},
                   .cMonitors = 2, .expectedMap = {0, 1}, .cMbVRAM = 17, .enmMode = UIVisualStateType_Seamless,
                   .canEnter = false, .expectedTexts = {"Could not enter seamless mode|" + g_18MiB}},
        LayoutCase{.pszName = "SeamlessCountsTheAvailableAreas", .hosts = {g_hd0, g_hd1}, .cMonitors = 2,
                   .expectedMap = {0, 1}, .cMbVRAM = 17, .enmMode = UIVisualStateType_Seamless, .canEnter = true,
                   .cExpectedBits = 2 * (quint64(1920) * 1000 * 32 + 8388608) + 32768,
                   .available = {QRect(0, 0, 1920, 1000), QRect(1920, 0, 1920, 1000)}},
        LayoutCase{.pszName = "EnteringWithEighteenMegabytesAsksNothing", .hosts = {g_hd0, g_hd1}, .cMonitors = 2,
                   .expectedMap = {0, 1}, .cMbVRAM = 18, .canEnter = true},
        LayoutCase{.pszName = "MoreGuestThanHostScreensRefuseFullscreen", .hosts = {QRect(0, 0, 1024, 768)},
                   .cMonitors = 2, .expectedMap = {0, 0}, .cExpectedMenus = 0, .canEnter = false,
                   .expectedTexts = {"Can not switch the guest display to fullscreen mode|" + g_tooFew}},
        LayoutCase{.pszName = "MoreGuestThanHostScreensRefuseSeamless", .hosts = {QRect(0, 0, 1024, 768)},
                   .cMonitors = 2, .expectedMap = {0, 0}, .cExpectedMenus = 0,
                   .enmMode = UIVisualStateType_Seamless, .canEnter = false,
                   .expectedTexts = {"Can not switch the guest display to seamless mode|" + g_tooFew}}),
    [](const ::testing::TestParamInfo<LayoutCase> &info) { return std::string(info.param.pszName); });

} // namespace
