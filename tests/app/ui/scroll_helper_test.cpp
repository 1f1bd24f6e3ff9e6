// A window smaller than its content scrolls over it: bars only while needed,
// 60-pixel lines, whole pages, stops at both ends, and the content is never
// squeezed below what its layout needs.
#include "base/program_state.h"
#include "app/ui/search_dialog.h"
#include "app/ui/scroll_helper.h"

#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QtTest>

using namespace torvane;

// Checks that ScrollHelper scrolls a content widget inside a window smaller than it. Each test
// starts with a 400x300 window over content whose layout holds an 800x600 frame, so both scroll
// bars are needed. init builds that window, shows it and calls UpdateScrollInfo; cleanup releases
// the helper before deleting the window. The tests resize the window or call SetDisplaySize, then
// call UpdateScrollInfo. They observe the effect through the helper's scroll area: bar visibility,
// bar values and the content's offset in the viewport. A further test checks the same behaviour in
// a search dialog that owns its own helper.
class ScrollHelperTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        window = new QWidget;
        auto* content = new QWidget;
        auto* layout = new QVBoxLayout(content);
        auto* block = new QFrame(content);
        // The frame's minimum size is what the layout needs, and it exceeds the window in both
        // directions.
        block->setMinimumSize(800, 600);
        layout->addWidget(block);
        helper = std::make_unique<ScrollHelper>(window, content);
        window->resize(400, 300);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // Scroll ranges are computed against the shown window size, so this call comes after
        // exposure.
        helper->UpdateScrollInfo();
    }
    void cleanup()
    {
        // The helper goes first, while the window and content it was given are still alive.
        helper.reset();
        delete window;
        window = nullptr;
    }

    void barsOnlyWhileTheWindowIsSmaller()
    {
        QScrollBar* v = helper->Area()->verticalScrollBar();
        QScrollBar* h = helper->Area()->horizontalScrollBar();
        QVERIFY(v->isVisible());
        QVERIFY(h->isVisible());
        QVERIFY(v->maximum() > 0);
        // Both bars are left at their ends, so the later checks prove the values are reset to 0
        // and not merely unchanged.
        v->setValue(v->maximum());
        h->setValue(h->maximum());

        window->resize(1000, 800);
        helper->UpdateScrollInfo();
        // QTRY is used because hiding may happen only after queued layout events.
        QTRY_VERIFY(!v->isVisible());
        QVERIFY(!h->isVisible());
        QCOMPARE(v->value(), 0);
        QCOMPARE(h->value(), 0);
        // With no scrolling left, the content's origin sits at the viewport's origin.
        QCOMPARE(helper->Content()->mapTo(helper->Area()->viewport(), QPoint(0, 0)), QPoint(0, 0));
    }

    void linesPagesAndEnds()
    {
        QScrollBar* v = helper->Area()->verticalScrollBar();
        QCOMPARE(v->singleStep(), ScrollHelper::kLineStep);
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(v->value(), 60);
        // The content moves opposite to the bar: 60 down on the bar places content y at -60.
        QCOMPARE(helper->Content()->mapTo(helper->Area()->viewport(), QPoint(0, 0)).y(), -60);

        // A line down at the bottom does nothing.
        v->setValue(v->maximum());
        const int bottom = v->value();
        v->triggerAction(QAbstractSlider::SliderSingleStepAdd);
        QCOMPARE(v->value(), bottom);

        // A page up near the top stops at 0.
        v->setValue(30);
        // This guard ensures a page step from 30 would overshoot, so the result of 0 shows
        // clamping.
        QVERIFY(v->pageStep() > 30);
        v->triggerAction(QAbstractSlider::SliderPageStepSub);
        QCOMPARE(v->value(), 0);
    }

    void displaySizeWidensButNeverSqueezes()
    {
        window->resize(1000, 800);
        helper->SetDisplaySize(1200, 900);
        QTRY_VERIFY(helper->Area()->horizontalScrollBar()->isVisible());
        // A display size larger than the window enlarges the content, so the horizontal bar
        // reappears at 1000 wide.
        QVERIFY(helper->Content()->width() >= 1200);
        QVERIFY(helper->Content()->height() >= 900);

        // Smaller than the layout needs: the layout's minimum stands.
        helper->SetDisplaySize(100, 100);
        window->resize(400, 300);
        // The window is shrunk again, so bars are needed whatever the requested display size.
        helper->UpdateScrollInfo();
        QTRY_VERIFY(helper->Area()->verticalScrollBar()->isVisible());
        // The 100x100 request does not shrink the content below the frame's 800x600.
        QVERIFY(helper->Content()->width() >= 800);
        QVERIFY(helper->Content()->height() >= 600);
    }

    void aSearchDialogScrollsWhenMadeSmall()
    {
        SearchDialogBase dialog(RecoveryMode::Deep);
        dialog.resize(300, 200);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        ScrollHelper* scroll = dialog.GetScrollHelper();
        QVERIFY(scroll != nullptr);
        // At 300x200 the dialog's content does not fit, so its helper must show a vertical bar.
        QTRY_VERIFY(scroll->Area()->verticalScrollBar()->isVisible());
        // The Back button is still reachable by scrolling down.
        QWidget* back = dialog.findChild<QWidget*>(QStringLiteral("BackButton"));
        QVERIFY(back != nullptr);
        scroll->Area()->verticalScrollBar()->setValue(scroll->Area()->verticalScrollBar()->maximum());
        const QPoint inDialog = back->mapTo(&dialog, QPoint(0, back->height()));
        // After scrolling to the maximum, the button's bottom edge, mapped into the dialog, lies
        // inside the dialog's height.
        QVERIFY2(inDialog.y() <= dialog.height(), "the bottom row scrolls into view");
    }

private:
    QWidget* window = nullptr;
    std::unique_ptr<ScrollHelper> helper;
};

QTEST_MAIN(ScrollHelperTest)
#include "scroll_helper_test.moc"
