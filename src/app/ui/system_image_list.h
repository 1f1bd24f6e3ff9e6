// FileIconList: icons for file types, looked up once per extension from
// the desktop's icon theme and handed out as small, stable indices (the lists
// keep an icon index per row, and the photo and signature dialogs even store
// it as text in a hidden column, so an index never changes meaning).
//
// Index 0 is the generic file icon (a name without extension), index 1 the
// folder icon. The list is used from the GUI thread only; the file type of a
// new extension is looked up on a helper thread (the first lookup loads the
// MIME database, which on a busy machine held a list's first paint for tens
// of milliseconds), so a new extension shows the generic icon until its own
// comes in, and iconsChanged() tells the lists showing them to repaint.
#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <thread>

namespace torvane {

class FileIconList : public QObject {
    Q_OBJECT
public:
    FileIconList();
    ~FileIconList() override;

    // The one list the program's windows share.
    static FileIconList& Shared();

    // The icon index for a file name or path: its extension (from the last dot
    // of the last path component, dot included) trimmed and lower-cased is the
    // key; no extension gives 0. Never waits for a lookup.
    int GetIconIndex(const QString& path);
    // The extension key GetIconIndex uses ("" when there is none).
    static QString ExtensionKey(const QString& path);

    QIcon Icon(int index) const;
    const QList<QIcon>& Icons() const { return icons_; }
    // How many extensions were sent to be looked up (for tests).
    int ResolveCount() const { return resolves_; }
    // Whether every extension sent has its icon in the list (for tests).
    bool Settled() const { return settled_ == resolves_; }

signals:
    // Icons of new extensions came in (the indices are unchanged): lists that
    // show them repaint, and those holding a copy of Icons() take it again.
    void iconsChanged();

private:
    struct Lookups;  // shared with the helper thread
    struct Found;

    static Found LookUp(int index, const QString& ext);
    void SendLookup(int index, const QString& ext);
    void TakeFound();
    QIcon IconFor(const Found& found) const;

    QList<QIcon> icons_;
    QHash<QString, int> cache_;  // extension -> index
    QString lastExt_;
    int lastIndex_ = 0;
    int resolves_ = 0;
    int settled_ = 0;
    std::shared_ptr<Lookups> lookups_;
    std::thread helper_;
};

}  // namespace torvane
