// A front end's framebuffer for the display's tests: in process, with pixels of its own and a
// log of the calls it received. A test chooses whether a resize finishes at once or later (the
// test then finishes it from another thread through ResizeCompleted), whether it shows guest
// memory directly, and how it answers 2D commands.
#pragma once

#include "hardware-doubles.h"

#include <QuilAPI.h>
#include <QuilAPINotImpl.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class TestFramebuffer final : public SimpleDouble<quilapifake::IFramebufferNotImpl, IFramebuffer>
{
public:
    // Choices
    bool fDeferResize = false;
    BOOL fUsesGuestVRAM = FALSE;
    HRESULT hrcVHWA = E_NOTIMPL;
    /** When set, answers 2D commands in place of hrcVHWA (as an overlay would). */
    std::function<HRESULT(BYTE *)> onVHWA;
    /** Updates logged one by one (false: only counted, for measurements). */
    bool fLogUpdates = true;
    std::atomic<uint64_t> cUpdates{0};

    HRESULT get_Address(BYTE **aAddress) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        *aAddress = m_pixels.empty() ? nullptr : m_pixels.data();
        return S_OK;
    }
    HRESULT get_Width(ULONG *aWidth) override { return answer(aWidth, [this] { return m_cx; }); }
    HRESULT get_Height(ULONG *aHeight) override { return answer(aHeight, [this] { return m_cy; }); }
    HRESULT get_BitsPerPixel(ULONG *aBits) override { return answer(aBits, [this] { return m_cx ? 32u : 0u; }); }
    HRESULT get_BytesPerLine(ULONG *aLine) override { return answer(aLine, [this] { return m_cx * 4; }); }
    HRESULT get_UsesGuestVRAM(BOOL *aUses) override
    {
        *aUses = fUsesGuestVRAM;
        return S_OK;
    }
    HRESULT get_HeightReduction(ULONG *aReduction) override
    {
        *aReduction = 0;
        return S_OK;
    }
    HRESULT Lock() override
    {
        m_lock.lock();
        return S_OK;
    }
    HRESULT Unlock() override
    {
        m_lock.unlock();
        return S_OK;
    }
    HRESULT NotifyUpdate(ULONG aX, ULONG aY, ULONG aWidth, ULONG aHeight) override
    {
        // Called between Lock and Unlock: the lock is held already.
        cUpdates++;
        if (fLogUpdates)
            m_log.push_back(format("update %u,%u %ux%u", aX, aY, aWidth, aHeight));
        return S_OK;
    }
    HRESULT RequestResize(ULONG aScreenId, ULONG aPixelFormat, BYTE *, ULONG aBitsPerPixel, ULONG aBytesPerLine,
                          ULONG aWidth, ULONG aHeight, BOOL *aFinished) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_log.push_back(format("resize %u format %#x bpp %u line %u %ux%u", aScreenId, aPixelFormat, aBitsPerPixel,
                               aBytesPerLine, aWidth, aHeight));
        m_uScreen = aScreenId;
        m_cxPending = aWidth, m_cyPending = aHeight;
        if (fDeferResize)
        {
            *aFinished = FALSE;
            return S_OK;
        }
        applyLocked();
        *aFinished = TRUE;
        return S_OK;
    }
    HRESULT SetVisibleRegion(BYTE *aRectangles, ULONG aCount) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::string line = "region";
        const auto *pai32 = reinterpret_cast<const int32_t *>(aRectangles);
        for (ULONG i = 0; i < aCount; i++)
            line += format(" %d,%d,%d,%d", pai32[i * 4], pai32[i * 4 + 1], pai32[i * 4 + 2], pai32[i * 4 + 3]);
        m_log.push_back(line);
        return S_OK;
    }
    HRESULT ProcessVHWACommand(BYTE *aCommand) override
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_log.push_back("vhwa");
        }
        return onVHWA ? onVHWA(aCommand) : hrcVHWA;
    }

    /** Finishes a deferred resize from a thread of its own, as a front end would. */
    HRESULT finishResizeFromOtherThread(IDisplay *pDisplay)
    {
        HRESULT hrc = E_FAIL;
        std::thread([&] {
            {
                std::lock_guard<std::mutex> guard(m_lock);
                applyLocked();
            }
            hrc = pDisplay->ResizeCompleted(m_uScreen);
        }).join();
        return hrc;
    }

    /** The calls logged since the last take. */
    std::vector<std::string> take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::exchange(m_log, {});
    }
    /** One pixel's four bytes as the display wrote them. */
    uint32_t pixel(uint32_t x, uint32_t y)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        uint32_t u32 = 0;
        std::memcpy(&u32, &m_pixels[(size_t(y) * m_cx + x) * 4], 4);
        return u32;
    }

private:
    template <class... Args>
    static std::string format(const char *pszFormat, Args... args)
    {
        char sz[512];
        std::snprintf(sz, sizeof(sz), pszFormat, args...);
        return sz;
    }
    template <class Fn>
    HRESULT answer(ULONG *pOut, Fn fnValue)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        *pOut = fnValue();
        return S_OK;
    }
    void applyLocked()
    {
        m_cx = m_cxPending, m_cy = m_cyPending;
        m_pixels.assign(size_t(m_cx) * m_cy * 4, 0);
    }

    std::mutex m_lock;
    std::vector<std::string> m_log;
    std::vector<uint8_t> m_pixels;
    ULONG m_uScreen = 0;
    ULONG m_cx = 0, m_cy = 0, m_cxPending = 0, m_cyPending = 0;
};
