// The VM window tests' world on the fake API: a console whose display records what the view
// asks of it and answers screenshots with a fixed picture, a machine with extra data, the root
// in the global object, a presenter that records message boxes instead of showing them, and a
// view that handles resizes as the mode views do.
#pragma once

#include <vmwindow/UIFrameBufferEvents.h>
#include <vmwindow/UIFrameBufferQImage.h>
#include <vmwindow/UIMachineView.h>

#include <globals/QuilGlobal.h>
#include <messages/QuilProblemReporter.h>
#include <widgets/QIMessageBox.h>

#include "fake-api.h"

#include <QCoreApplication>
#include <QThread>
#include <QImage>
#include <QRegion>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vmwindowtest {

/** A display that notes its calls; screenshots are a left-to-right ramp of colours. */
class TestDisplay : public com::ComObjectRoot, public quilapifake::IDisplayNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    // The table is static, so the returned span stays valid after the call.
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<TestDisplay, IDisplay>()};
        return s_aMap;
    }
    // Gives back the reference taken in SetFramebuffer if a frame buffer is still attached when
    // the display goes.
    void FinalRelease() noexcept
    {
        if (pFramebuffer)
            pFramebuffer->Release();
    }

    // One slot serves all screens; the screen id goes into the journal only, so a second screen's
    // frame buffer replaces the first one's.
    IFramebuffer *pFramebuffer = nullptr; ///< the one set, with the display's reference
    std::vector<std::string> journal;

    HRESULT SetFramebuffer(ULONG aScreenId, IFramebuffer *aFramebuffer) override
    {
        // The new reference is taken before the old one is dropped: setting the same frame buffer
        // again could otherwise destroy it in between.
        if (aFramebuffer)
            aFramebuffer->AddRef();
        if (pFramebuffer)
            pFramebuffer->Release();
        pFramebuffer = aFramebuffer;
        // Attaching to screen 0 reads "SetFramebuffer 0", detaching "SetFramebuffer null 0".
        journal.push_back((aFramebuffer ? "SetFramebuffer " : "SetFramebuffer null ") + std::to_string(aScreenId));
        return S_OK;
    }
    HRESULT TakeScreenShot(ULONG, BYTE *aAddress, ULONG aWidth, ULONG aHeight) override
    {
        QImage const shot = screenshot(int(aWidth), int(aHeight));
        // RGB32 rows have no padding, so the caller's buffer must hold width * height * 4 bytes:
        // 1,228,800 for 640 x 480.
        std::memcpy(aAddress, shot.constBits(), size_t(shot.sizeInBytes()));
        journal.push_back("TakeScreenShot");
        return S_OK;
    }
    HRESULT InvalidateAndUpdate() override
    {
        journal.push_back("InvalidateAndUpdate");
        return S_OK;
    }
    HRESULT ResizeCompleted(ULONG aScreenId) override
    {
        journal.push_back("ResizeCompleted " + std::to_string(aScreenId));
        return S_OK;
    }

    static QImage screenshot(int cx, int cy)
    {
        QImage image(cx, cy, QImage::Format_RGB32);
        // Red rises to the right and blue falls downwards, so a shifted or flipped copy differs:
        // at 640 x 480 the top left is (0, 128, 255), the bottom right (255, 128, 0). qMax keeps a
        // picture one pixel wide or high from dividing by zero.
        for (int y = 0; y < cy; ++y)
            for (int x = 0; x < cx; ++x)
                image.setPixel(x, y, qRgb(x * 255 / qMax(cx - 1, 1), 128, 255 - y * 255 / qMax(cy - 1, 1)));
        return image;
    }
};

/** A console with a machine, the display above and an event source; power and pause calls are
    noted in the journal, power-up hands out a completed progress. */
class TestConsole : public com::ComObjectRoot, public quilapifake::IConsoleNotImpl
{
public:
    QUIL_COM_UNKNOWN;
    static std::span<const com::InterfaceEntry> interfaceMap() noexcept
    {
        static constexpr com::InterfaceEntry s_aMap[] = {com::interfaceEntry<TestConsole, IConsole>()};
        return s_aMap;
    }
    // The console owns one reference to each of its three parts. The fixture hands over those it
    // got from make(), without an AddRef of its own.
    void FinalRelease() noexcept
    {
        if (pMachine)
            pMachine->Release();
        if (pDisplay)
            pDisplay->Release();
        if (pEventSource)
            pEventSource->Release();
    }

