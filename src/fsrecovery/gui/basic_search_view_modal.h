// While a box of the Basic Search view is open, the handlers that would open
// another wait: the guard counts the open boxes and, when the last closes,
// runs what waited.
#pragma once

#include "fsrecovery/gui/basic_search_view.h"

#include <QPointer>

namespace torvane {

class BasicSearchView::ModalGuard {
public:
    explicit ModalGuard(BasicSearchView* view) : view_(view) { ++view_->modalOpen_; }
    ~ModalGuard()
    {
        if (--view_->modalOpen_ == 0 && !view_->deferred_.empty())
            QMetaObject::invokeMethod(view_.data(), [v = view_] { if (v) v->RunDeferred(); }, Qt::QueuedConnection);
    }
    ModalGuard(const ModalGuard&) = delete;
    ModalGuard& operator=(const ModalGuard&) = delete;

private:
    QPointer<BasicSearchView> view_;
};

}  // namespace torvane
