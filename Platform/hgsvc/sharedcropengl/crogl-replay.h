// The 3D service stand-in's replay of one client's command stream into Mesa's off-screen
// renderer: contexts and windows (RGBA images) of its own, and the answers the guest waits for
// queued as reply messages.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

class CroglReplay
{
public:
    /** Answers are appended to replies, one message each; the window and view calls seen are
     *  appended to ops, one line each ("WindowSize 3 300 200", "WindowDestroy 3"). */
    CroglReplay(std::deque<std::vector<uint8_t>> &replies, std::string &ops);
    ~CroglReplay();
    CroglReplay(const CroglReplay &) = delete;
    CroglReplay &operator=(const CroglReplay &) = delete;

    /** Decodes one guest message and draws it; false when the decoder refused it. */
    bool Replay(const uint8_t *pb, uint32_t cb);
    /** Something of the client's was refused for memory: a log line, and GL_OUT_OF_MEMORY at
     *  its next GetError. */
    void NoteOutOfMemory(const char *pszWhat);
    /** CreateContext answers -1 (a host that cannot make the context) while set. */
    void SetRefuseContexts(bool fRefuse);
    /** What the window's last SwapBuffers showed (width, height, RGBA rows bottom first). */
    bool LastFrame(int32_t idWindow, int32_t *pcx, int32_t *pcy, std::vector<uint8_t> *pFrame) const;

    struct State;

private:
    std::unique_ptr<State> m_pState;
};
