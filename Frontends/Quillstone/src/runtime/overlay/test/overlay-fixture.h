// What the tests of the overlay's command half share: a host that stands in for the window and
// the display (completions recorded), an in-memory saved-state stream, a view that runs the
// queue when it gets its event, and guarded video memory with a command writer.
#pragma once

#include "overlay-test.h"
#include "vhwa-commands.h"

#include <overlay/QuilVHWAOptions.h>
#include <overlay/QuilVHWAOverlay.h>
#include <overlay/QuilVHWASavedState.h>

#include <rt/err.h>

#include <QCoreApplication>
#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class FakeOverlayHost : public QuilVHWAOverlayHost
{
public:
    void completeCommand(uint8_t *pbCommand) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        completed.push_back(pbCommand);
    }
    void createGLWidgets() override { fWidget = true; }
    bool hasGLWidget() const override { return fWidget; }
    QuilGLContextIf *glContext() override { return &sharedContext(); }
    void makeCurrent() override { sharedContext().makeCurrent(); }
    void setGLWidgetVisible(bool f) override { fVisible = f; }
    QRect glWidgetGeometry() const override { return geometry; }
    void setGLWidgetGeometry(const QRect &rect) override { geometry = rect; }
    void swapBuffers() override { cSwaps++; }
    void repaintViewport(const QRect &rect) override { repaints.push_back(rect); }
    QSize viewportSize() const override { return QSize(64, 64); }
    void remindAboutWrongColorDepth(unsigned long uReal, unsigned long uWanted) override
    {
        reminders.emplace_back(uReal, uWanted);
    }

    void reset()
    {
        std::lock_guard<std::mutex> guard(mutex);
        completed.clear();
        fWidget = fVisible = false;
        geometry = QRect();
        cSwaps = 0;
        repaints.clear();
        reminders.clear();
    }
    size_t completedCount()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return completed.size();
    }
    bool wasCompleted(const uint8_t *pb)
    {
        std::lock_guard<std::mutex> guard(mutex);
        for (const uint8_t *p : completed)
            if (p == pb)
                return true;
        return false;
    }

    std::mutex mutex;
    std::vector<uint8_t *> completed;
    bool fWidget = false;
    bool fVisible = false;
    QRect geometry;
    int cSwaps = 0;
    std::vector<QRect> repaints;
    std::vector<std::pair<unsigned long, unsigned long>> reminders;
};

/** A typed value stream: what was put is got back in order; reading past the end fails as the
 *  monitor's stream does when a unit holds no more data. */
class MemorySavedState : public QuilVHWASavedStateIf
{
public:
    enum Type : char { U32 = 'u', S32 = 's', U64 = 'q', Bool = 'b' };
    struct Value
    {
        Type type;
        uint64_t value;
        bool operator==(const Value &o) const = default;
    };

    int putU32(void *, uint32_t u) override { return put(U32, u); }
    int putS32(void *, int32_t i) override { return put(S32, uint32_t(i)); }
    int putU64(void *, uint64_t u) override { return put(U64, u); }
    int putBool(void *, bool f) override { return put(Bool, f); }
    int getU32(void *, uint32_t *pu) override { return get(U32, pu); }
    int getS32(void *, int32_t *pi) override { return get(S32, pi); }
    int getU64(void *, uint64_t *pu) override { return get(U64, pu); }
    int getBool(void *, bool *pf) override { return get(Bool, pf); }
    int registerExternal(void *pvVM, const char *pszName, uint32_t iInstance, uint32_t uVersion, size_t cbGuess,
                         PFNLOAD pfnLoad, void *pvUser) override
    {
        registered.push_back({pvVM, pszName, iInstance, uVersion, cbGuess, pfnLoad, pvUser});
        return rcRegister;
    }

    struct Registration
    {
        void *pvVM;
        std::string name;
        uint32_t instance, version;
        size_t cbGuess;
        PFNLOAD pfnLoad;
        void *pvUser;
    };
    std::vector<Value> values;
    size_t pos = 0;
    std::vector<Registration> registered;
    int rcRegister = VINF_SUCCESS;

private:
    int put(Type t, uint64_t v)
    {
        values.push_back({t, v});
        return VINF_SUCCESS;
    }
    template <class T> int get(Type t, T *p)
    {
        if (pos >= values.size())
            return VERR_SSM_LOADED_TOO_MUCH;
        if (values[pos].type != t)
            return VERR_SSM_UNEXPECTED_DATA;
        *p = T(values[pos++].value);
        return VINF_SUCCESS;
    }
};

