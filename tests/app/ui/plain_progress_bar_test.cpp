// The plain progress bar: its chunk follows the value, its text is the
// bar's own, and it paints on the GUI thread alone, where the style's bar
// keeps repainting its moving stripes through Qt's thread pool.
#include "app/ui/plain_progress_bar.h"
#include "support/gui_support.h"

#include <QImage>
#include <QLayout>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace torvane;

class PlainProgressBarTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        bar = new PlainProgressBar(window.get());
        bar->setFixedHeight(20);
        layout->addWidget(bar);
        window->resize(404, 60);
    }
    void cleanup()
    {
        window.reset();
        bar = nullptr;
    }

    void chunkFollowsTheValue_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::addColumn<bool>("inverted");
        QTest::addColumn<double>("share");  // of the groove's inside
        QTest::newRow("start") << 0 << 1000 << 0 << false << 0.0;
        QTest::newRow("half") << 0 << 1000 << 500 << false << 0.5;
        QTest::newRow("done") << 0 << 1000 << 1000 << false << 1.0;
        QTest::newRow("offset range") << 100 << 300 << 150 << false << 0.25;
        QTest::newRow("whole int range") << INT_MIN << INT_MAX << 0 << false << 0.5;
        QTest::newRow("inverted") << 0 << 4 << 1 << true << 0.25;
        QTest::newRow("nothing in the range") << 5 << 5 << 5 << false << 0.0;
    }
    void chunkFollowsTheValue()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        QFETCH(bool, inverted);
        QFETCH(double, share);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        bar->setRange(minimum, maximum);
        bar->setValue(value);
        bar->setInvertedAppearance(inverted);
        const QRect inside = bar->rect().adjusted(2, 2, -2, -2);
        const QRect chunk = bar->ChunkRect();
        QVERIFY(std::abs(chunk.width() - share * inside.width()) <= 1.0);
        if (chunk.isEmpty())
            return;
        QCOMPARE(chunk.top(), inside.top());
        QCOMPARE(chunk.height(), inside.height());
        QCOMPARE(inverted ? chunk.right() : chunk.left(), inverted ? inside.right() : inside.left());
        // Painted where it says: the chunk's lower edge in the highlight, the
        // groove beside it in the base colour.
        bar->setTextVisible(false);
        const QImage image = bar->grab().toImage();
        const QPalette& pal = bar->palette();
        const int y = chunk.bottom();
        QCOMPARE(QColor(image.pixel(chunk.center().x(), y)), pal.color(QPalette::Highlight));
        if (chunk.width() < inside.width()) {
            const int beside = inverted ? chunk.left() - 2 : chunk.right() + 2;
            QCOMPARE(QColor(image.pixel(beside, y)), pal.color(QPalette::Base));
        }
    }

    void showsTheBarsText()
    {
        bar->setRange(0, 200);
        bar->setValue(50);
        bar->setFormat(QStringLiteral("%v of %m"));
        QCOMPARE(bar->text(), QStringLiteral("50 of 200"));
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Some pixel of the middle of the groove, right of the chunk, is the
        // text's colour.
        const QImage image = bar->grab().toImage();
        const QColor text = bar->palette().color(QPalette::Text);
        bool found = false;
        for (int x = bar->ChunkRect().right() + 2; x < bar->width() - 2 && !found; ++x)
            for (int y = 3; y < bar->height() - 3 && !found; ++y)
                found = QColor(image.pixel(x, y)) == text;
        QVERIFY(found);
    }

    // Moved along its whole range and painted at every step, on a bar as
    // wide as a large window: no thread is started for it.
    void paintsWithoutOtherThreads()
    {
        window->resize(1280, 60);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->hide();
        const int threads = test::ProcessThreadCount();
        QVERIFY(threads > 0);
        bar->setRange(0, 100);
        for (int i = 0; i <= 100; i += 5) {
            bar->setValue(i);
            (void)bar->grab();
        }
        QCOMPARE(test::ProcessThreadCount(), threads);
    }

    // What the check above sees of the style's own bar half done, as wide
    // (last: the pool's threads stay for a while).
    void theStylesBarStartsThreads()
    {
        window->resize(1280, 60);
        auto* styled = new QProgressBar(window.get());
        styled->setRange(0, 100);
        styled->setValue(50);
        window->layout()->addWidget(styled);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->hide();
        const int threads = test::ProcessThreadCount();
        for (int i = 0; i < 10; ++i) {
            QTest::qWait(40);  // the style moves its stripes by time
            (void)styled->grab();
        }
        if (test::ProcessThreadCount() == threads)
            QSKIP("this Qt paints a progress bar on the GUI thread alone");
        QVERIFY(test::ProcessThreadCount() > threads);
    }

private:
    std::unique_ptr<QWidget> window;
    PlainProgressBar* bar = nullptr;
};

QTEST_MAIN(PlainProgressBarTest)
#include "plain_progress_bar_test.moc"
