// While a box of a file-system search view is open, the handlers that would open
// another wait: the guard counts the open boxes and, when the last closes,
// runs what waited.
#pragma once

#include "fsrecovery/gui/fs_search_view.h"

#include <QPointer>

namespace torvane {

class FileSystemSearchView::ModalGuard {
public:
    explicit ModalGuard(FileSystemSearchView* view) : view_(view) { ++view_->modalOpen_; }
    ~ModalGuard()
    {
        if (--view_->modalOpen_ == 0 && !view_->deferred_.empty())
            QMetaObject::invokeMethod(view_.data(), [v = view_] { if (v) v->RunDeferred(); }, Qt::QueuedConnection);
    }
    ModalGuard(const ModalGuard&) = delete;
    ModalGuard& operator=(const ModalGuard&) = delete;

private:
    QPointer<FileSystemSearchView> view_;
};

}  // namespace torvane
