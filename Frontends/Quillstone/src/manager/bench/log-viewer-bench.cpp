// Loading a 100 MB log into the log viewer (read through the server program in 1 MiB requests,
// decoded by one decoder, set into the page) against reading the same file with QFile::readAll
// and decoding it once (goal: within 2 times). Each case reports the process's peak resident
// memory so far; run the cases one at a time (--benchmark_filter) to see each one's own peak.
#include "fake-api.h"
#include "quilsvc-home.h"

#include <manager/QuilLogTextView.h>
#include <manager/QuilVMLogViewer.h>

#include <globals/QuilGlobal.h>
#include <globals/UIExtraDataEventHandler.h>

#include <rt/initterm.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTextCodec>
#include <QTextDecoder>

#include <benchmark/benchmark.h>
#include <quil-bench.h>

#include <sys/resource.h>

#include <cstdlib>
#include <memory>

namespace {

// Times three ways of turning one UTF-8 log into a QString: through the whole viewer, through a
// single read and decode of the file, and through the server's ReadLog without a viewer. main
// starts the server, registers a machine and writes the log, leaving both in g_machine and
// g_strLog; the cases only read them, so they can run in any order or alone. The "chars" counter
// should agree between the cases that read the same text.
CMachine g_machine;
QString g_strLog;
constexpr qint64 g_cbLog = 100 * 1000 * 1000;

double peakMiB()
{
    // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB. The figure never falls while the
    // process lives.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_ViewerLoadsTheLog(benchmark::State &state)
{
    qint64 cChars = 0;
    for (auto _ : state)
    {
        auto pViewer = std::make_unique<QuilVMLogViewer>(nullptr, Qt::Window, g_machine);
        // The time covers making the viewer, copying its page out as plain text and destroying the
        // viewer. A count of 0 means that there was no page editor or that its page was empty.
        cChars = pViewer->currentPageEditor() ? pViewer->currentPageEditor()->toPlainText().size() : 0;
    }
    state.counters["chars"] = double(cChars);
    state.counters["peak_MiB"] = peakMiB();
    state.SetBytesProcessed(state.iterations() * g_cbLog);
}
BENCHMARK(BM_ViewerLoadsTheLog)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(3));

void BM_ReadAllAndDecodeOnce(benchmark::State &state)
{
    qint64 cChars = 0;
    for (auto _ : state)
    {
        QFile file(g_strLog);
        if (!file.open(QIODevice::ReadOnly))
            state.SkipWithError("cannot open the log");
        // The bytes from readAll live until the end of this statement, so the peak includes them
        // and the decoded UTF-16 text together.
        const QString strText = QString::fromUtf8(file.readAll());
        cChars = strText.size();
        benchmark::DoNotOptimize(strText.constData());
    }
    state.counters["chars"] = double(cChars);
    state.counters["peak_MiB"] = peakMiB();
    state.SetBytesProcessed(state.iterations() * g_cbLog);
}
BENCHMARK(BM_ReadAllAndDecodeOnce)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(3));

/** The viewer's reading alone: ReadLog requests of 1 MiB through one decoder, no page. */
void BM_ReadLogThroughTheServer(benchmark::State &state)
{
    qint64 cChars = 0;
    for (auto _ : state)
    {
        // One decoder serves a whole pass because it keeps an unfinished character between calls:
        // if a request ends after C3, the A4 that opens the next one still completes the letter.
        const std::unique_ptr<QTextDecoder> pDecoder(QTextCodec::codecForName("UTF-8")->makeDecoder());
        QString strText;
        LONG64 offset = 0;
        for (;;)
        {
            // With every request filled, the log takes 95 full reads, one of 385,280 bytes and an
            // empty one that ends the loop.
            const QVector<BYTE> data = g_machine.ReadLog(0, offset, 1048576);
            if (data.isEmpty())
                break;
            strText += pDecoder->toUnicode(reinterpret_cast<const char *>(data.constData()), data.size());
            // Advancing by the bytes received, not by those asked for, leaves no gap after a short
            // answer.
            offset += data.size();
        }
        cChars = strText.size();
    }
    state.counters["chars"] = double(cChars);
    state.counters["peak_MiB"] = peakMiB();
    state.SetBytesProcessed(state.iterations() * g_cbLog);
}
BENCHMARK(BM_ReadLogThroughTheServer)->Unit(benchmark::kMillisecond)->Iterations(quilBenchIterations(3));

/** Log lines with a few multi-byte characters, g_cbLog bytes in all. */
bool writeLog(const QString &strPath)
{
    QFile file(strPath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block;
    // The block ends with a whole line, so it overshoots 1 MiB by less than one line.
    for (int i = 0; block.size() < 1048576; ++i)
        block += "00:00:" + QByteArray::number(i % 60).rightJustified(2, '0') + ".123456 Device \xC3\xA4 state "
               + QByteArray::number(i) + " changed to running\n";
    qint64 cbLeft = g_cbLog;
    while (cbLeft > 0)
    {
        // The last chunk is cut to hit g_cbLog exactly, even in the middle of a line.
        const QByteArray chunk = block.left(int(qMin<qint64>(cbLeft, block.size())));
        if (file.write(chunk) != chunk.size())
            return false;
        cbLeft -= chunk.size();
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform name when QApplication is made, so this has to come first.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", "C", 1);
    QLocale::setDefault(QLocale::c());
    benchmark::Initialize(&argc, argv);
    if (RTR3Init() < 0)
        return 1;
    fakeapi::TemporaryRegistry registry;
    {
        fakeapi::Object<fakeapi::Quillstone> *pRoot = fakeapi::make<fakeapi::Quillstone>();
        QuilGlobal::instance().setQuillstone(CQuillstone(static_cast<IQuillstone *>(pRoot)));
        pRoot->Release();
    }
    QApplication app(argc, argv);
    QuilGlobal &global = QuilGlobal::instance();
    if (!registry.ok() || !global.isReady())
        return 1;
    UIExtraDataEventHandler::destroy();
    // The enumeration needs the event loop to finish; waiting here ends it before the root is
    // replaced and keeps it out of the timings.
    while (global.isMediaEnumerationStarted())
        QApplication::processEvents(QEventLoop::AllEvents, 10);

    auto pSvc = std::make_unique<QuilSvcHome>(QUIL_PROGRAMS_DIR "/QuilSVC");
    CQuillstone root = pSvc->activate();
    if (!root.succeeded())
        return 1;
    global.setQuillstone(root);
    const QString strFile = QString::fromStdString((pSvc->home() / "vms/Bench/Bench.quil").string());
    g_machine = root.CreateMachine(strFile, "Bench", "Other", QString(), TRUE);
    g_machine.SaveSettings();
    root.RegisterMachine(g_machine);
    QDir().mkpath(g_machine.GetLogFolder());
    g_strLog = g_machine.GetLogFolder() + "/Quil.log";
    if (!writeLog(g_strLog))
        return 1;

    benchmark::RunSpecifiedBenchmarks();

    QFile::remove(g_strLog);
    g_machine.Unregister(KCleanupMode_DetachAllReturnHardDisksOnly);
    // The globals outlive pSvc, so their references to the server's objects are dropped here,
    // while pSvc still exists.
    g_machine = CMachine();
    global.setQuillstone(CQuillstone());
    root = CQuillstone();
    return 0;
}
