// The program with "--startvm" on a machine whose guest is the guest machine with its video
// miniport and display driver: the mode the guest's video drivers set is the size of the VM
// window's picture, and what the display driver draws is what the window shows, pixel for pixel.
// A resize of the window reaches the guest's tray, which changes the mode through the drivers.
#include "program-test-support.h"
#include "x11-test-support.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRect>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace programtest;

constexpr QRgb kBackground = 0x203040, kBox = 0xff8000, kCorner = 0x0000ff;

/** The bounding box of the pixels of the colours (null when there are none). */
QRect boundsOf(const QImage &image, std::initializer_list<QRgb> colours)
{
    QRect bounds;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            for (QRgb rgb : colours)
                if ((image.pixel(x, y) & 0xffffff) == rgb)
                {
                    bounds |= QRect(x, y, 1, 1);
                    break;
                }
    return bounds;
}

class GuestVideoProgram : public ProgramFixture
{
protected:
    GuestVideoProgram() = default;
    explicit GuestVideoProgram(const std::vector<std::string> &screenArgs) : ProgramFixture(screenArgs) {}

    /** A private folder for the machine's socket. */
    void makeSocketFolder()
    {
        m_folder = QDir::tempPath() + "/quil-gv-" + QString::number(getpid());
        ASSERT_TRUE(QDir().mkpath(m_folder));
        chmod(m_folder.toUtf8().constData(), 0700);
        m_socket = m_folder + "/machine";
        m_hostSocket = m_folder + "/host";
    }
    void TearDown() override
    {
        ProgramFixture::TearDown();
        if (!m_folder.isEmpty())
            QDir(m_folder).removeRecursively();
    }

    /** A verb of the machine's host side: its exit code, its output in *pOut. */
    int machineVerb(const QStringList &args, QString *pOut = nullptr)
    {
        QProcess verb;
        verb.start(QUIL_PROGRAMS_DIR "/QuilGuestMachine", QStringList{"host", "--socket", m_hostSocket} + args);
        verb.waitForFinished(60000);
        if (pOut)
            *pOut = QString::fromUtf8(verb.readAllStandardOutput());
        return verb.exitStatus() == QProcess::NormalExit ? verb.exitCode() : -1;
    }

    /** The machine with the guest data given (its socket added), the program started on it, its
     *  running window found, a shared lock of it taken and the guest machine up: the window,
     *  through *pWindow. */
    void startTheMachineWindow(QList<QPair<QString, QString>> machineData, xcb_window_t *pWindow,
                               const std::function<void(CMachine &)> &configure = {})
    {
        ASSERT_TRUE(m_display.ok());
        makeSocketFolder();
        ASSERT_FALSE(HasFatalFailure());
        machineData.append({"QuilInternal/FakeGuest/MachineSocket", m_socket});
        machineData.append({"QuilInternal/FakeGuest/MachineHostSocket", m_hostSocket});
        createAlpha(kszMouseReminders, machineData, configure);
        ASSERT_FALSE(HasFatalFailure());
        startProgram();
        ASSERT_FALSE(HasFatalFailure());
        *pWindow = x11test::waitForWindow(m_pConn, "Alpha [Running] - Zelt", std::chrono::seconds(60));
        ASSERT_NE(*pWindow, 0u) << "no window of the running machine";
        lockShared();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(poll([&] { return QFile::exists(m_socket); })) << "the guest machine did not come up";
    }

    QString m_folder;
    QString m_socket;
    QString m_hostSocket;   ///< the host verbs' socket, beside the guest programs'
};

TEST_F(GuestVideoProgram, TheWindowShowsTheModeAndPixelsTheGuestsVideoDriverDrew)
{
    xcb_window_t window = 0;
    startTheMachineWindow({{"QuilInternal/FakeGuest/Kind", "machine"},
                           {"QuilInternal/FakeGuest/AdditionsLevel", "0"},
                           {"QuilInternal/FakeGuest/MachineStart", "none"},
                           {"QuilInternal/FakeGuest/MachineDrivers", "QuilVideo.so"},
                           {"QuilInternal/FakeGuest/MachineDisplayDriver", "QuilDisp.so"}},
                          &window);
    ASSERT_FALSE(HasFatalFailure());

    // The guest's display driver sets a mode other than the boot one and draws: the whole
    // screen, a box, and a box clipped at the bottom right corner.
    QString out;
    ASSERT_EQ(0, machineVerb({"adapter-set-mode", "640", "480", "32"}, &out)) << out.toStdString();
    ASSERT_EQ(0, machineVerb({"adapter-fill", "0", "0", "640", "480", QString::number(kBackground, 16)}));
    ASSERT_EQ(0, machineVerb({"adapter-fill", "100", "50", "300", "150", QString::number(kBox, 16)}));
    ASSERT_EQ(0, machineVerb({"adapter-fill", "630", "470", "700", "500", QString::number(kCorner, 16)}));

    QImage grab;
    QRect screen, box, corner;
    bool const fShown = poll([&] {
        grab = grabWindow(m_pConn, window);
        screen = boundsOf(grab, {kBackground, kBox, kCorner});
        box = boundsOf(grab, {kBox});
        corner = boundsOf(grab, {kCorner});
        return screen.size() == QSize(640, 480) && box.size() == QSize(200, 100) && corner.size() == QSize(10, 10);
    });
    grab.save(QStringLiteral(QUIL_ARTEFACT_DIR "/guest-video-window.png"), "PNG");
    ASSERT_TRUE(fShown) << "the window's guest picture is " << screen.width() << "x" << screen.height();
    EXPECT_EQ(screen.topLeft() + QPoint(100, 50), box.topLeft());
    EXPECT_EQ(screen.topLeft() + QPoint(630, 470), corner.topLeft());
    EXPECT_EQ(kBackground, grab.pixel(screen.topLeft()) & 0xffffff);
    EXPECT_EQ(kBackground, grab.pixel(screen.topLeft() + QPoint(300, 150)) & 0xffffff);

    // The display's idea of the mode is the guest's.
    CDisplay display = m_console.GetDisplay();
    ULONG cx = 0, cy = 0, cBits = 0;
    display.GetScreenResolution(0, cx, cy, cBits);
    EXPECT_EQ(640u, cx);
    EXPECT_EQ(480u, cy);
    EXPECT_EQ(32u, cBits);
}

