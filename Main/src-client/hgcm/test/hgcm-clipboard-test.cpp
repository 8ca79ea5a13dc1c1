// The shared-clipboard service as the console loads it: through host-guest communication's
// entries, a guest client waiting for messages, an extension that stands for the remote
// display's clipboard, a newer client displacing the older, and the shutdown.
#include "hgcm-test-util.h"

#include "release-log-capture.h"

#include <hgsvc/shared-clipboard-svc.h>

#include <rt/thread.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using HgcmClipboard = HgcmTest;

/** The remote display's side: announces formats and serves the guest's reads. */
struct DisplayClipboard
{
    PFNQUILCLIPBOARDEXTCALLBACK pfnCallback = nullptr;

    static int entry(void *pvExtension, uint32_t u32Function, void *pvParm, uint32_t)
    {
        auto *pThis = static_cast<DisplayClipboard *>(pvExtension);
        auto *pParms = static_cast<ClipboardExtParms *>(pvParm);
        if (u32Function == QUIL_CLIPBOARD_EXT_FN_SET_CALLBACK)
            pThis->pfnCallback = pParms->u.pfnCallback;
        else if (u32Function == QUIL_CLIPBOARD_EXT_FN_DATA_READ)
        {
            static const char s_szText[] = "from the display";
            std::memcpy(pParms->u.pvData, s_szText, sizeof(s_szText));
            pParms->cbData = sizeof(s_szText);
        }
        return VINF_SUCCESS;
    }
};

TEST_F(HgcmClipboard, TheServiceCarriesTheDisplaysClipboardToTheGuest)
{
    ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilSharedClipboard", "QuilSharedClipboard"));
    QUILHGCMSVCPARM mode = hgcmTestU32(QUIL_SHARED_CLIPBOARD_MODE_BIDIRECTIONAL);
    ASSERT_EQ(VINF_SUCCESS, HGCMHostCall("QuilSharedClipboard", QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, 1, &mode));

    uint32_t const idGuest = connect("QuilSharedClipboard");
    ASSERT_NE(0u, idGuest);
    std::vector<QUILHGCMSVCPARM> msg = {hgcmTestU32(0), hgcmTestU32(0)};
    PDMHGCMCOMMAND *pMsg = startCall(idGuest, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, msg);
    ASSERT_NE(nullptr, pMsg);

    DisplayClipboard display;
    HGCMEXTENSIONHANDLE hExtension = nullptr;
    ASSERT_EQ(VINF_SUCCESS, HGCMHostRegisterServiceExtension(&hExtension, "QuilSharedClipboard",
                                                             DisplayClipboard::entry, &display));
    for (int i = 0; i < 200 && !display.pfnCallback; ++i)
        RTThreadSleep(10);
    ASSERT_NE(nullptr, display.pfnCallback);
    EXPECT_EQ(VINF_SUCCESS, display.pfnCallback(QUIL_CLIPBOARD_EXT_FN_FORMAT_ANNOUNCE, 0x1, nullptr, 0));
    EXPECT_EQ(VINF_SUCCESS, m_Port.statusOf(pMsg));
    EXPECT_EQ(QUIL_SHARED_CLIPBOARD_HOST_MSG_FORMATS, msg[0].u.uint32);
    EXPECT_EQ(0x1u, msg[1].u.uint32);

    char abText[64] = {};
    std::vector<QUILHGCMSVCPARM> read = {hgcmTestU32(0x1), hgcmTestPtr(abText, sizeof(abText)), hgcmTestU32(0)};
    PDMHGCMCOMMAND *pRead = startCall(idGuest, QUIL_SHARED_CLIPBOARD_FN_READ_DATA, read);
    ASSERT_NE(nullptr, pRead);
    EXPECT_EQ(VINF_SUCCESS, m_Port.statusOf(pRead));
    EXPECT_STREQ("from the display", abText);
    EXPECT_EQ(sizeof("from the display"), read[2].u.uint32);

    /* A newer client displaces the older, whose waiting request hears quit. */
    std::vector<QUILHGCMSVCPARM> waiting = {hgcmTestU32(0), hgcmTestU32(0)};
    PDMHGCMCOMMAND *pWaiting = startCall(idGuest, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, waiting);
    ASSERT_NE(nullptr, pWaiting);
    uint32_t const idNewer = connect("QuilSharedClipboard");
    EXPECT_NE(0u, idNewer);
    EXPECT_EQ(VINF_SUCCESS, m_Port.statusOf(pWaiting));
    EXPECT_EQ(QUIL_SHARED_CLIPBOARD_HOST_MSG_QUIT, waiting[0].u.uint32);

    HGCMHostUnregisterServiceExtension(hExtension);
    EXPECT_EQ(VINF_SUCCESS, shutdown());
}

TEST_F(HgcmClipboard, TheServiceLogsUnderItsGroupOnly)
{
    for (bool fOn : {true, false})
    {
        SCOPED_TRACE(fOn ? "group on" : "group off");
        ReleaseLogCapture log(fOn ? "shared_clipboard.e.l2.f" : "-all");
        ASSERT_EQ(VINF_SUCCESS, HGCMHostLoad("QuilSharedClipboard", "QuilSharedClipboard"));
        QUILHGCMSVCPARM mode = hgcmTestU32(QUIL_SHARED_CLIPBOARD_MODE_HOST_TO_GUEST);
        ASSERT_EQ(VINF_SUCCESS, HGCMHostCall("QuilSharedClipboard", QUIL_SHARED_CLIPBOARD_HOST_FN_SET_MODE, 1, &mode));
        uint32_t const idGuest = connect("QuilSharedClipboard");
        std::vector<QUILHGCMSVCPARM> msg = {hgcmTestU32(0), hgcmTestU32(0)};
        ASSERT_NE(nullptr, startCall(idGuest, QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG, msg));
        EXPECT_EQ(VINF_SUCCESS, disconnect(idGuest));
        ASSERT_EQ(VINF_SUCCESS, shutdown());
        std::string strLog;
        for (const std::string &strLine : log.lines())
            strLog += strLine;
        for (const char *pszLine : {"svcCall: QUIL_SHARED_CLIPBOARD_FN_GET_HOST_MSG\n", "svcHostCall: rc = VINF_SUCCESS\n"})
            EXPECT_EQ(fOn, strLog.find(pszLine) != std::string::npos) << pszLine << strLog;
        EXPECT_EQ(fOn, strLog.find("svc") != std::string::npos) << strLog;
        ASSERT_EQ(VINF_SUCCESS, HGCMHostInit());
        m_fRunning = true;
    }
}

} // namespace
