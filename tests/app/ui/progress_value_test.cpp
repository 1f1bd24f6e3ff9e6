// A progress bar set through SetProgress / SetProgressValue takes its new
// range and value at once and is painted with the window's next update, not
// inside the call as QProgressBar::setValue paints it; a bar with nothing to
// change is not painted at all.
#include "app/ui/progress_value.h"
#include "app/ui/search_dialog.h"

#include <QProgressBar>
#include <QVBoxLayout>
#include <QtTest>

#include <climits>
#include <memory>

using namespace torvane;

namespace {

// Counts the paint events of the widget it watches.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

}  // namespace

class ProgressValueTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        bar = new QProgressBar(window.get());
        bar->setRange(0, 100);
        bar->setValue(10);
        layout->addWidget(bar);
        window->resize(400, 80);
        counter = std::make_unique<PaintCounter>(bar);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(counter->paints > 0);  // the first paint of the window
        QCoreApplication::processEvents();
        counter->paints = 0;
    }
    void cleanup()
    {
        counter.reset();
        window.reset();
        bar = nullptr;
    }

    // Qt's own setValue paints the bar inside the call: what the helper avoids.
    void setValuePaintsInsideTheCall()
    {
        bar->setValue(60);
        QVERIFY(counter->paints > 0);
    }

    void aChangeIsPaintedWithTheNextUpdate_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("value") << 0 << 100 << 60;
        QTest::newRow("range and value") << 0 << 1000 << 900;
        QTest::newRow("a range the old value lies outside") << 50 << 70 << 55;
        QTest::newRow("a count that ends with nothing to do") << 0 << 1 << 1;
    }
    void aChangeIsPaintedWithTheNextUpdate()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        SetProgress(bar, minimum, maximum, value);
        QCOMPARE(counter->paints, 0);
        QCOMPARE(bar->minimum(), minimum);
        QCOMPARE(bar->maximum(), maximum);
        QCOMPARE(bar->value(), value);
        QVERIFY(bar->updatesEnabled());
        QTRY_VERIFY(counter->paints > 0);
        QCOMPARE(bar->text(), QStringLiteral("%1%").arg((value - minimum) * 100 / (maximum - minimum)));
    }

    // Qt shows the range 0..0 as a busy bar (stripes filled through a thread
    // pool); a range with nothing in it is shown done instead.
    void aRangeOfNothingIsShownDone_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("maximum");
        QTest::addColumn<int>("value");
        QTest::newRow("0..0") << 0 << 0 << 0;
        QTest::newRow("5..5, value beyond") << 5 << 5 << 9;
        QTest::newRow("reversed") << 10 << 3 << 0;
        QTest::newRow("at the top of int") << INT_MAX << INT_MAX << 0;
    }
    void aRangeOfNothingIsShownDone()
    {
        QFETCH(int, minimum);
        QFETCH(int, maximum);
        QFETCH(int, value);
        SetProgress(bar, minimum, maximum, value);
        QCOMPARE(counter->paints, 0);
        QVERIFY(bar->maximum() > bar->minimum());
        QCOMPARE(bar->maximum(), bar->minimum() + 1);
        QCOMPARE(bar->value(), bar->maximum());
        QTRY_VERIFY(counter->paints > 0);
        QCOMPARE(bar->text(), QStringLiteral("100%"));
        // The same again changes nothing.
        counter->paints = 0;
        SetProgress(bar, minimum, maximum, value);
        QCoreApplication::processEvents();
        QCOMPARE(counter->paints, 0);
    }

    // A search step over an empty range of sectors.
    void anEmptySearchRangeIsShownDone()
    {
        SetProgressRange64(bar, 2048, 2048, 1);
        QVERIFY(bar->maximum() > bar->minimum());
        QCOMPARE(bar->value(), bar->maximum());
        UpdateProgress64(bar, 2048, 2048, 2048, 1, false);
        QVERIFY(bar->maximum() > bar->minimum());
        QCOMPARE(bar->value(), bar->maximum());
    }

    void theValueAloneKeepsTheRange()
    {
        SetProgressValue(bar, 75);
        QCOMPARE(counter->paints, 0);
        QCOMPARE(bar->value(), 75);
        QCOMPARE(bar->maximum(), 100);
        QTRY_VERIFY(counter->paints > 0);
    }

    void nothingToChangeIsNotPainted()
    {
        SetProgress(bar, 0, 100, 10);
        SetProgressValue(bar, 10);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(counter->paints, 0);
    }

    // A bar whose window has updates off keeps them off; it is painted when
    // they come back, with the value set meanwhile.
    void aBarWithUpdatesOffStaysSo()
    {
        window->setUpdatesEnabled(false);
        SetProgressValue(bar, 40);
        QCOMPARE(bar->value(), 40);
        QVERIFY(!bar->updatesEnabled());
        QCoreApplication::processEvents();
        QCOMPARE(counter->paints, 0);
        window->setUpdatesEnabled(true);
        QTRY_VERIFY(counter->paints > 0);
        QCOMPARE(bar->value(), 40);
    }

private:
    std::unique_ptr<QWidget> window;
    QProgressBar* bar = nullptr;
    std::unique_ptr<PaintCounter> counter;
};

QTEST_MAIN(ProgressValueTest)
#include "progress_value_test.moc"
