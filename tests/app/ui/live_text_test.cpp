// A often rewritten value: a new text of the same height repaints without a
// new layout of its window, a text that needs another height gets one, and
// the heights are those a word-wrapped QLabel takes.
#include "app/ui/live_text.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

#include <memory>

using namespace torvane;

namespace {

// Counts the layout requests and paints a widget receives.
class EventCounter : public QObject {
public:
    // The filter is installed at once; the counts cover whatever the widget receives from then on.
    explicit EventCounter(QWidget* w) { w->installEventFilter(this); }
    int layouts = 0;
    int paints = 0;

protected:
    // A LayoutRequest on the window means its layout is to be redone; false lets each event reach
    // the widget as before.
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::LayoutRequest)
            ++layouts;
        else if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// One path long enough to wrap onto a second line at the widths these cases use.
const QString kLongPath = QStringLiteral(
    "/media/user/Recovered/Pictures/2024/Holidays/Family and friends at the lake/IMG_20240715_183012.jpg");

}  // namespace

class LiveTextTest : public QObject {
    Q_OBJECT
private slots:
    // Runs before each case: a caption and the value in row 0, a label spanning row 1, and an
    // empty stretching row 2 that takes the spare height so the rows above keep theirs.
    void init()
    {
        window = std::make_unique<QWidget>();
        auto* grid = new QGridLayout(window.get());
        grid->addWidget(new QLabel(QStringLiteral("Total Files Recovered :"), window.get()), 0, 0);
        value = new LiveText(window.get());
        // Ignored horizontally, so the layout gives the width; heightForWidth, so the text decides
        // the height at that width.
        QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::MinimumExpanding);
        policy.setHeightForWidth(true);
        value->setSizePolicy(policy);
        value->setMinimumWidth(200);
        grid->addWidget(value, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("below"), window.get()), 1, 0, 1, 2);
        grid->setColumnStretch(1, 1);
        grid->setRowStretch(2, 1);
        value->setText(QStringLiteral("0 / 200000"));
        window->resize(500, 200);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCoreApplication::processEvents();
        // The counters come after the first show and its events, so the startup layout and paints
        // are not counted.
        windowEvents = std::make_unique<EventCounter>(window.get());
        valueEvents = std::make_unique<EventCounter>(value);
    }
    void cleanup()
    {
        // The counters go first, while the widgets they watch still exist; value is owned by the
        // window and only cleared.
        windowEvents.reset();
        valueEvents.reset();
        window.reset();
        value = nullptr;
    }

    void sameHeightRepaintsWithoutALayout()
    {
        const QRect before = value->geometry();
        const int measures = value->Measures();
        // Texts from "1234 / 200000" to "24680 / 200000" (20 × 1234) all fit on one line, so each
        // keeps the same height.
        for (int i = 1; i <= 20; ++i) {
            value->setText(QStringLiteral("%1 / 200000").arg(i * 1234));
            QCoreApplication::processEvents();
        }
        QCOMPARE(value->text(), QStringLiteral("24680 / 200000"));
        QCOMPARE(windowEvents->layouts, 0);
        QVERIFY(valueEvents->paints > 0);
        QCOMPARE(value->geometry(), before);
        QCOMPARE(value->Measures(), measures + 20);  // once per new text
        // The same text again: nothing at all.
        valueEvents->paints = 0;
        value->setText(value->text());
        QCoreApplication::processEvents();
        QCOMPARE(valueEvents->paints, 0);
        QCOMPARE(value->Measures(), measures + 20);
    }

    // What it saves: a QLabel asks for a new layout at every new text.
    void qlabelAsksForALayoutAtEveryText()
    {
        // A word-wrapped QLabel in row 3, spanning both columns, for comparison; its first layout
        // is flushed and forgotten before counting.
        auto* label = new QLabel(window.get());
        label->setWordWrap(true);
        qobject_cast<QGridLayout*>(window->layout())->addWidget(label, 3, 0, 1, 2);
        QCoreApplication::processEvents();
        windowEvents->layouts = 0;
        for (int i = 1; i <= 5; ++i) {
            label->setText(QStringLiteral("%1 / 200000").arg(i * 1234));
            QCoreApplication::processEvents();
        }
        // One layout request per setText, five in all.
        QCOMPARE(windowEvents->layouts, 5);
    }

    void anotherHeightGetsANewLayout()
    {
        const int oneLine = value->height();
        value->setText(kLongPath);
        QTRY_VERIFY(windowEvents->layouts > 0);
        QTRY_VERIFY(value->height() > oneLine);
        // The grown height is exactly what the value asks for at its current width.
        QCOMPARE(value->height(), value->heightForWidth(value->width()));
        // And back to one line, after a while.
        windowEvents->layouts = 0;
        value->setText(QStringLiteral("1 / 2"));
        QCoreApplication::processEvents();
        // A shorter text does not shrink the value at once: no layout yet and the taller height
        // still in place.
        QCOMPARE(windowEvents->layouts, 0);
        QVERIFY(value->height() > oneLine);
        QTRY_VERIFY(windowEvents->layouts > 0);
        QTRY_COMPARE(value->height(), oneLine);
    }

    // A long path and a short name taking turns at every tick: one layout
    // for the taller height, then the rows stay where they are; once only
    // short texts come, the height goes back.
    void textsTakingTurnsKeepTheirRows()
    {
        const int oneLine = value->height();
        // Grid items are numbered in the order they were added: caption 0, value 1, the "below"
        // label 2.
        const QWidget* below = window->layout()->itemAt(2)->widget();
        value->setText(kLongPath);
        QTRY_VERIFY(value->height() > oneLine);
        const int twoLines = value->height();
        const int belowAt = below->y();
        windowEvents->layouts = 0;
        for (int i = 0; i < 40; ++i) {
            // Odd ticks set the long path with a number appended, even ticks a short file name, 25
            // ms apart.
            value->setText(i % 2 ? kLongPath + QString::number(i) : QStringLiteral("IMG_%1.jpg").arg(i));
            QTest::qWait(25);
            QCOMPARE(value->height(), twoLines);
            QCOMPARE(below->y(), belowAt);
        }
        // Alternating texts caused no layout at all; the taller height stayed the whole time.
        QCOMPARE(windowEvents->layouts, 0);
        value->setText(QStringLiteral("1 / 2"));
        QTRY_COMPARE(value->height(), oneLine);
        // Once only the short text remains, the value shrinks and the row below moves up.
        QVERIFY(below->y() < belowAt);
        // Resized, it takes the height its text needs at the new width.
        value->setText(kLongPath);
        QTRY_COMPARE(value->height(), twoLines);
        value->setText(QStringLiteral("1 / 2"));
        // Widening the window lays it out anew, and the value takes the one-line height of its
        // short text at the new width.
        window->resize(window->width() + 40, window->height());
        QTRY_COMPARE(value->height(), oneLine);
    }

    // In a window with no room to spare, a text that needs more lines makes
    // the window taller; no wrapped text of the window is squeezed.
    void aWindowWithNoRoomGrows_data()
    {
        // The same case runs for LiveText and for a QLabel, so the two can be compared under the
        // same layout.
        QTest::addColumn<bool>("label");
        QTest::newRow("LiveText") << false;
        QTest::newRow("QLabel") << true;
    }
    void aWindowWithNoRoomGrows()
    {
        QFETCH(bool, label);
        // No stretching row and a minimum width of 560: any extra line must come from the window
        // growing.
        QWidget tight;
        auto* column = new QVBoxLayout(&tight);
        auto* advice = new QLabel(
            QStringLiteral(
                "To stop saving Data press 'Stop' button or Please wait for the process to be completed. It is "
                "strongly recommended that you should allow the software to complete the saving of Data."),
            &tight);
        advice->setWordWrap(true);
        column->addWidget(advice);
        auto* grid = new QGridLayout;
        column->addLayout(grid);
        column->addWidget(new QLabel(QStringLiteral("after"), &tight));
        // Three value widgets in the grid; only the middle one is changed below.
        QWidget* values[3] = {};
        for (int row = 0; row < 3; ++row) {
            grid->addWidget(new QLabel(QStringLiteral("File Path  :"), &tight), row, 0);
            QWidget* v = nullptr;
            if (label) {
                auto* l = new QLabel(QStringLiteral("short"), &tight);
                l->setWordWrap(true);
                v = l;
            } else {
                auto* l = new LiveText(&tight);
                l->setText(QStringLiteral("short"));
                v = l;
            }
            QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::MinimumExpanding);
            policy.setHeightForWidth(true);
            v->setSizePolicy(policy);
            v->setMinimumWidth(200);
            grid->addWidget(v, row, 1);
            values[row] = v;
        }
        grid->setColumnStretch(1, 1);
        tight.setMinimumWidth(560);
        tight.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tight));
        QCoreApplication::processEvents();
        const int before = tight.height();
        QWidget* v = values[1];
        QString text;
        for (int i = 0; i < 6; ++i) {
            // The text grows by one whole path each step: one path at i = 0, six at i = 5, each
            // needing more lines.
            text += kLongPath;
            if (label)
                static_cast<QLabel*>(values[1])->setText(text);
            else
                static_cast<LiveText*>(values[1])->setText(text);
            // Every wrapped text of the window gets the height it needs.
            QTRY_VERIFY2(v->height() >= v->heightForWidth(v->width()),
                         qPrintable(QStringLiteral("%1 lines: %2 < %3")
                                        .arg(i + 1)
                                        .arg(v->height())
                                        .arg(v->heightForWidth(v->width()))));
            // The advice label above shares the column, so growth of the value must not come out
            // of its height.
            QTRY_VERIFY2(advice->height() >= advice->heightForWidth(advice->width()),
                         qPrintable(QStringLiteral("%1 lines: the text above is squeezed").arg(i + 1)));
        }
        // After six steps the window as a whole is taller than when it was first shown.
        QVERIFY(tight.height() > before);
    }

    void heightsAreAWrappedLabels_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("width");
        QTest::newRow("count") << QStringLiteral("36174 / 200000") << 300;
        QTest::newRow("long path, wide") << kLongPath << 600;
        QTest::newRow("long path, narrow") << kLongPath << 200;
        QTest::newRow("words") << QStringLiteral("F0036182.BIN (64 Byte) and some more words to wrap") << 150;
        // An empty text, for which the label's height falls back to its size hint.
        QTest::newRow("empty") << QString() << 300;
    }
    void heightsAreAWrappedLabels()
    {
        QFETCH(QString, text);
        QFETCH(int, width);
        QLabel label(text);
        label.setWordWrap(true);
        // Plain text format, so the label lays out the text as characters, as the value draws it.
        label.setTextFormat(Qt::PlainText);
        LiveText live;
        live.setText(text);
        // An empty label has no height for a width: its hint's is the one.
        const int expected = label.heightForWidth(width) >= 0 ? label.heightForWidth(width) : label.sizeHint().height();
        QCOMPARE(live.heightForWidth(width), expected);
    }

    void paintsItsText()
    {
        value->setText(QStringLiteral("XXXXXXXX"));
        // The grab paints the widget into an image, so what is checked is what would be shown.
        const QImage image = value->grab().toImage();
        // The bottom-right pixel stands for the background; the left-aligned text is sought in the
        // left half.
        const QColor background = image.pixelColor(image.width() - 1, image.height() - 1);
        int inked = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width() / 2; ++x)
                inked += image.pixelColor(x, y) != background;
        // More than twenty pixels differing from the background means the eight letters were
        // drawn.
        QVERIFY(inked > 20);
    }

private:
    // Owned here; value is owned by the window and only pointed at, the counters are owned here
    // and made in init.
    std::unique_ptr<QWidget> window;
    LiveText* value = nullptr;
    std::unique_ptr<EventCounter> windowEvents;
    std::unique_ptr<EventCounter> valueEvents;
};

QTEST_MAIN(LiveTextTest)
#include "live_text_test.moc"
