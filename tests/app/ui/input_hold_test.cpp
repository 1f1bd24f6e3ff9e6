// A window held while its work runs: the user's clicks, keys and shortcuts
// do not reach it, it is not drawn again, a click brings forward the window
// waited on, and once let go it answers as before.
#include "app/ui/input_hold.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace torvane;

namespace {

// Counts the paint events its widget receives, so a case can tell whether holding or releasing a
// window drew it again.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        // Returning false passes every event on, so the counter never changes what the widget
        // itself draws.
        return false;
    }
};

}  // namespace

class InputHoldTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each case: a fresh window with a button, a line edit and a Ctrl+S shortcut,
    // whose clicks and activations are counted by the lambdas below.
    void init()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // The ampersand gives the button the Alt+B mnemonic, which the held window must also
        // swallow.
        button = new QPushButton(QStringLiteral("&Back"), window.get());
        edit = new QLineEdit(window.get());
        layout->addWidget(button);
        layout->addWidget(edit);
        shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), window.get());
        connect(button, &QPushButton::clicked, this, [this] { ++clicks; });
        connect(shortcut, &QShortcut::activated, this, [this] { ++shortcuts; });
        window->resize(300, 120);
        window->show();
        window->activateWindow();
        // Keys and shortcuts only reach an active window, so the case stops here if activation
        // never comes.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        // The counters are fields of the test object and outlive each case, so they start again
        // from zero here.
        clicks = 0;
        shortcuts = 0;
    }
    void cleanup()
    {
        // The hold is released before the window goes, so a case that fails while holding leaves
        // nothing held for the next.
        SetInputHeld(window.get(), false);
        window.reset();
    }

    void heldWindowTakesNoInputAndKeepsItsLook()
    {
        edit->setFocus();
        PaintCounter paints(button);
        // Paints still pending from the focus change are flushed first and then forgotten, so only
        // paints caused by the hold are counted.
        QCoreApplication::processEvents();
        paints.paints = 0;

        SetInputHeld(button, true);  // a child stands for its window
        QVERIFY(InputHeld(window.get()));
        // The line edit is a sibling of the button, so a true here shows the hold covers the whole
        // window, not only the widget passed in.
        QVERIFY(InputHeld(edit));
        QCoreApplication::processEvents();
        QCOMPARE(paints.paints, 0);
        // The widgets stay enabled; a disabled look would have needed a repaint, which the zero
        // count above already rules out.
        QVERIFY(window->isEnabled() && button->isEnabled());
        // Nor is it drawn again when let go.
        SetInputHeld(window.get(), false);
        QCoreApplication::processEvents();
        QCOMPARE(paints.paints, 0);
        SetInputHeld(window.get(), true);

        // Each path in turn: a mouse click, typed keys, the shortcut and the mnemonic; none may
        // get through.
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        QTest::keyClick(window.get(), Qt::Key_B, Qt::AltModifier);
        QCOMPARE(clicks, 0);
        QCOMPARE(shortcuts, 0);
        QCOMPARE(edit->text(), QString());

        // Once released, the same inputs give one click, one shortcut and the text "abc".
        SetInputHeld(window.get(), false);
        QVERIFY(!InputHeld(window.get()));
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::keyClicks(edit, QStringLiteral("abc"));
        QTest::keyClick(window.get(), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(clicks, 1);
        QCOMPARE(shortcuts, 1);
        QCOMPARE(edit->text(), QStringLiteral("abc"));
    }

    void holdingTwiceIsHoldingOnce()
    {
        // A second hold is not counted, so one release ends it and the next click arrives.
        SetInputHeld(window.get(), true);
        SetInputHeld(window.get(), true);
        SetInputHeld(window.get(), false);
        QVERIFY(!InputHeld(window.get()));
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
    }

    void clickOnHeldWindowBringsForwardTheWindowWaitedOn()
    {
        // The dialog is a child of the window, so it goes with the window in cleanup.
        auto* waitWindow = new QDialog(window.get());
        auto* cancel = new QPushButton(QStringLiteral("Cancel"), waitWindow);
        int cancels = 0;
        connect(cancel, &QPushButton::clicked, this, [&cancels] { ++cancels; });
        waitWindow->resize(150, 60);
        SetInputHeld(window.get(), true);
        waitWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(waitWindow));
        // The held window is made active again so the click below lands on it and not on the
        // dialog.
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));

        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 0);
        QVERIFY(QTest::qWaitForWindowActive(waitWindow));
        // The window waited on takes input as ever.
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancels, 1);
    }

    // A separate top-level window, not a child, stays outside the hold.
    void otherWindowsAreNotHeld()
    {
        QWidget other;
        auto* otherButton = new QPushButton(QStringLiteral("Other"), &other);
        int otherClicks = 0;
        connect(otherButton, &QPushButton::clicked, this, [&otherClicks] { ++otherClicks; });
        other.show();
        QVERIFY(QTest::qWaitForWindowExposed(&other));
        SetInputHeld(window.get(), true);
        QVERIFY(!InputHeld(&other));
        QTest::mouseClick(otherButton, Qt::LeftButton);
        QCOMPARE(otherClicks, 1);
    }

    void aClosedHeldWindowIsForgotten()
    {
        SetInputHeld(window.get(), true);
        // The window is destroyed while still held; a window made afterwards must take clicks as
        // usual.
        window.reset();
        QWidget next;
        auto* nextButton = new QPushButton(QStringLiteral("Next"), &next);
        int nextClicks = 0;
        connect(nextButton, &QPushButton::clicked, this, [&nextClicks] { ++nextClicks; });
        next.show();
        QVERIFY(QTest::qWaitForWindowExposed(&next));
        QVERIFY(!InputHeld(&next));
        QTest::mouseClick(nextButton, Qt::LeftButton);
        QCOMPARE(nextClicks, 1);
    }

private:
    // Owned here; the button, line edit and shortcut are owned by it through their Qt parent and
    // are pointed at only.
    std::unique_ptr<QWidget> window;
    QPushButton* button = nullptr;
    QLineEdit* edit = nullptr;
    QShortcut* shortcut = nullptr;
    int clicks = 0;
    int shortcuts = 0;
};

QTEST_MAIN(InputHoldTest)
#include "input_hold_test.moc"
