// SIGTERM sent to the running program: the exit it starts on the GUI thread
// stops every worker and deletes this run's private temporary folder (the
// copies of opened files), as the program's own exit does, then leaves the
// event loops with 128 + the signal's number.
#include "app/ui/message_dialog.h"
#include "base/start_up.h"
#include "app/termination_signals.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

#include <unistd.h>

using namespace torvane;

class TerminationSignalTest : public QObject {
    Q_OBJECT

private slots:
    void sigtermStopsWorkersAndDeletesTheTemporaryFolder()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        TemporaryExtractFolder::Instance().SetParentForTests(parent.path().toStdString());
        // A copy of an opened file in this run's private folder.
        const QString folder = QString::fromStdString(TemporaryExtractFolder::Instance().Path());
        QVERIFY(!folder.isEmpty());
        QFile copy(folder + QStringLiteral("KZUC0.jpg"));
        QVERIFY(copy.open(QIODevice::WriteOnly));
        copy.write("x");
        copy.close();
        // A worker that runs until it is asked to stop.
        std::atomic<bool> stop{false};
        std::thread worker([&] {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        ShutdownRegistry::Instance().AddWorker("test worker", [&] {
            stop = true;
            worker.join();
        });
        QList<int> codes;
        SetExitHandler([&](int code) { codes.append(code); });

        QVERIFY(InstallTerminationSignalHandlers());
        QVERIFY(::kill(::getpid(), SIGTERM) == 0);
        QTRY_COMPARE_WITH_TIMEOUT(codes, QList<int>{128 + SIGTERM}, 30000);
        QVERIFY(ExitRequested());
        QVERIFY(!worker.joinable());
        QCOMPARE(ShutdownRegistry::Instance().WorkerCount(), std::size_t(0));
        QVERIFY(!QFileInfo::exists(folder));
        QVERIFY(QDir(parent.path()).isEmpty());
        SetExitHandler({});
    }
};

QTEST_MAIN(TerminationSignalTest)
#include "termination_signal_test.moc"
