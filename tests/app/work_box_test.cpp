// Boxes about running work: a question or a note that goes with a scan, a
// search or a save closes by itself once that work has ended, never opens
// for work that has already ended, and otherwise gives the user's answer.
#include "app/ui/message_dialog.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>

using namespace torvane;

namespace {

// Acts on every modal box that opens, `act` deciding what to do with it
// (nothing: the box stays open). Counts the boxes seen.
class ModalWatcher : public QObject {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> act) : act_(std::move(act))
    {
        timer_.setInterval(10);
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (w == nullptr || w == last_)
                return;
            last_ = w;
            ++seen;
            if (act_)
                act_(w);
        });
        timer_.start();
    }
    int seen = 0;

private:
    std::function<void(QWidget*)> act_;
    QPointer<QWidget> last_;
    QTimer timer_;
};

}  // namespace

class WorkBoxTest : public QObject {
    Q_OBJECT

private slots:
    // Work that has ended before the box would open: no box.
    void noBoxForEndedWork()
    {
        ModalWatcher watcher({});
        QCOMPARE(AskYesNoWhileWorkRuns(nullptr, QStringLiteral("Do you want to stop searching?"), [] { return false; }),
                 WorkBoxAnswer::WorkEnded);
        QVERIFY(!ShowMessageWhileWorkRuns(nullptr, QStringLiteral("still going on"), [] { return false; }));
        QCoreApplication::processEvents();
        QCOMPARE(watcher.seen, 0);
    }

    // Nobody answers; the work ends: the question and the note close by
    // themselves, each within a few polls of the end.
    void boxClosesWhenTheWorkEnds_data()
    {
        QTest::addColumn<bool>("question");
        QTest::newRow("question") << true;
        QTest::newRow("note") << false;
    }

    void boxClosesWhenTheWorkEnds()
    {
        QFETCH(bool, question);
        bool running = true;
        QPointer<QWidget> box;
        ModalWatcher watcher([&](QWidget* w) {
            box = w;
            QTimer::singleShot(300, [&running] { running = false; });
        });
        QElapsedTimer clock;
        clock.start();
        if (question) {
            QCOMPARE(AskYesNoWhileWorkRuns(nullptr, QStringLiteral("Do you want to stop searching?"),
                                           [&running] { return running; }),
                     WorkBoxAnswer::WorkEnded);
        } else {
            QVERIFY(!ShowMessageWhileWorkRuns(nullptr, QStringLiteral("still going on"), [&running] { return running; }));
        }
        QCOMPARE(watcher.seen, 1);
        QVERIFY(!running);
        QTRY_VERIFY(box.isNull() || !box->isVisible());
    }

    // While the work runs, the user's own answer counts.
    void userAnswersWhileTheWorkRuns_data()
    {
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("expected");
        QTest::newRow("yes") << int(QMessageBox::Yes) << int(WorkBoxAnswer::Yes);
        QTest::newRow("no") << int(QMessageBox::No) << int(WorkBoxAnswer::No);
    }

    void userAnswersWhileTheWorkRuns()
    {
        QFETCH(int, button);
        QFETCH(int, expected);
        QString text;
        {
            ModalWatcher watcher([&](QWidget* w) {
                auto* box = qobject_cast<QMessageBox*>(w);
                if (!box)
                    return;
                text = box->text();
                // Answered after a few polls of the running work.
                QTimer::singleShot(3 * kWorkPollMs, box, [box, button] {
                    box->button(static_cast<QMessageBox::StandardButton>(button))->click();
                });
            });
            const WorkBoxAnswer answer =
                AskYesNoWhileWorkRuns(nullptr, QStringLiteral("Do you want to stop searching?"), [] { return true; });
            QCOMPARE(int(answer), expected);
            QCOMPARE(text, QStringLiteral("Do you want to stop searching?"));
        }

        ModalWatcher ok([](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w))
                QTimer::singleShot(3 * kWorkPollMs, box, [box] { box->button(QMessageBox::Ok)->click(); });
        });
        QVERIFY(ShowMessageWhileWorkRuns(nullptr, QStringLiteral("still going on"), [] { return true; }));
    }

    // Any dialog can go with running work: it ends with the result given
    // for ended work.
    void anyDialogGoesWithTheWork()
    {
        bool running = true;
        ModalWatcher watcher([&](QWidget*) { QTimer::singleShot(200, [&running] { running = false; }); });
        ExitConfirmationDialog confirm;
        QCOMPARE(ExecWhileWorkRuns(confirm, [&running] { return running; }, 77), 77);
        QVERIFY(!confirm.isVisible());
    }
};

QTEST_MAIN(WorkBoxTest)
#include "work_box_test.moc"
