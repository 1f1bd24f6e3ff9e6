// Every window of the program on a small screen: run once on a 1280x800
// screen at twice the scale (640x400 logical pixels) and once on a 1024x600
// screen (TORVANE_EXPECT_SCREEN names the logical size the run must see).
// The main window, each search window, the partition search depth question, the saving
// dialog and the about and support boxes, opened at the size they take by
// themselves, show every one of their buttons wholly in sight without
// scrolling. With TORVANE_SCREENSHOT_DIR set the windows are saved there.
#include "app/main_window.h"
#include "app/ui/search_dialog.h"
#include "app/ui/info_dialogs.h"
#include "base/program_state.h"
#include "carving/gui/raw_search_dialog.h"
#include "carving/gui/sig_duplicate_dialog.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/deep_search_dialog.h"
#include "partsearch/gui/smp_sel_dialog.h"
#include "results/gui/saving_dialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QtTest>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace torvane;

namespace {

// `w` is seen whole inside `window` without scrolling: inside the window
// and inside every widget between them (a scroll area's viewport too).
bool WhollyInSight(QWidget* w, QWidget* window)
{
    const QRect in(w->mapTo(window, QPoint(0, 0)), w->size());
    if (!window->rect().contains(in))
        return false;
    for (QWidget* p = w->parentWidget(); p != nullptr && p != window; p = p->parentWidget()) {
        const QRect shown(p->mapTo(window, QPoint(0, 0)), p->size());
        if (!shown.contains(in))
            return false;
    }
    return true;
}

}  // namespace

class SmallScreenTest : public QObject {
    Q_OBJECT

private slots:
    void theScreenIsTheSmallOne()
    {
        const char* expected = std::getenv("TORVANE_EXPECT_SCREEN");
        if (expected == nullptr)
            QSKIP("run by ctest with a screen of a known size");
        QScreen* screen = QGuiApplication::primaryScreen();
        const QSize size = screen->geometry().size();
        QCOMPARE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()), QString::fromLatin1(expected));
    }

    void everyButtonInSight_data()
    {
        QTest::addColumn<int>("window");
        const char* names[] = {"Basic Search", "Deep Search", "Photo Search", "Signature Search",
                               "partition search depth", "saving", "About us", "Support", "main window"};
        for (int i = 0; i < 9; ++i)
            QTest::newRow(names[i]) << i;
    }

    void everyButtonInSight()
    {
        QFETCH(int, window);
        const std::function<QWidget*()> makers[] = {
            [] { return new BasicSearchDialog; },
            [] { return new DeepSearchDialog; },
            [] { return new PhotoSearchDialog; },
            [] { return new SignatureSearchDialog; },
            [] { return new SearchDepthDialog; },
            [] { return new SavingDialog(SaveRequest{}); },
            [] { return new AboutDialog; },
            [] { return new SupportDialog; },
            [] {
                // Laid out as at start-up: the edition's tiles, fitted to the screen.
                auto* main = new MainWindow;
                main->OnInitDialog();
                return main;
            },
        };
        std::unique_ptr<QWidget> w(makers[window]());
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCoreApplication::processEvents();
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        if (const char* dir = std::getenv("TORVANE_SCREENSHOT_DIR"))
            w->grab().save(QStringLiteral("%1/views-%2-%3x%4.png")
                               .arg(QString::fromLocal8Bit(dir), QString::fromLatin1(QTest::currentDataTag()))
                               .arg(screen.width())
                               .arg(screen.height())
                               .replace(QLatin1Char(' '), QLatin1Char('-')));
        QVERIFY2(w->width() <= screen.width() && w->height() <= screen.height(),
                 qPrintable(QStringLiteral("%1x%2").arg(w->width()).arg(w->height())));
        QStringList hidden;
        int buttons = 0;
        for (QAbstractButton* b : w->findChildren<QAbstractButton*>()) {
            if (!b->isVisible())
                continue;
            ++buttons;
            if (!WhollyInSight(b, w.get()))
                hidden << (b->text().isEmpty() ? b->objectName() : b->text());
        }
        QVERIFY(buttons > 0);
        QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QStringLiteral(", "))));
    }
};

QTEST_MAIN(SmallScreenTest)
#include "small_screen_test.moc"
