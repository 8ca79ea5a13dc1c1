// Whether the VM window can offer 2D video acceleration on this host: answered once per process
// by the test program beside the GUI, which exits 0 when 2D acceleration works here.
#pragma once

/** The test program's file name in the GUI's own folder (a Linux program has no suffix). */
inline constexpr char QUIL_TESTOGL_NAME[] = "QuilTestOGL";

class QuilGLSupport
{
public:
    /** The test's answer, run on the first call and remembered for the life of the process. */
    static bool isAccelerate2DAvailable();
    /** Runs the test program of the GUI's own folder (testAccelerate2DIn that folder). */
    static bool testAccelerate2D();
    /**
     * Runs "<pszFolder>/QuilTestOGL -test 2D" and answers whether it ended normally with exit
     * code 0 within 30 seconds; a program still running then is terminated. Logs the outcome.
     */
    static bool testAccelerate2DIn(const char *pszFolder);
};
