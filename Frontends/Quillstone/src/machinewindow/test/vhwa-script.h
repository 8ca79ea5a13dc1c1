// The 2D command script of the fake guest ("VhwaCommands") for the program tests: the bytes of a
// small YUY2 video, then the records a guest video driver submits to show it as an overlay keyed
// on the test card's blue bar, written to a file that the machine's extra data names; and the
// check of the root window's picture that the overlay shows there.
#pragma once

#include "vhwa-commands.h"
#include "yuv-colours.h"

#include <overlay/QuilGLCaps.h>

#include "program-test-support.h"
#include "quilsvc-home.h"

#include <QImage>
#include <QPoint>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vhwascript {

/* The card's bars are 100 pixels wide from the left, blue the seventh. */
constexpr uint32_t kKey = 0x0000ff;
constexpr int kY = 0x90, kU = 0x50, kV = 0xb0;
constexpr uint32_t kcbVram = 16u << 20;
constexpr uint32_t kOffCommands = 2u << 20, kOffVideo = 3u << 20;
constexpr uint32_t kcxVideo = 32, kcyVideo = 32;
/* The overlay from (580, 4) to (679, 43): over the red bar's end and the blue bar. */
constexpr int32_t kaDst[4] = {580, 4, 680, 44};

inline void putEntry(std::vector<uint8_t> &file, uint32_t uKind, uint32_t off, const uint8_t *pb, uint32_t cb)
{
    for (uint32_t u : {uKind, off, cb})
        file.insert(file.end(), reinterpret_cast<uint8_t *>(&u), reinterpret_cast<uint8_t *>(&u) + 4);
    file.insert(file.end(), pb, pb + cb);
}

/** The guest's script: the video's bytes, then Enable, the primary (handle 1), the keyed YUY2
 *  overlay (handle 2), its lock and unlock, and the update that shows it. */
inline std::string writeCommandFile(const std::string &path)
{
    GuardedVram vram(kcbVram);
    VhwaCommandWriter writer(vram, kOffCommands);
    std::vector<uint8_t *> records;
    records.push_back(writer.simple(QuilVHWACmd_Enable));
    VhwaSurfaceDesc primary = VhwaSurfaceDesc::primary32(800, 600);
    primary.handle = 1;
    primary.offset = 0;
    records.push_back(writer.create(primary));
    VhwaSurfaceDesc video = VhwaSurfaceDesc::overlay(QUIL_FOURCC_YUY2, kcxVideo, kcyVideo);
    video.flags |= QUIL_VHWA_SD_CKDESTOVERLAY;
    video.dstOverlayKeyLow = video.dstOverlayKeyHigh = kKey;
    video.offset = kOffVideo;
    video.handle = 2;
    records.push_back(writer.create(video));
    records.push_back(writer.lock(2, kOffVideo));
    records.push_back(writer.unlock(2));
    int32_t const aSrc[4] = {0, 0, int32_t(kcxVideo), int32_t(kcyVideo)};
    uint8_t *pb = writer.overlayUpdate(1, 2, QUIL_VHWA_OVER_SHOW | QUIL_VHWA_OVER_KEYDESTOVERRIDE, kaDst, aSrc);
    VhwaCommandWriter::body(pb, 136).setU32(88, kKey);
    VhwaCommandWriter::body(pb, 136).setU32(92, kKey);
    records.push_back(pb);

    std::vector<uint8_t> file;
    std::vector<uint8_t> pixels(kcxVideo * kcyVideo * 2);
    for (size_t i = 0; i < pixels.size(); i += 4)
        pixels[i] = kY, pixels[i + 1] = kU, pixels[i + 2] = kY, pixels[i + 3] = kV;
    putEntry(file, 1, kOffVideo, pixels.data(), uint32_t(pixels.size()));
    for (size_t i = 0; i < records.size(); ++i)
    {
        uint8_t *pbEnd = i + 1 < records.size() ? records[i + 1] : vram.data() + writer.offset();
        putEntry(file, 2, uint32_t(records[i] - vram.data()), records[i], uint32_t(pbEnd - records[i]));
    }
    FILE *pFile = std::fopen(path.c_str(), "wb");
    if (!pFile)
        return std::string();
    std::fwrite(file.data(), 1, file.size(), pFile);
    std::fclose(pFile);
    return path;
}

