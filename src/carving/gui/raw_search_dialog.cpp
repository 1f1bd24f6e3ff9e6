#include "carving/gui/raw_search_dialog.h"

#include "base/program_state.h"
#include "carving/gui/carved_items_view.h"

#include <QVBoxLayout>

#include <algorithm>
#include <thread>

namespace torvane {

namespace {

// Two decoders are enough to keep ahead of a disk; more would compete with
// the carving for the processor.
int DecoderThreads()
{
    const unsigned n = std::thread::hardware_concurrency();
    return n >= 4 ? 2 : 1;
}

constexpr std::size_t kThumbnailsOnTheirWay = 32;

}  // namespace

PhotoSearchDialog::PhotoSearchDialog(QWidget* parent)
    : CarvingSearchDialog(torvane::RecoveryMode::Photo, QStringLiteral("Photo"), parent)
{
    setObjectName(QStringLiteral("CRawSearch"));
    thumbs_ = new ThumbnailList(this);
    thumbs_->setMinimumHeight(120);
    ResultsLayout()->addWidget(thumbs_, 1);
    SetClearedNoteText(QString::fromLatin1(kThumbnailsClearedText));
    feeder_ = new CarvedViewFeeder(thumbs_, this, ClearedNoteWidget(), QString::fromLatin1(kClearingPreviewText),
                                     QString::fromLatin1(kThumbnailsClearedText), this);

    pool_ = std::make_unique<ThumbnailDecodePool>(DecoderThreads(), kThumbnailsOnTheirWay);
    pool_->SetDeliver([this](ThumbnailDecodePool::Decoded decoded) {
        PostToGui([this, decoded = std::move(decoded)]() mutable { OnThumbnailDecoded(std::move(decoded)); });
    });
    feeder_->SetDoneHook([this](const CarvedItem& item) { pool_->Release(item.tag); });
    connect(feeder_, &CarvedViewFeeder::itemPlaced, this, &PhotoSearchDialog::thumbnailPlaced);
    connect(thumbs_, &CarvedItemList::itemOpened, this, [this](const QString& path) { OpenCarvedFile(this, path); });
}

PhotoSearchDialog::~PhotoSearchDialog()
{
    StopRunningWork();
    // The decoders end before anything they report to is gone.
    pool_->SetDeliver({});
    pool_.reset();
}

bool PhotoSearchDialog::ThumbnailsPending() const
{
    return pool_->OnTheirWay() > 0 || order_.Waiting() > 0 || feeder_->Waiting() > 0 || feeder_->Clearing();
}

void PhotoSearchDialog::PrepareResultViews()
{
    feeder_->Reset();
    thumbs_->ClearItems();
    pool_->Open();
    order_.Reset(0);
    nextSeq_ = 0;
    thumbs_->show();
}

void PhotoSearchDialog::ClearResultViews()
{
    pool_->Close();
    order_.Reset(0);
    feeder_->Reset();
    thumbs_->ClearItems();
}

void PhotoSearchDialog::OnCarvedFileOnWorker(const CarvedFile& file)
{
    ThumbnailDecodePool::Work work;
    work.seq = nextSeq_.fetch_add(1);
    work.path = QString::fromStdString(file.path);
    work.name = QString::fromStdString(file.name);
    // Waits while the view is behind; a stop lets it go at once.
    pool_->Submit(std::move(work));
}

void PhotoSearchDialog::OnSearchStopping()
{
    // No thumbnail is added once the search is told to stop.
    pool_->Close();
    order_.Reset(0);
    feeder_->Reset();
}

void PhotoSearchDialog::OnThumbnailDecoded(ThumbnailDecodePool::Decoded decoded)
{
    if (decoded.generation != pool_->Generation())
        return;   // from a search that was stopped or left
    const std::uint64_t seq = decoded.seq;
    for (ThumbnailDecodePool::Decoded& due : order_.Put(seq, std::move(decoded))) {
        CarvedItem item;
        item.name = due.name;
        item.path = due.path;
        item.icon = thumbs_->IconOf(due.image);
        item.tag = due.generation;
        feeder_->Add(std::move(item));
    }
}

}  // namespace torvane
