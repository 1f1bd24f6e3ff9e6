/*
 * Decodes thumbnails on a pool of worker threads and turns them into list icons. Submit puts work
 * in a queue and counts it in onTheirWay_, and blocks while that count is at capacity. Workers run
 * Decode and hand each result to the deliver callback. Release gives room back once a picture has
 * been placed. Close and Open each bump the generation and zero the count, so a late Release from
 * the previous search frees no room in the new one. ThumbnailList wraps each decoded image as an
 * icon, or uses the placeholder for a null image.
 */
#include "carving/gui/thumbnail_view.h"

#include "carving/thumbnail_layout.h"
#include "platform/thread_priority.h"

#include <QPainter>
#include <QPixmap>

#include <algorithm>

namespace torvane {

// ---- the pool ----------------------------------------------------------------------------

ThumbnailDecodePool::ThumbnailDecodePool(int threads, std::size_t capacity)
    : capacity_(std::max<std::size_t>(capacity, 1)), decoder_(DecodeThumbnail)
{
    // Asking for zero or fewer threads still starts one, so queued work is always taken.
    const int n = std::max(threads, 1);
    for (int i = 0; i < n; ++i)
        threads_.push_back(StartWorkerThread([this] { Decode(); }));
}

ThumbnailDecodePool::~ThumbnailDecodePool()
{
    {
        std::lock_guard lock(mutex_);
        // quit_ makes every worker return at its next check. Clearing open_ before the notifies
        // lets a blocked Submit return false instead of waiting forever, which is needed before
        // the joins can finish.
        quit_ = true;
        open_ = false;
        queue_.clear();
    }
    workCv_.notify_all();
    roomCv_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void ThumbnailDecodePool::SetDeliver(std::function<void(Decoded)> deliver)
{
    std::lock_guard lock(mutex_);
    deliver_ = std::move(deliver);
}

bool ThumbnailDecodePool::Submit(Work work)
{
    std::unique_lock lock(mutex_);
    // This waits until there is room or the pool is closed; the closed case falls through to the
    // refusal below.
    roomCv_.wait(lock, [this] { return !open_ || onTheirWay_ < capacity_; });
    if (!open_)
        return false;
    queue_.push_back(std::move(work));
    ++onTheirWay_;
    // The peak is reset only by Open, so it covers one search.
    peak_ = std::max(peak_, onTheirWay_);
    lock.unlock();
    workCv_.notify_one();
    return true;
}

void ThumbnailDecodePool::Release(std::uint64_t generation)
{
    {
        std::lock_guard lock(mutex_);
        // A stale generation, or a count already at zero, is ignored. This keeps the count from
        // underflowing when an item is released twice or after Close.
        if (generation != generation_ || onTheirWay_ == 0)
            return;
        --onTheirWay_;
    }
    roomCv_.notify_one();
}

void ThumbnailDecodePool::Close()
{
    {
        std::lock_guard lock(mutex_);
        open_ = false;
        queue_.clear();
        ++generation_;
        // Zeroing the count releases all room at once. Any Release still in flight carries the old
        // generation and is dropped above.
        onTheirWay_ = 0;
    }
    roomCv_.notify_all();
}

void ThumbnailDecodePool::Open()
{
    {
        std::lock_guard lock(mutex_);
        queue_.clear();
        ++generation_;
        onTheirWay_ = 0;
        peak_ = 0;
        open_ = true;
    }
    roomCv_.notify_all();
}

std::uint64_t ThumbnailDecodePool::Generation() const
{
    std::lock_guard lock(mutex_);
    return generation_;
}

std::size_t ThumbnailDecodePool::OnTheirWay() const
{
    std::lock_guard lock(mutex_);
    return onTheirWay_;
}

std::size_t ThumbnailDecodePool::PeakOnTheirWay() const
{
    std::lock_guard lock(mutex_);
    return peak_;
}

void ThumbnailDecodePool::Decode()
{
    for (;;) {
        Work work;
        std::uint64_t generation = 0;
        std::function<QImage(const QString&)> decoder;
        {
            std::unique_lock lock(mutex_);
            workCv_.wait(lock, [this] { return quit_ || !queue_.empty(); });
            if (quit_)
                return;
            work = std::move(queue_.front());
            queue_.pop_front();
            // The generation is taken at dequeue time. A picture that is decoding when Close runs
            // therefore keeps the old generation, and its Release does nothing.
            generation = generation_;
            // The decoder and the deliver callback are copied under the lock, so decoding and
            // delivery run unlocked while SetDeliver may replace the callback.
            decoder = decoder_;
        }
        Decoded done;
        done.seq = work.seq;
        done.generation = generation;
        done.path = std::move(work.path);
        done.name = std::move(work.name);
        done.image = decoder ? decoder(done.path) : QImage();
        std::function<void(Decoded)> deliver;
        {
            std::lock_guard lock(mutex_);
            // After the destructor has started, a decoded picture is dropped rather than
            // delivered.
            if (quit_)
                return;
            deliver = deliver_;
        }
        if (deliver)
            deliver(std::move(done));
    }
}

// ---- the view -------------------------------------------------------------------------------

ThumbnailList::ThumbnailList(QWidget* parent)
    : CarvedItemList(QSize(kThumbnailWidth, kThumbnailHeight), kThumbnailScrollEvery, parent)
{
    setObjectName(QStringLiteral("ThumbnailView"));
    // The placeholder icon is built once and shared by every item that fails to decode.
    placeholder_ = QIcon(QPixmap::fromImage(PlaceholderThumbnail()));
}

QIcon ThumbnailList::IconOf(const QImage& thumbnail) const
{
    if (thumbnail.isNull())
        return placeholder_;
    return QIcon(QPixmap::fromImage(thumbnail));
}

}  // namespace torvane
