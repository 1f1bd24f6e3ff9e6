// Shared pieces of the save tests: a Basic scan of a fixture image, scripted
// answers to the save's questions, a destination that fails on demand, and
// small file helpers.
#pragma once

#include "../e2e/sha256.h"
#include "base/sort_rules.h"
#include "fsrecovery/fat/fat_lost_folder_names.h"
#include "fsrecovery/fat/fat_volume.h"
#include "fsrecovery/search_session.h"
#include "results/save_walkers.h"
#include "savekit/save_session.h"
#include "support/fixtures.h"

#include <cerrno>
#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace torvane::test {

// A fixture volume scanned with the Basic scan, ready to be saved.
struct ScannedImage {
    std::unique_ptr<SearchSession> session = std::make_unique<SearchSession>(RecoveryMode::Basic);
    ScanResults* results = &session->Results();
    DevicePtr device;
    FatVolume fat;
    std::shared_ptr<const VolumeSet> volumes;

    TreeNodeId Root() const { return results->Tree().RootItem(); }
    // The folder item at "/A/B" (the root is "").
    TreeNodeId Item(const std::string& path) const
    {
        TreeModel& tree = results->Tree();
        TreeNodeId node = tree.RootItem();
        std::size_t pos = 1;
        while (node != kNoTreeNode && pos < path.size() + 1 && !path.empty()) {
            std::size_t slash = path.find('/', pos);
            std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
            node = tree.FindChild(node, part);
            if (slash == std::string::npos)
                break;
            pos = slash + 1;
        }
        return node;
    }
};

inline std::string Sha256OfFileForTest(const std::filesystem::path& path) { return Sha256OfFile(path.string()); }

inline std::string ReadWholeFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteWholeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Scans `device` (a FAT volume image) with the Basic scan.
inline ScannedImage ScanDevice(DevicePtr device, const std::string& fsType)
{
    ScannedImage s;
    s.device = device;
    CurrentPartition p;
    p.Descriptor.FsType = fsType;
    p.Descriptor.StartSector = 0;
    p.Descriptor.EndSector = device->SizeBytes() / 512;
    p.Descriptor.EndByte = device->SizeBytes();
    p.RecoveryMode = RecoveryMode::Basic;
    p.Device = device;
    s.session->RunScanHere(p);
    s.fat = FatVolumeFromDescriptor(s.session->Partition().Descriptor);
    s.volumes = s.session->Volumes();
    // Name the lost sub-folders as a user opening the folders would.
    TreeModel& tree = s.results->Tree();
    TreeNodeId root = tree.RootItem();
    for (TreeNodeId n = tree.NextPreOrder(root, root); n != kNoTreeNode; n = tree.NextPreOrder(n, root))
        NameLostSubfolders(*s.results, *device, s.fat, n);
    return s;
}

inline ScannedImage ScanFixture(const std::string& image)
{
    auto geometry = LoadGeometry(image);
    return ScanDevice(OpenFileDevice(FixtureImage(image).string()), geometry.at("fs"));
}

// Answers the save's questions from a script; records what was asked.
class ScriptedQuestions final : public SaveQuestions {
public:
    std::deque<ReplaceReply> replaceReplies;
    std::deque<TooLongReply> tooLongReplies;
    std::vector<std::string> replaceAsked, tooLongAsked, messages;

    ReplaceReply AskReplace(const std::string& existing, const std::string& proposed) override
    {
        replaceAsked.push_back(existing);
        lastProposed = proposed;
        if (replaceReplies.empty())
            return ReplaceReply{ReplaceAnswer::Skip, {}};
        ReplaceReply r = replaceReplies.front();
        replaceReplies.pop_front();
        if ((r.answer == ReplaceAnswer::Rename || r.answer == ReplaceAnswer::RenameAll) && r.path.empty())
            r.path = proposed;
        return r;
    }
    TooLongReply AskTooLong(const std::string& path) override
    {
        tooLongAsked.push_back(path);
        if (tooLongReplies.empty())
            return TooLongReply{};
        TooLongReply r = tooLongReplies.front();
        tooLongReplies.pop_front();
        return r;
    }
    void ShowMessage(const std::string& text) override { messages.push_back(text); }
    std::string lastProposed;
};

// The real file system, with writes that fail once a byte budget is spent
// (a destination that fills up) or with a chosen errno.
class LimitedFileSystem final : public TargetFileSystem {
public:
    LimitedFileSystem(std::uint64_t budget, int error = ENOSPC) : budget_(budget), error_(error) {}
    bool Exists(const std::string& p) override { return real_.Exists(p); }
    bool IsDirectory(const std::string& p) override { return real_.IsDirectory(p); }
    int MakeDirectory(const std::string& p) override
    {
        if (folderError_ != 0) {
            if (foldersLeft_ == 0)
                return folderError_;
            --foldersLeft_;
        }
        return real_.MakeDirectory(p);
    }
    int RemoveFile(const std::string& p) override { return real_.RemoveFile(p); }
    int RemoveDirectory(const std::string& p) override { return real_.RemoveDirectory(p); }
    std::unique_ptr<TargetFile> Create(const std::string& path, int& error) override
    {
        if (failOpens_) {
            error = error_;
            return nullptr;
        }
        auto inner = real_.Create(path, error);
        if (!inner)
            return nullptr;
        return std::make_unique<File>(std::move(inner), *this);
    }
    void FailOpens(bool on) { failOpens_ = on; }
    // Folders after the first `made` fail with `error` (a destination whose
    // folders fill up before its files, or that turns read-only).
    void FailFoldersAfter(std::uint64_t made, int error)
    {
        foldersLeft_ = made;
        folderError_ = error;
    }
    std::uint64_t written = 0;
    // Called after every successful write with the bytes written so far.
    std::function<void(std::uint64_t)> onWrite;

private:
    class File final : public TargetFile {
    public:
        File(std::unique_ptr<TargetFile> inner, LimitedFileSystem& fs) : inner_(std::move(inner)), fs_(fs) {}
        int Write(const void* data, std::size_t length) override
        {
            if (fs_.written + length > fs_.budget_) {
                std::size_t room = static_cast<std::size_t>(fs_.budget_ - fs_.written);
                if (room)
                    inner_->Write(data, room);
                fs_.written += room;
                return fs_.error_;
            }
            fs_.written += length;
            int err = inner_->Write(data, length);
            if (fs_.onWrite)
                fs_.onWrite(fs_.written);
            return err;
        }
        int Close() override { return inner_->Close(); }

