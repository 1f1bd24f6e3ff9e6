// The Photo Search dialog: carves pictures out of a sector range by their
// header signatures and shows each one as a thumbnail while the search runs.
//
// The wizard is CarvingSearchDialog's. On the search page the thumbnails are
// decoded by a small pool of threads (thumbnail_view.h) and placed in the
// order the pictures were carved; the view holds 2,000 and is then emptied
// (carved_items_view.h). Stop drops the thumbnails still on their way; the
// carved files stay.
#pragma once

#include "carving/gui/carving_search_dialog.h"
#include "carving/thumbnail_layout.h"
#include "carving/gui/thumbnail_view.h"

#include <atomic>
#include <memory>

namespace torvane {

class CarvedViewFeeder;

inline constexpr char kThumbnailsClearedText[] =
    "To maintain the speed of recovery, thumbnails preview window is cleared after every 2000 thumbnails.";
inline constexpr char kClearingPreviewText[] = "Clearing current preview window...";

class PhotoSearchDialog : public CarvingSearchDialog {
    Q_OBJECT
public:
    explicit PhotoSearchDialog(QWidget* parent = nullptr);
    ~PhotoSearchDialog() override;

    ThumbnailList* ThumbnailView() const { return thumbs_; }
    CarvedViewFeeder* Feeder() const { return feeder_; }
    ThumbnailDecodePool& DecodePool() { return *pool_; }
    // Thumbnails of the running search not placed yet (decoding, waiting for
    // the ones before them, or for a clearing to end).
    bool ThumbnailsPending() const;

signals:
    void thumbnailPlaced(int row);

protected:
    void PrepareResultViews() override;
    void ClearResultViews() override;
    void OnCarvedFileOnWorker(const CarvedFile& file) override;
    void OnSearchStopping() override;

private:
    void OnThumbnailDecoded(ThumbnailDecodePool::Decoded decoded);

    ThumbnailList* thumbs_ = nullptr;   // 1225
    CarvedViewFeeder* feeder_ = nullptr;
    std::unique_ptr<ThumbnailDecodePool> pool_;
    ArrivalOrderBuffer<ThumbnailDecodePool::Decoded> order_;
    std::atomic<std::uint64_t> nextSeq_{0};   // the worker numbers the carved pictures
};

}  // namespace torvane
