/*
 * Implements input holding with a single event filter over the whole application. The filter is
 * created on first hold, parented to qApp, and installed only while its list of held windows is
 * non-empty. SetInputHeld keeps that list of top-level windows through QPointer, so a window that
 * is deleted reads as null and is dropped at the next Forget. eventFilter swallows each user-input
 * event whose receiver lies in a held window, and on a mouse press it brings the held window's
 * visible child window forward. InputHeld answers from the same list.
 */
#include "app/ui/input_hold.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace torvane {

namespace {

// Close, paint, resize, show and other events are not listed, so they still reach a held window.
bool IsUserInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::InputMethod: return true;
    default: return false;
    }
}

// The widget an event goes to, or the widget owning the shortcut or action
// it goes to.
QWidget* WidgetOf(QObject* receiver)
{
    // Climbs the parents because a shortcut or action receiving the event is a QObject but not a
    // widget. The first widget found decides the window, and the result is null when no ancestor
    // is a widget.
    for (QObject* o = receiver; o != nullptr; o = o->parent()) {
        if (o->isWidgetType())
            return static_cast<QWidget*>(o);
    }
    return nullptr;
}

// The window the user waits on: the last shown visible window of the held
// window's own.
QWidget* FrontWindowOf(QWidget* held)
{
    // Keeps the last match in children() order. Null when the held window has no visible child
    // window, and then a click is just dropped.
    QWidget* front = nullptr;
    for (QObject* child : held->children()) {
        if (!child->isWidgetType())
            continue;
        auto* w = static_cast<QWidget*>(child);
        if (w->isWindow() && w->isVisible())
            front = w;
    }
    return front;
}

class InputHoldFilter : public QObject {
public:
    std::vector<QPointer<QWidget>> held;

    bool Holds(const QWidget* window) const
    {
        for (const QPointer<QWidget>& w : held) {
            if (w.data() == window)
                return true;
        }
        return false;
    }

    void Forget(const QWidget* window)
    {
        // Also removes entries whose window has been deleted, so the list holds no null pointers
        // after a hold or release.
        std::erase_if(held, [window](const QPointer<QWidget>& w) { return w.isNull() || w.data() == window; });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (!IsUserInput(event->type()))
            return false;
        QWidget* widget = WidgetOf(watched);
        if (widget == nullptr)
            return false;
        QWidget* window = widget->window();
        if (!Holds(window))
            return false;
        // Only a press brings the front window forward. Releases, moves and keys on a held window
        // are swallowed with nothing else done.
        if (event->type() == QEvent::MouseButtonPress) {
            if (QWidget* front = FrontWindowOf(window)) {
                front->raise();
                front->activateWindow();
            }
        }
        // An overridden shortcut is not looked for any further.
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        // Returning true stops the event here; no widget of the held window receives it.
        return true;
    }
};

InputHoldFilter* Filter(bool create)
{
    // If qApp deletes the filter as its parent, the QPointer turns null and a later hold creates a
    // new filter.
    static QPointer<InputHoldFilter> filter;
    if (filter.isNull() && create && qApp != nullptr) {
        filter = new InputHoldFilter;
        filter->setParent(qApp);
    }
    return filter.data();
}

}  // namespace

void SetInputHeld(QWidget* window, bool held)
{
    if (window == nullptr)
        return;
    window = window->window();
    // Letting go passes create=false: with no filter there is nothing held, so the function just
    // returns.
    InputHoldFilter* filter = Filter(held);
    if (filter == nullptr)
        return;
    // Checking emptiness before and after means the filter is installed on the first held window
    // and removed after the last one is let go. Forget before emplace_back keeps each window in
    // the list at most once.
    const bool wasEmpty = filter->held.empty();
    filter->Forget(window);
    if (held)
        filter->held.emplace_back(window);
    // The filter looks at every event of the application: it is there only
    // while some window is held.
    if (wasEmpty && !filter->held.empty())
        qApp->installEventFilter(filter);
    else if (!wasEmpty && filter->held.empty())
        qApp->removeEventFilter(filter);
}

bool InputHeld(const QWidget* widget)
{
    if (widget == nullptr)
        return false;
    const InputHoldFilter* filter = Filter(false);
    return filter != nullptr && filter->Holds(widget->window());
}

}  // namespace torvane