/** Where the guest's screen starts on the root window: the left end of the card's white bar
 *  in the first row that shows all eight bars. */
inline bool findCard(const QImage &image, QPoint *pOrigin)
{
    static const QRgb s_aBars[] = {0xffffff, 0xffff00, 0x00ffff, 0x00ff00, 0xff00ff, 0xff0000, 0x0000ff, 0x000000};
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x + 800 <= image.width(); ++x)
        {
            if ((image.pixel(x, y) & 0xffffff) != s_aBars[0] || (x > 0 && (image.pixel(x - 1, y) & 0xffffff) == s_aBars[0]))
                continue;
            bool fAll = true;
            for (int i = 0; i < 8 && fAll; ++i)
                fAll = (image.pixel(x + i * 100 + 50, y) & 0xffffff) == s_aBars[i];
            if (fAll)
            {
                *pOrigin = QPoint(x, y);
                return true;
            }
        }
    return false;
}

struct Point
{
    int x, y;
    uint32_t uExpected;
};

/** Polls the root window until the card and the overlay show (60 s); the last grab is kept. */
inline bool waitForOverlay(xcb_connection_t *pConn, QImage *pGrab, std::string *pstrWhy)
{
    uint32_t const uVideo = expectedRgb(kY, kU, kV);
    /* Card coordinates; the top row of the card is found in the grab. */
    std::vector<Point> const points = {
        {640, 20, uVideo}, {670, 40, uVideo},   /* the overlay over the blue bar (the key) */
        {590, 20, 0xff0000},                    /* the overlay over the red bar: the card's red */
        {640, 60, kKey},  {550, 20, 0xff0000},  /* outside the overlay */
    };
    auto const deadline = std::chrono::steady_clock::now() + kTestWaitGuard;
    do
    {
        *pGrab = programtest::grabWindow(pConn, x11test::root(pConn));
        QPoint origin;
        /* The overlay starts below the card's top rows, where the bars are found. */
        if (findCard(*pGrab, &origin))
        {
            bool fAll = true;
            pstrWhy->clear();
            for (const Point &p : points)
            {
                QPoint const at = origin + QPoint(p.x, p.y);
                uint32_t const uActual = pGrab->valid(at) ? pGrab->pixel(at) & 0xffffff : 0xffffffff;
                if (!near(uActual, p.uExpected))
                {
                    fAll = false;
                    char sz[96];
                    std::snprintf(sz, sizeof(sz), " (%d,%d)+(%d,%d) %06x for %06x", p.x, p.y, origin.x(), origin.y(),
                                  uActual, p.uExpected);
                    *pstrWhy += sz;
                }
            }
            if (fAll)
                return true;
        }
        else
            *pstrWhy = "no test card";
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

/** The machine's release log lines about the display and the 2D overlay, for a failure's message. */
inline std::string logLines(const QuilSvcHome &svc)
{
    std::string strLines;
    std::error_code ec;
    for (const auto &entry : std::filesystem::directory_iterator(svc.home() / "vms/Alpha/Logs", ec))
    {
        std::ifstream in(entry.path());
        for (std::string strLine; std::getline(in, strLine);)
            if (strLine.find("2D") != std::string::npos || strLine.find("overlay") != std::string::npos
                || strLine.find("Display") != std::string::npos || strLine.find("VHWA") != std::string::npos || strLine.find("FakeGuest") != std::string::npos)
                strLines += "\n" + strLine;
    }
    return strLines;
}

} // namespace vhwascript