/** Room on the X server for a window around a 1024 x 768 guest screen. */
class GuestVideoResizeProgram : public GuestVideoProgram
{
protected:
    GuestVideoResizeProgram() : GuestVideoProgram({"-screen", "0", "1600x1200x24"}) {}

    /** The machine with its guest service and tray and the video drivers, the window's
     *  autoresize of the guest on (by the machine's "GUI/AutoresizeGuest", or, with fHostG, by
     *  the host key and G once the tray said the guest has graphics), then a resize of the window
     *  to one whose guest area is 1024 x 768: the guest's mode, what it draws and the window's
     *  guest area end at that size. */
    void expectTheResizeFollowed(const QString &strDrivers, const QString &strDisplayDriver,
                                 const QString &strAutoresize, bool fHostG)
    {
        xcb_window_t window = 0;
        startTheMachineWindow({{"QuilInternal/FakeGuest/Kind", "machine"},
                               {"QuilInternal/FakeGuest/AdditionsLevel", "0"},
                               {"QuilInternal/FakeGuest/MachineDrivers", strDrivers},
                               {"QuilInternal/FakeGuest/MachineDisplayDriver", strDisplayDriver},
                               {"GUI/AutoresizeGuest", strAutoresize}},
                              &window, [](CMachine &machine) { machine.SetVRAMSize(32); });
        ASSERT_FALSE(HasFatalFailure());

        // The tray reports the graphics capability once its display worker waits for requests.
        QString requests;
        ASSERT_TRUE(poll([&] {
            QString out;
            machineVerb({"requests"}, &out);
            requests += out;
            return requests.contains("\n56 0400000000000000") || requests.startsWith("56 0400000000000000");
        })) << requests.toStdString();
        CDisplay display = m_console.GetDisplay();
        if (fHostG)
        {
            ASSERT_TRUE(xdotool({"windowfocus", "--sync", QString::number(window)}));
            ASSERT_TRUE(xdotool({"keydown", "105", "key", "g", "keyup", "105"}));
        }

        // The window around the guest's screen: what it adds to it, once the guest's first mode
        // (the autoresize's own hint of the window as it is) settled.
        ULONG cx = 0, cy = 0, cBits = 0;
        QRect const rcWindow = windowAroundTheGuestsMode(window, cx, cy);
        ASSERT_FALSE(rcWindow.isEmpty());
        QSize const frame = rcWindow.size() - QSize(int(cx), int(cy));

        ASSERT_TRUE(xdotool({"windowsize", QString::number(window), QString::number(1024 + frame.width()),
                             QString::number(768 + frame.height())}));
        bool const fMode = poll([&] {
            display.GetScreenResolution(0, cx, cy, cBits);
            return cx == 1024 && cy == 768;
        });
        ASSERT_TRUE(fMode) << "the guest's mode is " << cx << "x" << cy;
        EXPECT_EQ(32u, cBits);

        // What the guest draws at the new mode fills the window's guest area.
        ASSERT_EQ(0, machineVerb({"adapter-fill", "0", "0", "1024", "768", QString::number(kBackground, 16)}));
        ASSERT_EQ(0, machineVerb({"adapter-fill", "1014", "758", "1024", "768", QString::number(kCorner, 16)}));
        QImage grab;
        QRect screen;
        bool const fShown = poll([&] {
            grab = grabWindow(m_pConn, window);
            screen = boundsOf(grab, {kBackground, kCorner});
            return screen.size() == QSize(1024, 768) && boundsOf(grab, {kCorner}).size() == QSize(10, 10);
        });
        grab.save(QStringLiteral(QUIL_ARTEFACT_DIR "/guest-video-resized-window.png"), "PNG");
        EXPECT_TRUE(fShown) << "the window's guest picture is " << screen.width() << "x" << screen.height();
        EXPECT_EQ(frame + QSize(1024, 768), rootRect(m_pConn, window).size())
            << "the window keeps the size around the guest's new mode";
    }
};

// The machine's "GUI/AutoresizeGuest" set to "on" is in force from the window's start.
TEST_F(GuestVideoResizeProgram, AResizeOfTheWindowChangesTheGuestsModeThroughItsTray)
{
    expectTheResizeFollowed("QuilVideo.so", "QuilDisp.so", "on", false);
}

// Set to "off", the host key and G turn it on.
TEST_F(GuestVideoResizeProgram, AResizeOfTheWindowChangesTheModeOfTheDisplayDriverModelsMiniport)
{
    expectTheResizeFollowed("QuilVideoWddm.so", "", "off", true);
}

} // namespace