/**
 * The view: counts its events and runs the queue for each. It gets nothing but the queue's
 * events (the tests deliver only those), and it does not look into them: the event was made on
 * a console thread and handed over under Qt's own locks, which ThreadSanitizer does not see.
 */
class ViewStub : public QObject
{
public:
    bool event(QEvent *) override
    {
        cEvents++;
        if (onProcess)
            onProcess();
        return true;
    }
    int cEvents = 0;
    std::function<void()> onProcess;
};

/** Polls a condition for up to 60 s (processing no events). */
inline bool waitFor(const std::function<bool()> &fn)
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fn())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class OverlayFixture : public testing::Test
{
public:
    static constexpr uint32_t kcbVram = 4 * 1024 * 1024;

    void SetUp() override
    {
        if (fGL)
            sharedContext();
        writer.rewind();
        host.reset();
        ssm = MemorySavedState();
        options.init([](const char *) { return QString(); });
        makeOverlay(&view);
    }
    void TearDown() override
    {
        deliver();
        pOverlay.reset();
    }

    void makeOverlay(QObject *pView)
    {
        pOverlay.reset();
        pOverlay = std::make_unique<QuilVHWAOverlay>(&host, pView, &ssm, 0, &options);
        view.onProcess = [this] { pOverlay->processQueuedCommands(); };
        QuilVHWAResizeInfo info;
        info.pixelFormat = QUIL_VHWA_PIXEL_FORMAT_RGB2;
        info.bitsPerPixel = 32;
        info.bytesPerLine = 64 * 4;
        info.width = 64;
        info.height = 64;
        pOverlay->onResizeEvent(info, 0, 0);
    }

    /** HostConstruct from the display's own memory (not handed over yet). */
    uint8_t *constructCommand()
    {
        hostConstruct.assign(QUIL_VHWA_HDR_SIZE + 24, 0);
        QuilVHWABody const b(hostConstruct.data(), hostConstruct.size());
        b.setU32(0, QuilVHWACmd_HostConstruct);
        uint8_t *pbVram = vram.data();
        std::memcpy(hostConstruct.data() + QUIL_VHWA_HDR_SIZE + 8, &pbVram, sizeof(pbVram));
        b.setU32(QUIL_VHWA_HDR_SIZE + 16, vram.size());
        return hostConstruct.data();
    }

    /** HostConstruct, run at once. */
    void construct()
    {
        ASSERT_EQ(run(constructCommand()), VINF_SUCCESS);
        host.reset();
    }

    /** A host command of the display (outside the VRAM) with a saved-state handle. */
    uint8_t *hostCommand(uint32_t uType)
    {
        hostCommands.emplace_back(QUIL_VHWA_HDR_SIZE + 8, 0);
        uint8_t *pb = hostCommands.back().data();
        QuilVHWABody(pb, 8).setU32(0, uType);
        void *pvSSM = &ssm;
        std::memcpy(pb + QUIL_VHWA_HDR_SIZE, &pvSSM, sizeof(pvSSM));
        return pb;
    }

    void deliver() { QCoreApplication::sendPostedEvents(&view, QUIL_VHWA_EVENT_PROCESS); }

    /** Hands a command to the overlay, lets the GUI side run it, and gives its result. */
    int run(uint8_t *pb)
    {
        pOverlay->onVHWACommand(pb);
        deliver();
        return vhwaResult(pb);
    }

    uint64_t createdHandle(uint8_t *pb) { return VhwaCommandWriter::body(pb, QUIL_VHWA_SURFDESC_SIZE).u64(104); }

    /** The usual start: construct, enable, a 32-bit primary of the screen's size. */
    uint64_t startWithPrimary()
    {
        construct();
        EXPECT_EQ(run(writer.simple(QuilVHWACmd_Enable)), VINF_SUCCESS);
        uint8_t *pb = writer.create(VhwaSurfaceDesc::primary32(64, 64));
        EXPECT_EQ(run(pb), VINF_SUCCESS);
        return createdHandle(pb);
    }

    /** Whether the tests draw (the queue's tests need no GL). */
    bool fGL = true;
    GuardedVram vram{kcbVram};
    VhwaCommandWriter writer{vram};
    FakeOverlayHost host;
    MemorySavedState ssm;
    QuilVHWAOptions options;
    ViewStub view;
    std::unique_ptr<QuilVHWAOverlay> pOverlay;
    std::vector<uint8_t> hostConstruct;
    std::vector<std::vector<uint8_t>> hostCommands;
};
