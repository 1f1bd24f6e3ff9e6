// A worker's wake: what it asks runs on the GUI thread, once for the wakes
// that came before it ran, and again for a wake that comes while it runs.
#include "app/ui/worker_wake.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace torvane;

class WorkerWakeTest : public QObject {
    Q_OBJECT
private slots:
    void wakesFromWorkersRunOnTheGuiThreadOnce()
    {
        int runs = 0;
        bool onGui = true;
        WorkerWake wake([&] {
            ++runs;
            onGui = onGui && QThread::currentThread() == qApp->thread();
        });
        std::vector<std::thread> workers;
        for (int i = 0; i < 4; ++i)
            workers.emplace_back([&wake] {
                for (int k = 0; k < 100; ++k)
                    wake.Wake();
            });
        for (std::thread& t : workers)
            t.join();
        QTRY_COMPARE(runs, 1);
        QTest::qWait(20);
        QCOMPARE(runs, 1);  // 400 wakes before it ran: one run
        QVERIFY(onGui);
    }

    void aWakeWhileItRunsRunsItAgain()
    {
        int runs = 0;
        WorkerWake* self = nullptr;
        WorkerWake wake([&] {
            if (++runs == 1) {
                std::thread worker([&] { self->Wake(); });
                worker.join();
            }
        });
        self = &wake;
        std::thread([&wake] { wake.Wake(); }).join();
        QTRY_COMPARE(runs, 2);
        QTest::qWait(20);
        QCOMPARE(runs, 2);
    }
};

QTEST_MAIN(WorkerWakeTest)
#include "worker_wake_test.moc"
