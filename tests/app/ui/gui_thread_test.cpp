// Work handed to the GUI thread: it runs there while the application lives,
// and nowhere once the application has ended, whichever thread hands it over.
// Each case makes and ends its own application object.
#include "app/ui/gui_thread.h"

#include <QCoreApplication>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace torvane;

namespace {

std::unique_ptr<QCoreApplication> MakeApplication()
{
    static int argc = 1;
    static char name[] = "gui_thread_test";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QCoreApplication>(argc, argv);
}

// Hands a call over from a thread of its own; the call notes where it ran.
void HandOverFromWorker(std::atomic<QThread*>& ranOn)
{
    std::thread worker([&ranOn] { RunOnGuiThread([&ranOn] { ranOn = QThread::currentThread(); }); });
    worker.join();
}

}  // namespace

class GuiThreadTest : public QObject {
    Q_OBJECT

private slots:
    void runsOnTheGuiThreadWhileTheApplicationLives()
    {
        auto app = MakeApplication();
        QVERIFY(OnGuiThread());
        // Called there: at once.
        bool ranAtOnce = false;
        RunOnGuiThread([&ranAtOnce] { ranAtOnce = true; });
        QVERIFY(ranAtOnce);
        // From a worker: queued, and run by the GUI thread's event loop.
        std::atomic<QThread*> ranOn{nullptr};
        std::atomic<bool> workerOnGui{true};
        std::thread worker([&] {
            workerOnGui = OnGuiThread();
            RunOnGuiThread([&ranOn] { ranOn = QThread::currentThread(); });
        });
        worker.join();
        QVERIFY(!workerOnGui);
        QTRY_VERIFY(ranOn.load() != nullptr);
        QCOMPARE(ranOn.load(), app->thread());
    }

    void nothingRunsOnceTheApplicationHasEnded()
    {
        MakeApplication().reset();
        // From a worker (the desktop opener's waiter may end after the
        // application): the call would touch widgets on the worker.
        std::atomic<QThread*> ranOn{nullptr};
        HandOverFromWorker(ranOn);
        QCOMPARE(ranOn.load(), nullptr);
        // From the thread the application ran on.
        bool ranHere = false;
        RunOnGuiThread([&ranHere] { ranHere = true; });
        QVERIFY(!ranHere);
        QVERIFY(!OnGuiThread());

        // A new application takes calls again.
        auto app = MakeApplication();
        HandOverFromWorker(ranOn);
        QTRY_VERIFY(ranOn.load() != nullptr);
        QCOMPARE(ranOn.load(), app->thread());
    }

    // A worker that keeps handing calls over while the application ends:
    // each either runs on the GUI thread before the end or not at all.
    void callsWhileTheApplicationEnds()
    {
        auto app = MakeApplication();
        QThread* gui = app->thread();
        std::atomic<bool> quit{false};
        std::atomic<int> handed{0}, ranElsewhere{0};
        std::atomic<int> ran{0};
        std::thread worker([&] {
            while (!quit) {
                RunOnGuiThread([&, gui] {
                    if (QThread::currentThread() != gui)
                        ++ranElsewhere;
                    ++ran;
                });
                ++handed;
            }
        });
        QTRY_VERIFY(handed.load() > 100);
        QCoreApplication::processEvents();
        app.reset();
        const int ranAtEnd = ran.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        quit = true;
        worker.join();
        QVERIFY(ranAtEnd > 0);
        QCOMPARE(ran.load(), ranAtEnd);
        QCOMPARE(ranElsewhere.load(), 0);
    }
};

QTEST_APPLESS_MAIN(GuiThreadTest)
#include "gui_thread_test.moc"