    fakeapi::Object<fakeapi::Machine> *pMachine = nullptr;
    fakeapi::Object<TestDisplay> *pDisplay = nullptr;
    fakeapi::Object<fakeapi::EventSource> *pEventSource = nullptr;
    std::vector<std::string> journal;
    // Goes into the progress, not into the return value: with E_FAIL the power-up call still
    // succeeds and the failure shows only in the progress's result code.
    LONG lPowerUpResult = 0;
    std::function<void()> onPowerUp; ///< e.g. the state reports of a starting machine

    HRESULT get_EventSource(IEventSource **aSource) override
    {
        // The caller gets a reference of its own and has to release it; the other getters do the
        // same.
        pEventSource->AddRef();
        *aSource = pEventSource;
        return S_OK;
    }
    HRESULT PowerUp(IProgress **aProgress) override { return powerUp("PowerUp", aProgress); }
    HRESULT PowerUpPaused(IProgress **aProgress) override { return powerUp("PowerUpPaused", aProgress); }
    HRESULT Pause() override
    {
        journal.push_back("Pause");
        return S_OK;
    }
    HRESULT Resume() override
    {
        journal.push_back("Resume");
        return S_OK;
    }

private:
    HRESULT powerUp(const char *pszCall, IProgress **aProgress)
    {
        journal.push_back(pszCall);
        // Runs inside the power-up call, so its state reports come before the caller has the
        // progress.
        if (onPowerUp)
            onPowerUp();
        // The reference from make() passes to the caller, hence no AddRef.
        auto *pProgress = fakeapi::make<fakeapi::Progress>();
        pProgress->fCompleted = TRUE;
        pProgress->ulPercent = 100;
        pProgress->lResultCode = lPowerUpResult;
        *aProgress = pProgress;
        return S_OK;
    }
public:

    HRESULT get_Machine(IMachine **aMachine) override
    {
        pMachine->AddRef();
        *aMachine = pMachine;
        return S_OK;
    }
    HRESULT get_Display(IDisplay **aDisplay) override
    {
        pDisplay->AddRef();
        *aDisplay = pDisplay;
        return S_OK;
    }
};

/** Records every box and answers it with its first button. */
class BoxRecorder : public QuilProblemReporter::Presenter
{
public:
    // The list is borrowed and must outlive the recorder; ViewTest passes its own member and
    // removes the presenter in TearDown.
    explicit BoxRecorder(std::vector<QString> *pTexts) : m_pTexts(pTexts) {}
    int run(QIMessageBox *pBox, QuilProblemReporter::Type) override
    {
        m_pTexts->push_back(pBox->messageText());
        // Only the low byte of the first button's word is the answer. The box is never run, so no
        // test waits for a click.
        return pBox->buttonWord(0) & 0xFF;
    }

private:
    std::vector<QString> *m_pTexts;
};

/** Collects the events a frame buffer posts to its view. */
class PostedEvents : public QObject
{
public:
    // The target does not own the filter, and Qt drops it when this object is destroyed.
    explicit PostedEvents(QObject *pTarget) { pTarget->installEventFilter(this); }
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        int const iType = int(pEvent->type());
        if (iType == UIEventType_Resize)
        {
            auto *p = static_cast<UIResizeEvent *>(pEvent);
            resizes.push_back({p->pixelFormat(), p->bitsPerPixel(), p->bytesPerLine(), p->width(), p->height()});
        }
        else if (iType == UIEventType_SetRegion)
            regions.push_back(static_cast<UISetRegionEvent *>(pEvent)->region());
        else if (iType == UIEventType_Repaint)
        {
            auto *p = static_cast<UIRepaintEvent *>(pEvent);
            repaints.push_back(QRect(int(p->x()), int(p->y()), int(p->width()), int(p->height())));
        }
        // The events are only noted; false passes them on, so the target still handles them.
        return false;
    }
    // Each entry holds pixel format, bits per pixel, bytes per line, width and height, in this
    // order.
    std::vector<std::vector<ULONG>> resizes;
    std::vector<QRegion> regions;
    std::vector<QRect> repaints;
};

