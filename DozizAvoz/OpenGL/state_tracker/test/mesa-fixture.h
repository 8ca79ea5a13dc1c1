// What the tests that run one script on the tracker and on Mesa share: the tracker's entry
// points in a dispatch table, and a fixture with an off-screen Mesa context current.
#pragma once

#include "state-fixture.h"
#include "state-script.h"

#include "osmesa-calls.h"

namespace crtest {

/** A tracker context (ctx) and a Mesa context, both current, with their tables. */
class MesaTest : public StateTest
{
protected:
    void SetUp() override
    {
        StateTest::SetUp();
        m_mesa = OSMesaCreateContextExt(GL_RGBA, 24, 8, 16, nullptr);
        if (!m_mesa || !OSMesaMakeCurrent(m_mesa, m_image, GL_UNSIGNED_BYTE, 16, 16))
            GTEST_SKIP() << "no off-screen Mesa context on this machine";
        gl = mesaTable();
        tracker = trackerCalls();
        while (gl.GetError())
        {
        }
    }

    void TearDown() override
    {
        if (m_mesa)
            OSMesaDestroyContext(m_mesa);
        StateTest::TearDown();
    }

    SPUDispatchTable gl;
    SPUDispatchTable tracker;

private:
    OSMesaContext m_mesa = nullptr;
    unsigned char m_image[16 * 16 * 4];
};

} // namespace crtest
