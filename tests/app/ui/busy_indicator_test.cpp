// The busy bar: a block that moves one step per timer tick while the bar is
// shown, stops when it is hidden, and paints on the GUI thread alone.
#include "app/ui/busy_indicator.h"
#include "support/gui_support.h"

#include <QImage>
#include <QLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace torvane;

class BusyIndicatorTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        busy = new BusyIndicator(window.get());
        busy->setFixedHeight(16);
        layout->addWidget(busy);
        window->resize(400, 60);
    }
    void cleanup()
    {
        window.reset();
        busy = nullptr;
    }

    void movesOnlyWhileShown()
    {
        QVERIFY(!busy->Moving());  // never shown
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(busy->Moving());
        busy->hide();
        QVERIFY(!busy->Moving());
        busy->show();
        QVERIFY(busy->Moving());
        // Hiding the window it sits in stops it too.
        window->hide();
        QVERIFY(!busy->Moving());
        window->show();
        QVERIFY(busy->Moving());
    }

    void timerMovesTheBlock()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const int start = busy->Frame();
        QTRY_VERIFY_WITH_TIMEOUT(busy->Frame() != start, 5000);
        window->hide();
        const int stopped = busy->Frame();
        QTest::qWait(3 * BusyIndicator::kFrameMs);
        QCOMPARE(busy->Frame(), stopped);
    }

    void blockSweepsLeftToRightAndComesBack()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->hide();  // no tick in between
        while (busy->Frame() != 0)
            busy->Advance();
        const QRect inside = busy->rect().adjusted(2, 2, -2, -2);
        int lastLeft = busy->BlockRect().left();
        int seen = 0;
        for (int i = 1; i < BusyIndicator::kFrames; ++i) {
            busy->Advance();
            QCOMPARE(busy->Frame(), i);
            const QRect block = busy->BlockRect();
            if (block.isEmpty())
                continue;
            ++seen;
            QVERIFY(inside.contains(block));
            QCOMPARE(block.height(), inside.height());
            QVERIFY2(block.left() >= lastLeft, "the block only moves right within a sweep");
            lastLeft = block.left();
        }
        QVERIFY(seen > BusyIndicator::kFrames / 2);
        QVERIFY(busy->BlockRect().right() >= inside.right() - inside.width() / 8);  // near the end
        busy->Advance();
        QCOMPARE(busy->Frame(), 0);
        QVERIFY(busy->BlockRect().left() < inside.left() + inside.width() / 8);  // back at the start
    }

    void paintsTheBlockWhereItIs()
    {
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->hide();
        while (busy->Frame() != BusyIndicator::kFrames / 2)
            busy->Advance();
        const QColor highlight = busy->palette().color(QPalette::Highlight);
        const QColor base = busy->palette().color(QPalette::Base);
        const QRect block = busy->BlockRect();
        QVERIFY(!block.isEmpty());
        const QImage before = busy->grab().toImage();
        const int y = block.bottom();  // the lower half has the plain colour
        QCOMPARE(QColor(before.pixel(block.center().x(), y)), highlight);
        QCOMPARE(QColor(before.pixel(block.left() - 2, y)), base);
        // Half a sweep on, the block has left that place.
        for (int i = 0; i < BusyIndicator::kFrames / 2; ++i)
            busy->Advance();
        const QImage after = busy->grab().toImage();
        QVERIFY(!busy->BlockRect().contains(block.center()));
        QCOMPARE(QColor(after.pixel(block.center().x(), y)), base);
    }

    // Qt's style fills a range-0..0 progress bar's stripes through a thread
    // pool; this bar paints alone, however wide it is.
    void paintsWithoutOtherThreads()
    {
        window->resize(1280, 60);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->hide();
        const int threads = test::ProcessThreadCount();
        QVERIFY(threads > 0);
        for (int i = 0; i < BusyIndicator::kFrames; ++i) {
            busy->Advance();
            (void)busy->grab();
        }
        QCOMPARE(test::ProcessThreadCount(), threads);
    }

    // What the check above would see of a range-0..0 QProgressBar of the
    // same width (last: the pool's threads stay for a while).
    void qtBusyBarStartsThreads()
    {
        window->resize(1280, 60);
        auto* bar = new QProgressBar(window.get());
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        window->layout()->addWidget(bar);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->hide();
        const int threads = test::ProcessThreadCount();
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(BusyIndicator::kFrameMs);  // the style moves its stripes by time
            (void)bar->grab();
        }
        if (test::ProcessThreadCount() == threads)
            QSKIP("this Qt paints its busy bar on the GUI thread alone");
        QVERIFY(test::ProcessThreadCount() > threads);
    }

private:
    std::unique_ptr<QWidget> window;
    BusyIndicator* busy = nullptr;
};

QTEST_MAIN(BusyIndicatorTest)
#include "busy_indicator_test.moc"