/** Counts the calls of its slot and notes the thread of the last one. */
class ArrivalCounter : public QObject
{
    Q_OBJECT

public slots:
    void arrived()
    {
        ++cArrivals;
        // With a direct connection this is the emitting thread, with a queued one the thread the
        // counter lives in, which tells the two apart.
        pThread = QThread::currentThread();
    }

public:
    int cArrivals = 0;
    QThread *pThread = nullptr;
};

/** A view as the mode views build it, which takes a resize as they do. */
class TestView : public UIMachineView
{
public:
    // The steps run here rather than in the base constructor, where a virtual call would not yet
    // reach this class's overrides.
    TestView(const CConsole &console, ULONG uScreenId) : UIMachineView(nullptr, console, uScreenId)
    {
        loadViewSettings();
        prepareViewport();
        prepareFrameBuffer();
        prepareCommon();
        prepareFilters();
        resize(800, 600);
    }
    // Done here, while the base part of the view is still whole.
    ~TestView() override { cleanupFrameBuffer(); }

    // The cast is unchecked and holds only as long as prepareFrameBuffer() creates this kind of
    // frame buffer.
    UIFrameBufferQImage *imageFrameBuffer() const { return static_cast<UIFrameBufferQImage *>(frameBuffer()); }
    using UIMachineView::setMaxGuestSize;
    int cResizes = 0;

protected:
    bool event(QEvent *pEvent) override
    {
        if (int(pEvent->type()) != UIEventType_Resize)
            return UIMachineView::event(pEvent);
        // The order matters: the frame buffer takes the new size before the display hears that the
        // resize is complete, and the scroll bars and the repaint, which update() merely
        // schedules, follow the new size.
        ++cResizes;
        frameBuffer()->applyResize(static_cast<UIResizeEvent *>(pEvent));
        console().GetDisplay().ResizeCompleted(screenId());
        updateScrollBars();
        viewport()->update();
        return true;
    }
};

class ViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before the first fake object is made, so that TearDown can expect exactly the same
        // counts again.
        m_start = fakeapi::counts();
        m_pRoot = fakeapi::make<fakeapi::Quillstone>();
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(m_pRoot)));
        QuilProblemReporter::instance().setPresenter(std::make_unique<BoxRecorder>(&boxes));
        m_pConsole = fakeapi::make<TestConsole>();
        m_pConsole->pMachine = fakeapi::make<fakeapi::Machine>();
        m_pConsole->pDisplay = fakeapi::make<TestDisplay>();
        m_pConsole->pEventSource = fakeapi::make<fakeapi::EventSource>();
    }
    void TearDown() override
    {
        // Delivers what is still queued while console and root exist; a pending event could
        // otherwise hold a reference past the count below.
        QCoreApplication::processEvents();
        QuilProblemReporter::instance().setPresenter(nullptr);
        // The global object's wrapper must let go of the root before the counts are compared.
        QuilGlobal::instance().setQuillstone(CQuillstone());
        m_pConsole->Release();
        m_pRoot->Release();
        EXPECT_EQ(fakeapi::counts(), m_start) << "references kept or lost";
    }
    CConsole console() const { return CConsole(static_cast<IConsole *>(m_pConsole)); }
    // This and the accessors below return borrowed objects, valid from SetUp until TearDown and
    // without an added reference.
    TestDisplay &display() const { return *m_pConsole->pDisplay; }
    TestConsole &testConsole() const { return *m_pConsole; }
    IConsole *consoleInterface() const { return m_pConsole; }
    fakeapi::Machine &machine() const { return *m_pConsole->pMachine; }
    // Writes the root's extra data; the machine's is reached through machine().extraData.
    void setGlobal(const char16_t *pszKey, const char16_t *pszValue) { m_pRoot->extraData[pszKey] = pszValue; }

    // Message texts in the order the boxes came up, so back() is the latest.
    std::vector<QString> boxes;

private:
    fakeapi::Counts m_start{};
    fakeapi::Object<fakeapi::Quillstone> *m_pRoot = nullptr;
    fakeapi::Object<TestConsole> *m_pConsole = nullptr;
};

} // namespace vmwindowtest