    private:
        std::unique_ptr<TargetFile> inner_;
        LimitedFileSystem& fs_;
    };
    TargetFileSystem& real_ = PosixTargetFileSystem();
    std::uint64_t budget_;
    int error_;
    bool failOpens_ = false;
    std::uint64_t foldersLeft_ = 0;
    int folderError_ = 0;
};

// A destination as the FAT and exFAT drivers present it, over a real folder
// (the first one trusted, the save's destination): a name holding one of
// " * : < > ? \ | or ending in a blank is refused with `refusal` (EINVAL
// from the kernel's drivers, ENOENT from the FUSE exFAT driver), dots at the
// end of a name are dropped, and names that differ only in case are one
// name: the one written first stays. `asciiOnly`: a volume mounted without a
// Unicode character set, which refuses every name beyond ASCII too.
// WindowsNames(): NTFS mounted with windows_names instead, which keeps case
// apart and refuses those characters, a dot or a blank at a name's end and
// the names Windows keeps for devices, with EINVAL.
class FatLikeFileSystem final : public TargetFileSystem {
public:
    explicit FatLikeFileSystem(int refusal = EINVAL, bool asciiOnly = false) : refusal_(refusal), ascii_(asciiOnly) {}
    static std::unique_ptr<FatLikeFileSystem> WindowsNames()
    {
        auto fs = std::make_unique<FatLikeFileSystem>(EINVAL);
        fs->windows_ = true;
        return fs;
    }
    bool Exists(const std::string& p) override
    {
        std::string r;
        return Resolve(p, r) == 0 && real_.Exists(r);
    }
    bool IsDirectory(const std::string& p) override
    {
        std::string r;
        return Resolve(p, r) == 0 && real_.IsDirectory(r);
    }
    int MakeDirectory(const std::string& p) override
    {
        std::string r;
        const int error = Resolve(p, r);
        return error ? error : real_.MakeDirectory(r);
    }
    int RemoveFile(const std::string& p) override
    {
        std::string r;
        const int error = Resolve(p, r);
        return error ? error : real_.RemoveFile(r);
    }
    int RemoveDirectory(const std::string& p) override
    {
        std::string r;
        const int error = Resolve(p, r);
        return error ? error : real_.RemoveDirectory(r);
    }
    std::unique_ptr<TargetFile> Create(const std::string& p, int& error) override
    {
        std::string r;
        error = Resolve(p, r);
        return error ? nullptr : real_.Create(r, error);
    }
    void TrustFolder(const std::string& folder) override
    {
        if (root_.empty()) {
            root_ = folder;
            while (root_.size() > 1 && root_.back() == '/')
                root_.pop_back();
        }
    }

private:
    // The path the driver finds for `path` below the destination.
    int Resolve(const std::string& path, std::string& out) const
    {
        const bool inside = !root_.empty() && path.compare(0, root_.size(), root_) == 0 &&
                            (path.size() == root_.size() || path[root_.size()] == '/');
        if (!inside) {
            out = path;
            return 0;
        }
        out = root_;
        for (std::size_t pos = root_.size(); pos < path.size();) {
            if (path[pos] == '/') {
                ++pos;
                continue;
            }
            std::size_t end = path.find('/', pos);
            if (end == std::string::npos)
                end = path.size();
            std::string name = path.substr(pos, end - pos);
            pos = end;
            if (name.find_first_of("\"*:<>?\\|") != std::string::npos)
                return refusal_;
            for (char c : name)
                if (ascii_ && static_cast<unsigned char>(c) >= 0x80)
                    return refusal_;
            if (windows_) {
                std::string base = name.substr(0, name.find('.'));
                for (char& c : base)
                    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                const bool device = base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" ||
                                    (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) &&
                                     base[3] >= '1' && base[3] <= '9');
                if (device || name.back() == '.' || name.back() == ' ')
                    return refusal_;
                out += "/" + name;
                continue;
            }
            while (!name.empty() && name.back() == '.')
                name.pop_back();
            if (name.empty())
                return ENOENT;
            if (name.back() == ' ')
                return refusal_;
            const std::u32string key = FoldCaseKey(name);
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(out, ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                if (FoldCaseKey(it->path().filename().string()) == key) {
                    name = it->path().filename().string();
                    break;
                }
            out += "/" + name;
        }
        return 0;
    }

    TargetFileSystem& real_ = PosixTargetFileSystem();
    std::string root_;
    int refusal_;
    bool ascii_;
    bool windows_ = false;
};

}  // namespace torvane::test
