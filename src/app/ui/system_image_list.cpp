#include "app/ui/system_image_list.h"

#include "platform/spare_threads.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QMimeType>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

namespace torvane {

namespace {

// Outside a desktop session (a bare X server, a window manager without a
// theme) Qt knows no icon theme and every file would get the same blank
// icon: take the first full theme installed.
void ChooseIconTheme() {
    const QString current = QIcon::themeName();
    if (!current.isEmpty() && current != QLatin1String("hicolor")) return;
    const QStringList paths = QIcon::themeSearchPaths();
    for (const char* name : {"Adwaita", "breeze", "oxygen", "gnome", "Tango", "elementary"}) {
        for (const QString& dir : paths) {
            if (QFileInfo::exists(dir + QLatin1Char('/') + QLatin1String(name) + QStringLiteral("/index.theme"))) {
                QIcon::setThemeName(QLatin1String(name));
                return;
            }
        }
    }
}

}  // namespace

// What the MIME database says of one extension: the theme's names for its
// icon (empty when the type is unknown).
struct FileIconList::Found {
    int index = 0;
    QString iconName;
    QString genericIconName;
};

FileIconList::Found FileIconList::LookUp(int index, const QString& ext)
{
    // QMimeDatabase may be used from any thread; its data is loaded once
    // for the process, on the first lookup.
    static const QMimeDatabase db;
    const QMimeType mime = db.mimeTypeForFile(QStringLiteral("x") + ext, QMimeDatabase::MatchExtension);
    if (!mime.isValid() || mime.isDefault())
        return {index, {}, {}};
    return {index, mime.iconName(), mime.genericIconName()};
}

// The helper thread's queue: extensions to look up, what was found, and
// whether a call to take it is on its way to the GUI thread.
struct FileIconList::Lookups {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<int, QString>> asked;
    std::vector<Found> found;
    bool delivering = false;
    bool stop = false;
};

FileIconList::FileIconList() : lookups_(std::make_shared<Lookups>())
{
    ChooseIconTheme();
    QFileIconProvider provider;
    icons_.append(provider.icon(QFileIconProvider::File));    // 0: no extension
    icons_.append(provider.icon(QFileIconProvider::Folder));  // 1: folders
    // The helper loads the MIME database at once, while the window opens,
    // and then answers the lists' lookups as their rows are first drawn.
    try {
        helper_ = StartSpareWorkerThread([this, lookups = lookups_] {
            LookUp(0, QStringLiteral(".txt"));
            std::unique_lock lock(lookups->mutex);
            for (;;) {
                lookups->wake.wait(lock, [&] { return lookups->stop || !lookups->asked.empty(); });
                if (lookups->stop)
                    return;
                auto [index, ext] = std::move(lookups->asked.front());
                lookups->asked.pop_front();
                lock.unlock();
                Found found = LookUp(index, ext);
                lock.lock();
                lookups->found.push_back(std::move(found));
                if (!lookups->delivering) {
                    lookups->delivering = true;
                    // Queued to this object on the GUI thread: a call still
                    // on its way when the list goes is dropped with it.
                    QMetaObject::invokeMethod(
                        this, [this] { TakeFound(); }, Qt::QueuedConnection);
                }
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had: each extension is looked up as it is asked for.
    }
}

FileIconList::~FileIconList()
{
    if (helper_.joinable()) {
        {
            std::lock_guard lock(lookups_->mutex);
            lookups_->stop = true;
        }
        lookups_->wake.notify_one();
        helper_.join();
    }
}

FileIconList& FileIconList::Shared() {
    static FileIconList list;
    return list;
}

QString FileIconList::ExtensionKey(const QString& path) {
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash) return {};
    return path.mid(dot).trimmed().toLower();
}

QIcon FileIconList::IconFor(const Found& found) const
{
    QIcon icon;
    if (!found.iconName.isEmpty() || !found.genericIconName.isEmpty())
        icon = QIcon::fromTheme(found.iconName, QIcon::fromTheme(found.genericIconName));
    if (icon.isNull()) icon = icons_.at(0);
    return icon;
}

void FileIconList::SendLookup(int index, const QString& ext)
{
    ++resolves_;
    if (!helper_.joinable()) {
        icons_[index] = IconFor(LookUp(index, ext));
        ++settled_;
        return;
    }
    {
        std::lock_guard lock(lookups_->mutex);
        lookups_->asked.emplace_back(index, ext);
    }
    lookups_->wake.notify_one();
}

void FileIconList::TakeFound()
{
    std::vector<Found> found;
    {
        std::lock_guard lock(lookups_->mutex);
        found.swap(lookups_->found);
        lookups_->delivering = false;
    }
    if (found.empty())
        return;
    // The theme is read here, on the GUI thread: QIcon's theme lookup is
    // not made for other threads (and is quick once the theme is loaded).
    for (const Found& f : found)
        if (f.index >= 0 && f.index < icons_.size())
            icons_[f.index] = IconFor(f);
    settled_ += int(found.size());
    emit iconsChanged();
}

int FileIconList::GetIconIndex(const QString& path) {
    const QString ext = ExtensionKey(path);
    if (ext.isEmpty() || ext == QLatin1String(".")) return 0;
    if (const auto it = cache_.constFind(ext); it != cache_.constEnd()) return it.value();
    if (ext == lastExt_) return lastIndex_;
    // The generic icon until the type's own comes in.
    icons_.append(icons_.at(0));
    const int index = int(icons_.size() - 1);
    cache_.insert(ext, index);
    lastExt_ = ext;
    lastIndex_ = index;
    SendLookup(index, ext);
    return index;
}

QIcon FileIconList::Icon(int index) const {
    if (index < 0 || index >= icons_.size()) return icons_.at(0);
    return icons_.at(index);
}

}  // namespace torvane
