// Host keys: keysyms to codes, key names, combination texts, and the editor driven key by key
// (the keysyms of real key events are exercised on X in hot-key-x-test.cpp).
#include <widgets/UIHotKeyEditor.h>

#include <globals/UIHotKeyCombination.h>
#include <hostinput/UIHostKeys.h>
#include <hostinput/virtual-keys.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>

#include <X11/keysym.h>

#include "qstring-print.h"
#include "../../globals/support/event-wait.h"

#include <gtest/gtest.h>

namespace {

// Letters give the upper-case code whichever case their keysym has: both rows here, XK_a and XK_Z,
// give the capital. ISO_Left_Tab, which X reports for Shift+Tab, gives the plain Tab code. A
// keysym without a code, 0 included, gives 0 rather than a neighbouring key.
TEST(HostKeysTest, KeysymsGiveSidedCodes)
{
    const std::pair<uint32_t, int> cases[] = {
        {XK_Control_L, VK_LCONTROL}, {XK_Control_R, VK_RCONTROL}, {XK_Shift_L, VK_LSHIFT},
        {XK_Shift_R, VK_RSHIFT},     {XK_Alt_L, VK_LMENU},        {XK_Alt_R, VK_RMENU},
        {XK_ISO_Level3_Shift, VK_RMENU}, {XK_Super_L, VK_LWIN},   {XK_Super_R, VK_RWIN},
        {XK_Menu, VK_APPS},          {XK_Caps_Lock, VK_CAPITAL},  {XK_Num_Lock, VK_NUMLOCK},
        {XK_Pause, VK_PAUSE},        {XK_F1, VK_F1},              {XK_F12, 0x7B},
        {XK_F24, VK_F24},            {XK_a, 'A'},                 {XK_Z, 'Z'},
        {XK_7, '7'},                 {XK_KP_7, 0x67},             {XK_Tab, VK_TAB},
        {XK_ISO_Left_Tab, VK_TAB},   {XK_Return, VK_RETURN},      {XK_Up, VK_UP},
        {XK_Delete, VK_DELETE},      {XK_space, VK_SPACE},        {0x1234567, 0},
        {0, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(UIHostKeys::toVKey(c.first), c.second) << std::hex << c.first;
}

// Only the generic codes are refined. With a left or unknown keysym they become the left key, so
// VK_MENU with keysym 0 gives VK_LMENU. A code that already has a side keeps it even against its
// keysym, as VK_RCONTROL with XK_Control_L does.
TEST(HostKeysTest, GenericModifiersTakeTheSideOfTheirKeysym)
{
    struct Case
    {
        int iCode;
        uint32_t uKeysym;
        int iExpected;
    };
    const Case cases[] = {
        {VK_CONTROL, XK_Control_L, VK_LCONTROL}, {VK_CONTROL, XK_Control_R, VK_RCONTROL},
        {VK_SHIFT, XK_Shift_R, VK_RSHIFT},       {VK_SHIFT, XK_Shift_L, VK_LSHIFT},
        {VK_MENU, XK_ISO_Level3_Shift, VK_RMENU}, {VK_MENU, XK_Alt_L, VK_LMENU},
        {VK_MENU, 0, VK_LMENU},                  {'A', XK_Control_R, 'A'},
        {VK_RCONTROL, XK_Control_L, VK_RCONTROL},
    };
    for (const Case &c : cases)
        EXPECT_EQ(UIHotKeyCombination::distinguishModifierVKey(c.iCode, c.uKeysym), c.iExpected)
            << c.iCode << " " << std::hex << c.uKeysym;
}

TEST(HostKeysTest, NamesAndReadableTexts)
{
    // The left Ctrl is named without its side, the right one with it. A code without a name falls
    // back to its decimal number in a placeholder, so 'A' gives "<key_65>".
    const std::pair<int, QString> names[] = {
        {VK_RCONTROL, "Right Ctrl"}, {VK_LCONTROL, "Ctrl"},   {VK_RMENU, "Right Alt"},
        {VK_CAPITAL, "Caps Lock"},   {0x7B, "F12"},           {VK_F24, "F24"},
        {VK_LWIN, "Left Super"},     {VK_PRINT, "Print"},     {7, "<key_7>"},
        {'A', "<key_65>"},
    };
    for (const auto &name : names)
        EXPECT_EQ(UIHotKeyCombination::keyName(name.first), name.second) << name.first;
    /* Every key a combination may hold has a name of its own. */
    for (int iCode = 0; iCode < 256; ++iCode)
    {
        // Codes that may not be part of a combination are skipped, since those may show the
        // placeholder. A code newly allowed without a name fails here.
        if (UIHotKeyCombination::isValidKey(iCode))
        {
            EXPECT_FALSE(UIHotKeyCombination::keyName(iCode).startsWith("<key_")) << iCode;
        }
    }

    EXPECT_EQ(UIHotKeyCombination::toReadableString("0"), "None");
    EXPECT_EQ(UIHotKeyCombination::toReadableString(""), "None");
    // The text keeps the order of the codes it is given; nothing is sorted here, while the
    // editor's combo() lists its codes in ascending order.
    EXPECT_EQ(UIHotKeyCombination::toReadableString("165,163"), "Right Alt + Right Ctrl");
    // Entries that are not numbers, and zeros, are dropped without spoiling the rest of the list.
    EXPECT_EQ(UIHotKeyCombination::toReadableString("163,x,0"), "Right Ctrl");
}

class HotKeyEditorTest : public ::testing::Test
{
protected:
    // True means the editor took the key, not that the key joined the combination: a fourth key is
    // taken too, yet not recorded.
    void press(int iCode) { EXPECT_TRUE(m_editor.processKeyEvent(iCode, true)) << iCode; }
    void release(int iCode) { EXPECT_TRUE(m_editor.processKeyEvent(iCode, false)) << iCode; }
    /** Longer than the 200 ms in which releases count as one. */
    static void settle() { quilguitest::runEventsFor(300); }

    // Driven directly and never shown, so no focus or window is needed. Each test gets a new
    // fixture and so starts from an empty combination.
    UIHotKeyEditor m_editor;
};

TEST_F(HotKeyEditorTest, KeysReleasedTogetherAreTheCombination)
{
    press(VK_RCONTROL);
    press(VK_RMENU);
    // Both releases come without a pause, well within the 200 ms, so Alt is not dropped although
    // it goes up first.
    release(VK_RMENU);
    release(VK_RCONTROL);
    EXPECT_EQ(m_editor.combo(), "163,165");
    EXPECT_EQ(m_editor.text(), "Right Ctrl + Right Alt");
    // The combination is read before and after the delay has run out, as the delayed handling of
    // releases must not change a finished combination.
    settle();
    EXPECT_EQ(m_editor.combo(), "163,165");

    /* The next press starts a new combination. */
    press(0x7B);
    release(0x7B);
    EXPECT_EQ(m_editor.combo(), "123");
    EXPECT_EQ(m_editor.text(), "F12");
}

TEST_F(HotKeyEditorTest, AKeyReleasedEarlyLeavesTheCombination)
{
    press(VK_RCONTROL);
    press(VK_RMENU);
    release(VK_RMENU);
    // Ctrl is still held when the delay ends, so Alt alone is taken out. Without this wait the
    // result would be both keys, as in the test above.
    settle();
    EXPECT_EQ(m_editor.text(), "Right Ctrl");
    release(VK_RCONTROL);
    EXPECT_EQ(m_editor.combo(), "163");
}

TEST_F(HotKeyEditorTest, AFourthKeyIsNotTaken)
{
    auto pressThreeAndF1 = [this] {
        press(VK_LCONTROL);
        press(VK_LMENU);
        press(VK_LSHIFT);
        press(VK_F1);
        // The codes come out ascending, not in the order pressed (162, 164, 160). F1 is 112 and
        // would stand first had it been recorded.
        EXPECT_EQ(m_editor.combo(), "160,162,164");
        release(VK_F1);
    };

    /* Released on its own, the fourth key settles without changing the display. */
    pressThreeAndF1();
    // By the end of this wait F1's release has been dealt with alone, so the three releases that
    // follow count as a group of their own.
    settle();
    EXPECT_EQ(m_editor.combo(), "160,162,164");
    release(VK_LSHIFT);
    release(VK_LMENU);
    release(VK_LCONTROL);
    EXPECT_EQ(m_editor.combo(), "160,162,164");

    /* Released with the three, it makes them settle as released early: nothing is left. */
    pressThreeAndF1();
    // The only difference from the first round is the missing wait: F1's release inside the lambda
    // and these three fall into one 200 ms span.
    release(VK_LSHIFT);
    release(VK_LMENU);
    release(VK_LCONTROL);
    settle();
    EXPECT_EQ(m_editor.combo(), "0");
    EXPECT_EQ(m_editor.text(), "None");
}

TEST_F(HotKeyEditorTest, OnlyKeysACombinationMayHoldAreTaken)
{
    for (int iCode : {int('A'), int('7'), int(VK_TAB), int(VK_RETURN), int(VK_LEFT), int(VK_UP), int(VK_RIGHT),
                      int(VK_DOWN), int(VK_SPACE), int(VK_ESCAPE)})
    {
        // Refusing the release as well as the press matters, since a caller passes on whatever is
        // refused and would otherwise see half a keystroke.
        EXPECT_FALSE(m_editor.processKeyEvent(iCode, true)) << iCode;
        EXPECT_FALSE(m_editor.processKeyEvent(iCode, false)) << iCode;
    }
    EXPECT_EQ(m_editor.combo(), "0");

    /* Tab, which the editor leaves alone, moves the focus on. */
    QWidget window;
    // Adding the widgets to the layout makes the window their parent, so it deletes both. The
    // editor goes in first, which puts the line edit after it in the focus chain.
    auto *pLayout = new QVBoxLayout(&window);
    auto *pEditor = new UIHotKeyEditor;
    auto *pNext = new QLineEdit;
    pLayout->addWidget(pEditor);
    pLayout->addWidget(pNext);
    window.show();
    // A widget has the focus only while its window is active, so the checks below mean nothing
    // until activation has happened.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    pEditor->setFocus();
    ASSERT_TRUE(pEditor->hasFocus());
    // The focused editor is coloured like a selection; once Tab has taken the focus away it must
    // return to the ordinary text and base colours.
    EXPECT_EQ(pEditor->palette().color(QPalette::Active, QPalette::WindowText),
              pEditor->palette().color(QPalette::Active, QPalette::HighlightedText));
    QTest::keyClick(pEditor, Qt::Key_Tab);
    EXPECT_TRUE(pNext->hasFocus());
    EXPECT_EQ(pEditor->palette().color(QPalette::Active, QPalette::WindowText),
              pEditor->palette().color(QPalette::Active, QPalette::Text));
    EXPECT_EQ(pEditor->palette().color(QPalette::Active, QPalette::Window),
              pEditor->palette().color(QPalette::Active, QPalette::Base));
}

TEST_F(HotKeyEditorTest, KeyEventsCountByKeysymAndRepeatsAreIgnored)
{
    auto send = [this](QEvent::Type enmType, uint32_t uKeysym, int iQtKey, bool fRepeat = false) {
        // The keysym goes in as the native virtual key, where Qt's X11 platform plugin puts it.
        // The Qt key alone could not tell left Ctrl from right, as both are Key_Control.
        QKeyEvent event(enmType, iQtKey, Qt::NoModifier, 0, uKeysym, 0, QString(), fRepeat);
        QApplication::sendEvent(&m_editor, &event);
        return event.isAccepted();
    };
    /* Right Ctrl held, then right Alt with it: the keys are told apart by their keysyms. */
    EXPECT_TRUE(send(QEvent::KeyPress, XK_Control_R, Qt::Key_Control));
    /* A repeated release is no release: Ctrl stays part of the combination. */
    send(QEvent::KeyRelease, XK_Control_R, Qt::Key_Control, true);
    send(QEvent::KeyPress, XK_ISO_Level3_Shift, Qt::Key_AltGr);
    // An auto-repeated press must not count as a new key or start a new combination.
    send(QEvent::KeyPress, XK_ISO_Level3_Shift, Qt::Key_AltGr, true);
    send(QEvent::KeyRelease, XK_ISO_Level3_Shift, Qt::Key_AltGr);
    send(QEvent::KeyRelease, XK_Control_R, Qt::Key_Control);
    settle();
    EXPECT_EQ(m_editor.combo(), "163,165");

    /* A key without a code of its own is left to Qt. */
    send(QEvent::KeyPress, 0, Qt::Key_Control);
    // Had this press been taken, it would have started a new combination and replaced the finished
    // one.
    EXPECT_EQ(m_editor.combo(), "163,165");
}

TEST_F(HotKeyEditorTest, SetComboShowsTheCodesUncheckedAndClearEmpties)
{
    // Zero and empty entries vanish, and the generic codes 17 and 18 are shown without a side.
    // Code 65 below is refused when typed but accepted here.
    m_editor.setCombo("17,0,,18");
    EXPECT_EQ(m_editor.text(), "Ctrl + Alt");
    EXPECT_EQ(m_editor.combo(), "17,18");
    m_editor.setCombo("65");
    EXPECT_EQ(m_editor.text(), "<key_65>");
    m_editor.sltClear();
    EXPECT_EQ(m_editor.text(), "None");
    EXPECT_EQ(m_editor.combo(), "0");
}

} // namespace
