// The menu bar on a real X server: a pre-release version's "BETA" label sits 10 pixels from the
// bar's right end, vertically centred; a release version draws none.
#include <runtime/UIActionsPool.h>
#include <runtime/UIMachineMenuBar.h>
#include <runtime/UIMachineShortcuts.h>
#include <runtime/UIMenuBar.h>

#include <globals/QuilGlobal.h>

#include "fake-api.h"
#include "window-pixels.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

constexpr QRgb g_amber = qRgb(246, 179, 0);

/** The bar of a pool on the X server, grabbed once it is shown. */
QImage shownBar(UIActionsPool &pool)
{
    std::unique_ptr<UIMenuBar> pBar(UIMachineMenuBar().createMenuBar(&pool, UIMainMenuType_All));
    pBar->resize(500, pBar->sizeHint().height());
    pBar->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(pBar.get()));
    QTest::qWait(50);
    return grabWindow(*pBar);
}

TEST(MenuBarXTest, APreReleaseShowsTheLabelAtTheRightEnd)
{
    fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
    QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
    UIMachineShortcuts::reload();
    {
        QObject parent;
        UIActionsPool *pPool = new UIActionsPool(&parent);

        const QImage release = shownBar(*pPool);
        EXPECT_EQ(countPixels(release, release.rect(), g_amber), 0);

        pRoot->strVersion = u"4.1.0_BETA1";
        const QImage beta = shownBar(*pPool);
        beta.save(QUIL_ARTEFACT_DIR "/menu-bar-beta.png");
        const int h = beta.height();
        const QRect label(500 - 90, (h - 16) / 2, 80, 16);
        EXPECT_GT(countPixels(beta, label, g_amber), 50);
        EXPECT_EQ(countPixels(beta, beta.rect(), g_amber), countPixels(beta, label, g_amber)) << "only there";
        /* Centred: the amber rows are the label's rows. */
        EXPECT_GT(countPixels(beta, QRect(label.left(), label.top(), 80, 1), g_amber), 0);
        EXPECT_GT(countPixels(beta, QRect(label.left(), label.bottom(), 80, 1), g_amber), 0);
    }
    QuilGlobal::instance().setQuillstone(CQuillstone());
    pRoot->Release();
}

} // namespace
