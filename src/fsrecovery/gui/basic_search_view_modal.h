// While a box of the Basic Search view is open, the handlers that would open
// another wait: the guard counts the open boxes and, when the last closes,
// runs what waited.
#pragma once

#include "fsrecovery/gui/basic_search_view.h"

#include <QPointer>

namespace torvane {

class CBasicSearchView::ModalGuard {
public:
    explicit ModalGuard(CBasicSearchView* view) : view_(view) { ++view_->m_nModalOpen; }
    ~ModalGuard()
    {
        if (--view_->m_nModalOpen == 0 && !view_->m_deferred.empty())
            QMetaObject::invokeMethod(view_.data(), [v = view_] { if (v) v->RunDeferred(); }, Qt::QueuedConnection);
    }
    ModalGuard(const ModalGuard&) = delete;
    ModalGuard& operator=(const ModalGuard&) = delete;

private:
    QPointer<CBasicSearchView> view_;
};

}  // namespace torvane
