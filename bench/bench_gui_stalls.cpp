// How long the GUI thread stops answering, step by step, while the Basic
// Search window works on a large volume: the scan (to its results and the
// root's listing), the listing of the largest folder, ticking the root, and
// the save of everything (to its completion box). Run offscreen.
//
// The volumes: FAT32, exFAT and NTFS images of 200,000 files each, made with
// the real tools by bench/make-gui-stall-volumes.sh (run by this program
// when they are missing; needs root and FUSE) in TORVANE_STALL_VOLUMES
// (default: stall-volumes in the build's bench folder); never in git. Their
// number of files is TORVANE_STALL_FILES when set. They are sparse (some
// 50 MB on disk for 20,000 files); delete the folder when done. Each is read twice:
// from the page cache, and through a device that sleeps 1 ms before every
// read (a slow or failing disk, the usual case in recovery).
//
// The watch: a 1 ms timer on the GUI thread that records the longest gap
// between two of its turns; nothing else. The GUI thread's own work counts
// as much as a wait for a worker's lock. The aim is at most 50 ms per step.
// A second watch wakes the GUI thread every 2 ms from another thread, as a
// window manager's ping would, and records the longest wait of one
// (answer_*_ms): what a click would wait, whatever the event loop does with
// its timers.
// Each benchmark reports the longest gap of each step (stall_*_ms) and the
// step's length (*_s); a table is printed at the end.
// A step whose longest gap passes 40 ms prints, to standard error, the GUI
// thread's stacks and system calls sampled during it (StallSampler): what it
// ran or waited on, and where it waited in the kernel (its kernel stack, as
// root): a wait for the process's memory-map lock is the program's lock. A
// watch notes where the sampler and the GUI thread wait in the kernel when
// the sampler itself is held (it may wait for the same lock as the GUI
// thread): a gap without samples then still shows a cause. So does the
// event loop: a gap the GUI thread slept through inside its loop's poll,
// its 1 ms timer due, is a wake-up the machine did not deliver.
// A page-in counts as the program's only when its own memory grew during
// the step; else the machine pushed its pages out, and a gap is charged
// only when what is left without that wait and the machine's time still
// reaches 50 ms. So does the GUI thread's running that the samples found
// in the kernel's reclaim (a machine short of memory makes the thread that
// asks for a page free others first) or in reading a page of code back.
//
// Lost machine time. On a virtual machine the host may stop a virtual
// processor for tens of milliseconds; the guest then counts the time as
// neither run nor waited for by the threads it held, so a gap of that kind
// shows the GUI thread neither running nor waiting for a processor, like a
// wait on a lock. A third thread, the reference, tells them apart: it only
// sleeps 1 ms at a time, takes no lock and keeps to the processor the GUI
// thread last ran on (the host stops one virtual processor at a time), so a
// gap of its own that neither its running nor its waiting for a processor
// explains is time the machine did not run that processor. It runs at a
// real-time priority where the system grants it (as root), so it is not
// queued behind the GUI thread and sees the machine's time also while the
// GUI thread runs (the guest counts a stopped processor's time as the
// running time of the thread it held, when the processor runs again: the
// reference reads the GUI thread's running time at each of its turns, and
// growth beyond the rest of a lost interval is the machine's time booked as
// the GUI thread's running, not its work). A virtual
// processor the host is slow to run again after it idled shows in the guest
// as a wait for a processor instead: the GUI thread ready, no thread of the
// process running; or, when the GUI thread was being woken onto such a
// processor, as neither running nor waiting: a watch thread on every
// processor (pinned, like the reference otherwise) tells what each lost, and
// the time the processors the GUI thread turned on at a gap's ends lost
// while it neither ran nor waited is the machine's too; so is what they
// lost while it waited for a processor, where no sample tells who held it. stall_*_program_ms is the longest gap of the GUI thread
// less the machine's time in it (MachineNs): the part the reference lost and
// the part of the GUI thread's wait for a processor beyond the processor time
// the process's other threads ran in the gap: what remains is the program's (its work, its
// locks and reads, its wait for a processor its own threads held). Where the
// sampler saw the GUI thread ready during a gap (from 10 ms on), it also looked for a
// thread of the program holding the GUI thread's processor (ready on it and
// running there in the next millisecond); only that share of the wait is
// counted as held by the program's threads (a worker running on another
// processor, or queued on this one behind the machine's threads, keeps
// nobody from it). A GUI thread that says it sleeps but has no wait channel
// stands on a run queue (preempted on its way to sleep): it is sampled as
// ready. When every sample of a gap found it ready, with no thread of the
// program on its processor, what its running and its wait leave of the gap
// is the machine's too. A gap without any sample books the GUI thread's
// wait for a processor to the program's threads, up to the processor time
// they ran: the one rule that charges a gap without evidence. Its workers
// run below the GUI thread's priority, and the scheduler keeps a thread
// from a processor behind such threads for at most about a slice of theirs
// each time it waits; their share is bounded so (WorkerClocks). Each long
// gap also tells how often the sampler woke in it and where it was at its
// end; a stretch the sampler spent in its reads of /proc counts as a pause.
// Where the GUI thread waits for the toolkit's painting thread (a large fill
// split over its pool), the sampler reads that thread too: a wait while it
// stood ready but did not run, with no thread of the program on its
// processor, is the machine's; a wait while it ran is the program's.
//
// Saves go to TORVANE_STALL_DEST (default /dev/shm) and are removed after;
// TORVANE_STALL_SAVE=0 leaves the save out.
#include "app/ui/tree_item_model.h"
#include "app/ui/tri_state_tree.h"
#include "app/ui/worker_wake.h"
#include "base/program_state.h"
#include "disk/drive_refresh.h"
#include "disk/gui/drive_tree_view.h"
#include "fsrecovery/gui/basic_search_dialog.h"
#include "fsrecovery/gui/basic_search_view.h"
#include "platform/device_registry.h"
#include "platform/spare_threads.h"
#include "platform/thread_priority.h"
#include "results/gui/save_browse_dialog.h"
#include "support/device_doubles.h"
#include "support/fixtures.h"
#include "support/gui_support.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <type_traits>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace {

using namespace torvane;
namespace fs = std::filesystem;

// A volume image behind an MBR that lists it as one partition at sector 2048.
class PartitionedVolume final : public Device {
public:
    PartitionedVolume(DevicePtr volume, std::uint8_t type) : volume_(std::move(volume)), head_(kHead, '\0')
    {
        auto put32 = [this](std::size_t at, std::uint32_t v) { std::memcpy(head_.data() + at, &v, 4); };
        head_[446 + 4] = static_cast<char>(type);
        put32(446 + 8, kHead / kSectorSize);
        put32(446 + 12, static_cast<std::uint32_t>(volume_->SizeBytes() / kSectorSize));
        head_[510] = 0x55;
        head_[511] = static_cast<char>(0xAA);
        path_ = volume_->Path() + " (partitioned)";
    }
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        auto* out = static_cast<char*>(buffer);
        std::int64_t done = 0;
        if (offset < kHead) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kHead - offset));
            std::memcpy(out, head_.data() + offset, n);
            done = static_cast<std::int64_t>(n);
            if (n == length)
                return done;
        }
        const std::int64_t got = volume_->ReadAt(offset + done - kHead, out + done, length - done);
        if (got < 0)
            return done > 0 ? done : got;
        return done + got;
    }
    std::uint64_t SizeBytes() const override { return kHead + volume_->SizeBytes(); }
    const std::string& Path() const override { return path_; }

private:
    static constexpr std::uint64_t kHead = 2048 * kSectorSize;
    DevicePtr volume_;
    std::string head_;
    std::string path_;
};

// Counts the reads a step asks of the source: how many, how many bytes, how
// many small ones (under 64 KiB: folder, FAT and record sectors, not the
// sweep's blocks), and how many of those read again a range read before in
// the same step; and, for the repeats, which of the program's functions
// asked (the first frame of the program above the device layer).
class ReadCounter final : public Device {
public:
    explicit ReadCounter(DevicePtr inner) : inner_(std::move(inner)) {}
    std::int64_t ReadAt(std::uint64_t offset, void* buffer, std::size_t length) override
    {
        const bool small = length < 64 * 1024;
        bool repeat = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++reads_;
            bytes_ += length;
            if (small) {
                ++small_;
                repeat = !seen_.insert({offset, length}).second;
                repeats_ += repeat ? 1 : 0;
            }
        }
        if (repeat && traced_.fetch_add(1) < 4096) {
            void* frames[24];
            const int depth = ::backtrace(frames, 24);
            std::string asker = "?";
            for (int i = 1; i < depth; ++i) {
                Dl_info info{};
                if (::dladdr(frames[i], &info) == 0 || !info.dli_sname)
                    continue;
                int status = 0;
                char* name = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
                const std::string text = status == 0 && name ? name : info.dli_sname;
                std::free(name);
                if (text.find("torvane::") == std::string::npos || text.find("ReadAt") != std::string::npos ||
                    text.find("SectorReader") != std::string::npos || text.find("ReadCache") != std::string::npos ||
                    text.find("ReadSectors") != std::string::npos || text.find("Device") != std::string::npos)
                    continue;
                asker = text.substr(0, 100);
                break;
            }
            std::lock_guard<std::mutex> lock(mutex_);
            ++askers_[asker];
        }
        return inner_->ReadAt(offset, buffer, length);
    }
    std::uint64_t SizeBytes() const override { return inner_->SizeBytes(); }
    const std::string& Path() const override { return inner_->Path(); }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        reads_ = bytes_ = small_ = repeats_ = 0;
        seen_.clear();
        askers_.clear();
        traced_ = 0;
    }
    std::string Report()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        char line[256];
        std::snprintf(line, sizeof line, "    reads %llu, %.1f MiB; small reads %llu, of which %llu read a range again",
                      reads_, static_cast<double>(bytes_) / 1048576.0, small_, repeats_);
        std::string out = line;
        std::vector<std::pair<std::uint64_t, std::string>> top;
        for (const auto& [asker, n] : askers_)
            top.emplace_back(n, asker);
        std::sort(top.rbegin(), top.rend());
        for (std::size_t i = 0; i < top.size() && i < 4; ++i)
            out += (i ? ", " : "; asked again by ") + top[i].second + " " + std::to_string(top[i].first);
        return out + "\n";
    }

private:
    DevicePtr inner_;
    std::mutex mutex_;
    unsigned long long reads_ = 0, bytes_ = 0, small_ = 0, repeats_ = 0;
    std::set<std::pair<std::uint64_t, std::size_t>> seen_;
    std::map<std::string, std::uint64_t> askers_;
    std::atomic<int> traced_{0};  // repeats whose asker was looked up (a stack each)
};

// CPU time of the calling thread, in nanoseconds.
qint64 ThreadCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Processor time of the whole process (every thread), in nanoseconds.
qint64 ProcessCpuNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Page faults of the calling thread that had to wait for a read (a page of
// code or data the kernel had dropped to make room).
long ThreadMajorFaults()
{
    rusage use{};
    ::getrusage(RUSAGE_THREAD, &use);
    return use.ru_majflt;
}

// Page faults of the calling thread, minor and major, from its stat (the
// same counts as getrusage's, read the way the sampler reads them).
std::pair<long, long> ThreadFaults()
{
    static thread_local const int fd = ::open("/proc/thread-self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {0, 0};
    char text[512] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return {0, 0};
    const char* p = static_cast<const char*>(::memrchr(text, ')', static_cast<std::size_t>(got)));
    if (!p)
        return {0, 0};
    // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt.
    char state = 0;
    long ppid = 0, pgrp = 0, session = 0, tty = 0, tpgid = 0, minflt = 0, cminflt = 0, majflt = 0;
    unsigned long flags = 0;
    if (std::sscanf(p + 1, " %c %ld %ld %ld %ld %ld %lu %ld %ld %ld", &state, &ppid, &pgrp, &session, &tty, &tpgid,
                    &flags, &minflt, &cminflt, &majflt) != 10)
        return {0, 0};
    return {minflt, majflt};
}

// The resident set of the process, in MiB.
double ResidentMiB()
{
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    unsigned long size = 0, resident = 0;
    const int n = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return n == 2 ? static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0 : 0;
}

// The page-in probe: the share of the program's code (the executable's and
// its libraries' executable mappings) that is in memory now, in percent. A
// page of code not in memory is one the GUI thread waits for when it runs it.
double ResidentCodePercent()
{
    std::FILE* f = std::fopen("/proc/self/maps", "r");
    if (!f)
        return -1;
    const long page = ::sysconf(_SC_PAGESIZE);
    std::size_t pages = 0, resident = 0;
    char line[1024];
    while (std::fgets(line, sizeof line, f)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line, "%lx-%lx %7s", &from, &to, perms) != 3 || std::strcmp(perms, "r-xp") != 0 ||
            !std::strchr(line, '/'))
            continue;
        const std::size_t n = (to - from) / static_cast<unsigned long>(page);
        std::vector<unsigned char> in(n);
        if (::mincore(reinterpret_cast<void*>(from), to - from, in.data()) != 0)
            continue;
        pages += n;
        for (unsigned char c : in)
            resident += c & 1;
    }
    std::fclose(f);
    return pages ? 100.0 * static_cast<double>(resident) / static_cast<double>(pages) : -1;
}

// The benchmark's own threads (the sampler, the reference, the answer
// probe): they are not the program's, so a processor they hold is not held
// by the program.
std::mutex benchTidsMutex;
std::set<pid_t> benchTids;
// The processor time the benchmark's own threads (the reference, the
// processor watches, the sampler and its watch, the answer probe) ran, in
// nanoseconds: taken from the process's other threads' time, which stands
// for the program's.
std::atomic<qint64> benchCpuNs{0};

void NoteBenchThread()
{
    std::lock_guard<std::mutex> lock(benchTidsMutex);
    benchTids.insert(static_cast<pid_t>(::syscall(SYS_gettid)));
}

// Adds what the calling benchmark thread ran since `counted` to benchCpuNs.
void CountBenchCpu(qint64& counted)
{
    const qint64 now = ThreadCpuNs();
    benchCpuNs.fetch_add(now - counted, std::memory_order_relaxed);
    counted = now;
}

// State letter and processor (fields 3 and 39) of a thread's stat.
bool ReadTaskState(pid_t tid, char* state, int* cpu)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return false;
    char buffer[1024] = {};
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    const char* close = static_cast<const char*>(::memrchr(buffer, ')', n));
    if (!close || close + 2 >= buffer + n)
        return false;
    *state = close[2];
    // Field 3 is the state; count 36 more fields to the processor (39).
    const char* p = close + 2;
    for (int field = 3; field < 39 && p; ++field) {
        p = std::strchr(p, ' ');
        if (p)
            ++p;
    }
    if (!p)
        return false;
    *cpu = std::atoi(p);
    return true;
}

// Nanoseconds on the monotonic clock, the same for every thread.
// Milliseconds from the environment (`fallback` when unset or not above 0), in nanoseconds.
qint64 EnvMsAsNs(const char* name, long fallback)
{
    const char* env = std::getenv(name);
    const long ms = env && *env ? std::strtol(env, nullptr, 10) : fallback;
    return static_cast<qint64>(ms > 0 ? ms : fallback) * 1000000;
}

qint64 MonotonicNs()
{
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A thread's running time so far, in nanoseconds (its schedstat; -1 where missing).
qint64 TaskRunNs(pid_t tid)
{
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/schedstat";
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return -1;
    unsigned long long running = 0;
    const bool read = std::fscanf(f, "%llu", &running) == 1;
    std::fclose(f);
    return read ? static_cast<qint64>(running) : -1;
}

// Whether a thread of the program other than `except` (and other than the
// benchmark's own) holds processor `cpu`: ready on it and running there
// within the next millisecond (it ran at least a third of it). Only such a
// thread keeps a thread queued on that processor from it; a worker queued
// on the same processor behind the machine's threads waits as the GUI
// thread does and keeps nobody.
bool ProgramThreadOnCpu(int cpu, pid_t except)
{
    std::set<pid_t> own;
    {
        std::lock_guard<std::mutex> lock(benchTidsMutex);
        own = benchTids;
    }
    std::vector<std::pair<pid_t, qint64>> ready;  // ready on `cpu`, with their running time
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task", error)) {
        const pid_t tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        if (tid <= 0 || tid == except || own.count(tid))
            continue;
        char state = '?';
        int on = -1;
        if (ReadTaskState(tid, &state, &on) && state == 'R' && on == cpu)
            ready.emplace_back(tid, TaskRunNs(tid));
    }
    if (ready.empty())
        return false;
    const qint64 from = MonotonicNs();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const qint64 window = MonotonicNs() - from;
    for (const auto& [tid, before] : ready) {
        char state = '?';
        int on = -1;
        const qint64 after = TaskRunNs(tid);
        if (before >= 0 && after >= 0 && ReadTaskState(tid, &state, &on) && on == cpu && (after - before) * 3 >= window)
            return true;
    }
    return false;
}

// The calling thread's wait for a processor so far, in nanoseconds, and the
// number of times it got one (the kernel's schedstat; 0 where it is missing).
// On a loaded machine the wait tells a stall the machine caused from one the
// program caused (a lock, a read).
std::pair<qint64, long> ThreadSchedStat()
{
    // Each thread opens its own: the file is bound to the thread that opened it.
    static thread_local const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {0, 0};
    char text[96] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    if (got <= 0)
        return {0, 0};
    unsigned long long running = 0, queued = 0, slices = 0;
    if (std::sscanf(text, "%llu %llu %llu", &running, &queued, &slices) < 2)
        return {0, 0};
    return {static_cast<qint64>(queued), static_cast<long>(slices)};
}

// Time the calling thread has spent ready to run but waiting for a
// processor, in nanoseconds.
qint64 ThreadQueuedNs() { return ThreadSchedStat().first; }

// The processor time of the program's workers: its threads that run below
// the GUI thread's priority (a higher nice value; the program lowers each
// worker's own, kWorkerNiceSteps). The scheduler gives a thread at the GUI
// thread's nice value so much more weight than them that, each time the GUI
// thread is woken or preempted, it waits at most about one slice of theirs
// (kWorkerSliceNs) before it runs again: a wait for a processor longer than
// that was not theirs, however long they ran. The toolkit's own threads
// (started by the GUI thread) keep its priority, and count in full.
// A thread of normal priority lists the program's threads every 100 ms,
// each with whether it runs below the GUI thread; the GUI thread reads their
// clocks at each turn, without a lock it could wait for. What the others
// ran beyond the listed threads is threads too short-lived to be listed.
class WorkerClocks {
public:
    // The scheduler's base slice on 8 processors and more (0.75 ms times
    // 1 + log2 of the processors, up to 8), with a margin.
    static constexpr qint64 kWorkerSliceNs = 4000000;

    WorkerClocks() : guiTid_(static_cast<pid_t>(::syscall(SYS_gettid))), thread_([this] { Run(); }) {}
    ~WorkerClocks()
    {
        stop_ = true;
        thread_.join();
    }
    // What the listed threads ran since the last call, in nanoseconds:
    // those below the GUI thread's priority (workers) and those at it (the
    // GUI thread only). A thread newly listed counts from its first call:
    // a worker's running before counts as the toolkit's (the larger share
    // for the program).
    struct Ran {
        qint64 workers = 0, atGuiPriority = 0;
    };
    Ran RanSinceLast()
    {
        if (generation_.load(std::memory_order_acquire) != seen_) {
            std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
            if (lock.owns_lock()) {
                std::vector<Clock> next;
                next.reserve(listed_.size());
                for (const auto& [tid, worker] : listed_) {
                    const auto found = std::find_if(clocks_.begin(), clocks_.end(),
                                                    [tid = tid](const Clock& c) { return c.tid == tid; });
                    next.push_back(found != clocks_.end() ? Clock{tid, found->last, worker} : Clock{tid, -1, worker});
                }
                seen_ = generation_.load(std::memory_order_relaxed);
                clocks_ = std::move(next);
            }
        }
        Ran ran;
        for (Clock& c : clocks_) {
            timespec t{};
            // The clock of another thread of the process: its tid, inverted,
            // shifted by three, with the per-thread scheduler clock's bits.
            const clockid_t id = static_cast<clockid_t>((~static_cast<unsigned>(c.tid)) << 3) | 6;
            if (::clock_gettime(id, &t) != 0)
                continue;
            const qint64 now = static_cast<qint64>(t.tv_sec) * 1000000000 + t.tv_nsec;
            if (c.last >= 0 && now > c.last)
                (c.worker ? ran.workers : ran.atGuiPriority) += now - c.last;
            c.last = now;
        }
        return ran;
    }

private:
    struct Clock {
        pid_t tid;
        qint64 last;
        bool worker;
    };
    // A thread's nice value (field 19 of its stat), or `fallback`.
    static int NiceOf(pid_t tid, int fallback)
    {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return fallback;
        char text[1024];
        const ssize_t got = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (got <= 0)
            return fallback;
        text[got] = 0;
        const char* p = static_cast<const char*>(::memrchr(text, ')', static_cast<std::size_t>(got)));
        // After the name: fields 3 (the state) to 18, then the nice value.
        for (int field = 2; field < 19 && p; ++field) {
            p = std::strchr(p + 1, ' ');
        }
        return p ? std::atoi(p + 1) : fallback;
    }
    void Run()
    {
        NoteBenchThread();
        qint64 counted = ThreadCpuNs();
        while (!stop_) {
            CountBenchCpu(counted);
            std::set<pid_t> own;
            {
                std::lock_guard<std::mutex> lock(benchTidsMutex);
                own = benchTids;
            }
            const int guiNice = NiceOf(guiTid_, 0);
            std::vector<std::pair<pid_t, bool>> threads;  // with whether each is a worker
            std::error_code error;
            for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task", error)) {
                const pid_t tid = static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
                if (tid > 0 && tid != guiTid_ && !own.count(tid))
                    threads.emplace_back(tid, NiceOf(tid, guiNice) > guiNice);
            }
            std::sort(threads.begin(), threads.end());
            if (threads != known_) {
                known_ = threads;
                std::lock_guard<std::mutex> lock(mutex_);
                listed_ = std::move(threads);
                generation_.fetch_add(1, std::memory_order_release);
            }
            for (int i = 0; i < 10 && !stop_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    const pid_t guiTid_;
    std::atomic<bool> stop_{false};
    std::atomic<int> generation_{0};
    int seen_ = 0;                               // the GUI thread's
    std::vector<Clock> clocks_;                  // the GUI thread's
    std::vector<std::pair<pid_t, bool>> known_;  // the listing thread's
    std::mutex mutex_;                           // over listed_: taken by the GUI thread only when free
    std::vector<std::pair<pid_t, bool>> listed_;
    std::thread thread_;
};

// The reference thread: it sleeps 1 ms at a time and notes each interval in
// which it did not run although neither its own running nor its waiting for
// a processor accounts for it (the machine stopped it). The machine stops
// one virtual processor at a time, so the reference keeps to the processor
// the GUI thread last ran on (Follow, and its own look every few turns while
// the GUI thread does not turn).
//
// The guest books the time a stopped processor lost, when the processor
// runs again, as the running time of the thread it held. So the reference
// also reads the GUI thread's running time at each of its turns: where it
// grew in a lost interval by more than the rest of the interval allows, the
// excess is the machine's time booked as the GUI thread's running, not work.
class LostTimeReference {
public:
    // The processor the GUI thread runs on now.
    void Follow(int cpu) { cpu_.store(cpu, std::memory_order_relaxed); }
    // Made on the GUI thread. With `pinned` it keeps to that processor and
    // only notes what it lost there (a watch of one processor).
    explicit LostTimeReference(int pinned = -1)
        : guiTid_(static_cast<pid_t>(::syscall(SYS_gettid))), pinned_(pinned), thread_([this] { Run(); })
    {
    }
    ~LostTimeReference()
    {
        stop_ = true;
        thread_.join();
    }
    // The machine's time within [from, to): what the reference lost, and of
    // it what the guest booked as the GUI thread's running.
    struct Lost {
        qint64 total = 0, asGuiRunning = 0;
        qint64 whileAsleep = 0;  // of the total, taken while the GUI thread neither ran nor waited
    };
    Lost LostWithin(qint64 from, qint64 to)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Lost out;
        for (const Interval& i : lost_) {
            const qint64 b = std::max(i.begin, from), e = std::min(i.end, to);
            if (e <= b)
                continue;
            out.total += e - b;
            // Booked at the interval's end; a part of the interval counts its share.
            out.asGuiRunning += i.asGuiRunning * (e - b) / std::max<qint64>(1, i.end - i.begin);
        }
        return out;
    }
    // The lost intervals within [from, to), cut to it.
    std::vector<std::pair<qint64, qint64>> IntervalsWithin(qint64 from, qint64 to)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::pair<qint64, qint64>> out;
        for (const Interval& i : lost_) {
            const qint64 b = std::max(i.begin, from), e = std::min(i.end, to);
            if (e > b)
                out.emplace_back(b, e);
        }
        return out;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lost_.clear();
    }
    // Whether the reference runs at a real-time priority.
    bool RealTime() const { return realTime_.load(); }

private:
    void Run()
    {
        NoteBenchThread();
        // At a real-time priority (where the system grants it) the reference
        // is never queued behind another thread: every gap of its own it
        // cannot explain is time the machine did not run the processor, also
        // while the GUI thread was running on it (a virtual processor the host
        // stops then shows in the guest as the GUI thread's running time).
        sched_param param{};
        param.sched_priority = 1;
        realTime_ = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
        qint64 last = MonotonicNs(), lastCpu = ThreadCpuNs(), lastQueued = ThreadQueuedNs();
        qint64 lastGui = pinned_ < 0 ? TaskRunNs(guiTid_) : -1;
        int on = -1;
        if (pinned_ >= 0)
            Follow(pinned_);
        for (unsigned turn = 0; !stop_; ++turn) {
            if (pinned_ < 0 && turn % 5 == 0) {
                // The GUI thread may have moved while it does not turn.
                char state = '?';
                int gui = -1;
                if (ReadTaskState(guiTid_, &state, &gui) && gui >= 0)
                    Follow(gui);
            }
            const int follow = cpu_.load(std::memory_order_relaxed);
            if (follow >= 0 && follow != on && follow < CPU_SETSIZE) {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(follow, &set);
                if (::pthread_setaffinity_np(::pthread_self(), sizeof set, &set) == 0)
                    on = follow;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            const qint64 now = MonotonicNs(), cpu = ThreadCpuNs(), queued = ThreadQueuedNs();
            const qint64 gui = pinned_ < 0 ? TaskRunNs(guiTid_) : -1;
            // What the sleep, the thread's running and its wait for a
            // processor do not account for (with a millisecond of slack).
            const qint64 unexplained = (now - last) - 2000000 - (cpu - lastCpu) - (queued - lastQueued);
            if (unexplained > 0) {
                // The GUI thread may have run through the rest of the turn;
                // any growth beyond that fell in the lost interval.
                qint64 booked = 0;
                char state = '?';
                int where = -1;
                if (on == follow && gui >= 0 && lastGui >= 0 && ReadTaskState(guiTid_, &state, &where) && where == on)
                    booked = std::clamp<qint64>((gui - lastGui) - ((now - last) - unexplained), 0, unexplained);
                std::lock_guard<std::mutex> lock(mutex_);
                lost_.push_back({now - unexplained, now, booked});
            }
            benchCpuNs.fetch_add(cpu - lastCpu, std::memory_order_relaxed);
            last = now;
            lastCpu = cpu;
            lastQueued = queued;
            lastGui = gui;
        }
    }
    struct Interval {
        qint64 begin, end, asGuiRunning;
    };
    const pid_t guiTid_;
    const int pinned_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> realTime_{false};
    std::atomic<int> cpu_{-1};
    std::mutex mutex_;
    std::vector<Interval> lost_;
    std::thread thread_;
};

// What the GUI thread was doing during a long gap: a thread that, while the
// GUI thread's event loop has not turned for more than kLateNs, every 5 ms
// reads the GUI thread's system call and kernel wait (/proc) and takes its
// stack with a signal. The stacks of the longest such gap of a step are
// printed at the end of the step (TORVANE_STALL_STACKS=0 turns this off).
// The signal interrupts a wait on a lock or a poll; both are resumed.
class StallSampler {
public:
    // TORVANE_STALL_LATE_MS sets it (30 by default); the stacks of a step
    // are printed when its longest gap passes it by 10 ms.
    static qint64 LateNs()
    {
        static const qint64 late = EnvMsAsNs("TORVANE_STALL_LATE_MS", 30);
        return late;
    }
    // From this lateness on (TORVANE_STALL_READY_MS, 10 by default, at most
    // kLateNs) and up to kLateNs, the sampler reads only whether the GUI
    // thread stands ready and whether a thread of the program holds its
    // processor, without a signal: a wait for a processor of 20-40 ms then
    // shows who held it, at no cost to the GUI thread.
    static qint64 ReadyFromNs()
    {
        static const qint64 from = std::min(EnvMsAsNs("TORVANE_STALL_READY_MS", 10), LateNs());
        return from;
    }
    StallSampler() : gui_(::pthread_self()), guiTid_(static_cast<pid_t>(::syscall(SYS_gettid)))
    {
        const char* env = std::getenv("TORVANE_STALL_STACKS");
        if (env && std::strcmp(env, "0") == 0)
            return;
        void* warm[4];
        ::backtrace(warm, 4);  // loads the unwinder now, not inside the handler
        struct sigaction action {};
        action.sa_handler = &StallSampler::OnSignal;
        action.sa_flags = SA_RESTART;
        ::sigemptyset(&action.sa_mask);
        ::sigaction(Signal(), &action, nullptr);
        thread_ = std::thread([this] { Run(); });
        watch_ = std::thread([this] { Watch(); });
    }
    ~StallSampler()
    {
        watchStop_ = true;
        if (watch_.joinable())
            watch_.join();
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    // Called by the GUI thread at each turn of its event loop.
    void Turn(qint64 now) { lastTurn_.store(now, std::memory_order_relaxed); }
    // What the sampler does (its phase), since when, and how often it has
    // woken so far: the GUI thread reads it at each turn, so a long gap
    // without samples shows whether the sampler woke in it and where it was
    // at its end.
    enum Phase { kSleeping, kReading, kSignalling, kFiling };
    struct Where {
        long wakes;
        int phase;
        qint64 since;
    };
    // What the sampler did at its wakes [first, end) (the latest
    // kWakeNotes of them), as text: each wake's time and the GUI thread's
    // last turn it read, in ms from `from`, and what it did ("-" closed a
    // gap, "e" an early sample, "s" a sample, "?" still at it).
    std::string WakesText(long first, long end, qint64 from) const
    {
        std::string text;
        for (long i = std::max(first, end - kWakeNotes); i < end; ++i) {
            const WakeNote& n = wakeNotes_[i % kWakeNotes];
            static const char kinds[] = "?-es";
            const int what = n.what.load(std::memory_order_relaxed);
            char part[64];
            std::snprintf(part, sizeof part, "%s%.1f%c(%.1f)", text.empty() ? "" : " ",
                          static_cast<double>(n.at.load(std::memory_order_relaxed) - from) / 1e6,
                          what >= 0 && what < 4 ? kinds[what] : '?',
                          static_cast<double>(n.turn.load(std::memory_order_relaxed) - from) / 1e6);
            text += part;
        }
        return text;
    }
    Where Now() const
    {
        return {wakes_.load(std::memory_order_relaxed), phase_.load(std::memory_order_relaxed),
                phaseSince_.load(std::memory_order_relaxed)};
    }
    static const char* PhaseName(int phase)
    {
        static const char* const names[] = {"its sleep", "its reads of /proc", "its wait for a stack",
                                            "filing a sample"};
        return phase >= 0 && phase < 4 ? names[phase] : "?";
    }
    void Reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        longest_ = {};
        current_ = {};
        long_.clear();
        shortKept_ = 0;
        pauses_.clear();
    }
    // A stretch in which the sampler did not turn: [from, to), how long of
    // it the sampler stood ready without a processor, and how long it ran.
    // The sampler runs at a real-time priority: none of the program's
    // threads can keep it from a processor (only the machine, or another
    // real-time thread, the benchmark's own).
    struct Pause {
        qint64 from, to, queued, ran;
        int phase;
    };
    // The kernel stack of thread `tid` of this process, as "f <- g <- h"
    // (its first functions below the scheduler's own), into `out`; "?" where
    // it cannot be read (it needs root). Takes no lock of this process and
    // allocates nothing: it is read while the sampler itself may be held.
    static void ReadKernelStack(pid_t tid, char* out, std::size_t size)
    {
        std::snprintf(out, size, "?");
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%d/stack", static_cast<int>(tid));
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        char text[2048];
        const ssize_t n = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (n <= 0)
            return;
        text[n] = '\0';
        std::size_t used = 0;
        int shown = 0;
        out[0] = '\0';
        for (char* line = text; line && *line && shown < 5;) {
            char* next = std::strchr(line, '\n');
            if (next)
                *next++ = '\0';
            // "[<0>] function+0x1a/0x80"
            const char* name = std::strchr(line, ']');
            name = name ? name + 1 : line;
            while (*name == ' ')
                ++name;
            const std::size_t length = std::strcspn(name, "+ ");
            const bool scheduler = (length >= 8 && std::strncmp(name, "schedule", 8) == 0) ||
                                   (length >= 10 && std::strncmp(name, "__schedule", 10) == 0) ||
                                   (length >= 11 && std::strncmp(name, "io_schedule", 11) == 0);
            if (length > 0 && !scheduler && used + length + 5 < size) {
                if (shown > 0) {
                    std::memcpy(out + used, " <- ", 4);
                    used += 4;
                }
                std::memcpy(out + used, name, length);
                used += length;
                out[used] = '\0';
                ++shown;
            }
            line = next;
        }
        if (shown == 0)
            std::snprintf(out, size, "?");
    }
    // A kernel stack (of a thread ready or running) in the kernel's making of
    // room (direct reclaim, compaction) or in a page fault: the thread runs,
    // but for the memory, not for the program's own work.
    static bool InReclaim(const std::string& kernel)
    {
        for (const char* f : {"try_to_free_pages", "shrink_", "__alloc_pages_slowpath", "__perform_reclaim",
                              "compact_zone", "try_to_compact_pages", "filemap_fault", "do_swap_page"})
            if (kernel.find(f) != std::string::npos)
                return true;
        return false;
    }
    // Whether a kernel stack waits for the process's memory-map lock (a
    // fault, a mapping, a change of protection or advice on memory).
    static bool WaitsForMapLock(const std::string& kernel)
    {
        if (kernel.find("rwsem_down") == std::string::npos && kernel.find("down_read") == std::string::npos &&
            kernel.find("down_write") == std::string::npos)
            return false;
        for (const char* mm : {"mm", "vma", "fault", "madvise", "mprotect", "brk"})
            if (kernel.find(mm) != std::string::npos)
                return true;
        return false;
    }
    // While the sampler did not turn for more than kStuckNs, a watch read
    // where it and the GUI thread waited in the kernel: what held the
    // sampler may hold the GUI thread too (the memory-map lock, say), and
    // the gap then has a cause although it has no sample.
    struct StuckSampler {
        qint64 at = 0;
        char guiState = '?';
        char sampler[256] = {};
        char gui[256] = {};
    };
    static constexpr qint64 kStuckNs = 12000000;
    // The watch's readings within [from, to).
    std::vector<StuckSampler> StuckWithin(qint64 from, qint64 to) const
    {
        std::vector<StuckSampler> out;
        const int n = std::min(stuckCount_.load(std::memory_order_acquire), kStuckMax);
        for (int i = 0; i < n; ++i)
            if (stuck_[i].at >= from && stuck_[i].at < to)
                out.push_back(stuck_[i]);
        return out;
    }
    // How long the sampler stood without a processor within [from, to), and
    // how long it did not turn there at all (each pause's wait taken in
    // proportion to its part within the stretch).
    // Its wait for the GUI thread's stack is its own (it turns through
    // it): not counted as held from a processor. `byPhase`, when given,
    // gets how long it did not turn in each phase.
    std::pair<qint64, qint64> HeldWithin(qint64 from, qint64 to, qint64 (*byPhase)[4] = nullptr)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        qint64 queued = 0, paused = 0;
        for (const Pause& p : pauses_) {
            const qint64 b = std::max(from, p.from), e = std::min(to, p.to);
            if (e <= b || p.to <= p.from)
                continue;
            paused += e - b;
            if (byPhase && p.phase >= 0 && p.phase < 4)
                (*byPhase)[p.phase] += e - b;
            if (p.phase != kSignalling)
                queued += std::min(p.queued, p.to - p.from) * (e - b) / (p.to - p.from);
        }
        return {queued, paused};
    }
    // The samples of the longest late gap since Reset, as text ("" if none).
    std::string Report()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Gap gap = current_.samples.empty() || longest_.length >= current_.length ? longest_ : current_;
        if (gap.samples.empty())
            return {};
        std::string out = "  gap of " + std::to_string(gap.length / 1000000) + " ms, " +
                          std::to_string(gap.samples.size()) + " samples:\n";
        std::string last;
        int repeats = 0;
        for (const Sample& s : gap.samples) {
            if (s.early)
                continue;
            std::string text = "    syscall " + s.syscall + " wchan " + s.wchan +
                               (s.kernel.empty() ? "" : " kernel " + s.kernel) + "\n";
            // Up to the event loop: what lies below it is the benchmark's own.
            for (void* pc : s.stack) {
                const std::string name = Symbol(pc);
                text += "      " + name + "\n";
                if (name.rfind("QEventDispatcher", 0) == 0)
                    break;
            }
            if (text == last) {
                ++repeats;
                continue;
            }
            if (repeats)
                out += "    (the same " + std::to_string(repeats) + " more times)\n";
            repeats = 0;
            out += "    at +" + std::to_string((s.at - gap.from) / 1000000) + " ms\n" + text;
            last = text;
        }
        if (repeats)
            out += "    (the same " + std::to_string(repeats) + " more times)\n";
        return out;
    }

private:
    static int Signal() { return SIGRTMIN + 5; }
    struct Sample {
        qint64 at = 0;
        bool early = false;  // before kLateNs: the state and the processor only
        std::string syscall, wchan;
        std::string kernel;  // where it waits in the kernel (its kernel stack), when not running
        char state = '?';    // of /proc/.../stat: R running or ready, S sleeping, D waiting uninterruptibly
        // With state R: whether another thread of the program was running or
        // ready on the GUI thread's processor (else only the machine's
        // threads could hold it from the GUI thread).
        bool shared = false;
        // Its state said asleep, yet it stood on a run queue (no wait
        // channel, or the read of its system call waited for it to leave
        // the queue): preempted on its way to sleep, it waited for a
        // processor as a ready thread does. `shared` then tells who held
        // that processor as the sample began.
        bool queuedAsleep = false;
        std::vector<void*> stack;
        // Where the GUI thread waits for the toolkit's painting thread (a
        // fill split over its pool): that thread's state, processor and
        // running time so far, and whether a thread of the program held
        // its processor.
        char helperState = '?';
        int helperCpu = -1;
        qint64 helperRun = -1;
        bool helperShared = false;
    };
    struct Gap {
        qint64 from = 0, length = 0;
        std::vector<Sample> samples;
    };

public:
    // What one sample shows the GUI thread doing.
    // kReclaim is a kind of running (the GUI thread's own processor time,
    // spent in the kernel making room or reading a page back); the others
    // after kRunning are kinds of sleep.
    enum Cause {
        kRunning,
        kLock,
        kWorkerWait,
        kPageIn,
        kIdle,
        kOther,
        kPainterWork,
        kPainterHeld,
        kReclaim,
        kCauseCount
    };
    static bool Asleep(int c) { return c != kRunning && c != kReclaim; }
    static const char* CauseName(int c)
    {
        static const char* const names[kCauseCount] = {
            "running or ready",
            "lock",
            "waiting for a worker",
            "page-in",
            "idle in the event loop",
            "other",
            "waiting for the painting thread at work",
            "waiting for the painting thread, kept from a processor by the machine",
            "freeing memory or faulting a page in, in the kernel"};
        return names[c];
    }
    // A closed gap that was sampled: its samples by cause (of kLongNs and
    // more; a shorter one has only its ready counts), and where the
    // GUI thread waited on a lock (the first frames of the program below the
    // lock's own).
    static constexpr qint64 kLongNs = 50000000;
    struct GapCauses {
        qint64 from = 0, length = 0;
        int samples[kCauseCount] = {};
        int pageInWaits = 0;   // runs of page-in samples: faults that waited for a read
        int taken = 0;         // samples in the gap
        int ready = 0;         // samples of the GUI thread running or ready
        int shared = 0;        // of them, with a thread of the program on its processor
        int queuedAsleep = 0;  // of them, asleep by its state but on a run queue
        std::string lockedAt;
        std::string otherAt;
        std::string ranAt;  // where a sample found it running or ready: the program's frames first
    };
    std::vector<GapCauses> LongGaps()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<GapCauses> out = long_;
        if (!current_.samples.empty())
            out.push_back(current_.length >= kLongNs ? Summarise(current_) : CountReady(current_));
        return out;
    }

private:
    // Whether the GUI thread waits for the toolkit's painting thread: in a
    // semaphore under a paint (the fill split over the pool).
    static bool WaitsForPainter(const Sample& s)
    {
        bool semaphore = false, paint = false;
        for (void* pc : s.stack) {
            const std::string name = Symbol(pc);
            semaphore = semaphore || name.find("QSemaphore::acquire") != std::string::npos;
            paint = paint || name.find("Paint") != std::string::npos;
        }
        return semaphore && paint;
    }
    // The toolkit's painting thread (its pool's), 0 if there is none.
    static pid_t PainterTid()
    {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc/self/task", error)) {
            std::FILE* f = std::fopen((entry.path() / "comm").c_str(), "r");
            if (!f)
                continue;
            char name[64] = {};
            const bool read = std::fgets(name, sizeof name, f) != nullptr;
            std::fclose(f);
            if (read && std::strncmp(name, "Thread (pooled)", 15) == 0)
                return static_cast<pid_t>(std::strtol(entry.path().filename().c_str(), nullptr, 10));
        }
        return 0;
    }
    static Cause Classify(const Sample& s, std::string* where)
    {
        const std::string call = s.syscall.substr(0, s.syscall.find(' '));
        auto names = [&s](int count) {
            std::string text;
            int shown = 0;
            for (void* pc : s.stack) {
                const std::string name = Symbol(pc);
                if (name.find("pthread") != std::string::npos || name.find("lll_") != std::string::npos ||
                    name.find("futex") != std::string::npos || name.find("std::") == 0 ||
                    name.find("ViewMutex") != std::string::npos || name.find("unique_lock") != std::string::npos ||
                    name.find(" in /") != std::string::npos)
                    continue;
                text += (shown ? " <- " : "") + name.substr(0, 80);
                if (++shown == count)
                    break;
            }
            return text;
        };
        if (s.state == 'R' || s.queuedAsleep)
            return InReclaim(s.kernel) ? kReclaim : kRunning;
        if (WaitsForMapLock(s.kernel)) {
            if (where)
                *where = "the memory-map lock: " + s.kernel;
            return kLock;
        }
        if (call == "202") {  // futex
            if (WaitsForPainter(s))
                return kPainterWork;
            for (void* pc : s.stack) {
                const std::string name = Symbol(pc);
                if (name.find("cond") != std::string::npos || name.find("QWaitCondition") != std::string::npos ||
                    name.find("join") != std::string::npos || name.find("QThread::wait") != std::string::npos) {
                    if (where)
                        *where = names(3);
                    return kWorkerWait;
                }
            }
            if (where)
                *where = names(3);
            return kLock;
        }
        const bool pageWchan =
            s.wchan.find("folio") != std::string::npos || s.wchan.find("page") != std::string::npos ||
            s.wchan.find("filemap") != std::string::npos || s.wchan.find("swap") != std::string::npos;
        if (pageWchan || (call == "-1" && s.state == 'D'))
            return kPageIn;
        if (call == "7" || call == "271" || call == "232" || call == "281" || call == "23" || call == "270")
            return kIdle;
        if (where)
            *where = "syscall " + call + " wchan " + s.wchan + " state " + std::string(1, s.state);
        return kOther;
    }
    // Where a running sample stood: its first frames of the program, else
    // its first named frames.
    static std::string RanAt(const Sample& s)
    {
        std::vector<std::string> own, named;
        for (void* pc : s.stack) {
            const std::string name = Symbol(pc);
            if (name.rfind("QEventDispatcher", 0) == 0)
                break;
            if (name.find(" in /") != std::string::npos || name.rfind("0x", 0) == 0)
                continue;
            if (name.find("torvane::") != std::string::npos && own.size() < 3)
                own.push_back(name.substr(0, 80));
            if (named.size() < 3)
                named.push_back(name.substr(0, 80));
        }
        const std::vector<std::string>& shown = own.empty() ? named : own;
        std::string text;
        for (const std::string& name : shown)
            text += (text.empty() ? "" : " <- ") + name;
        return text;
    }
    // A shorter gap's samples of the GUI thread ready, and of them those
    // with a thread of the program on its processor (no stack is read: the
    // sampler runs at a real-time priority and may share the GUI thread's
    // processor).
    static GapCauses CountReady(const Gap& gap)
    {
        GapCauses c;
        c.from = gap.from;
        c.length = gap.length;
        c.taken = static_cast<int>(gap.samples.size());
        for (const Sample& s : gap.samples)
            if (s.state == 'R') {
                ++c.ready;
                c.shared += s.shared ? 1 : 0;
            }
        return c;
    }
    static GapCauses Summarise(const Gap& gap)
    {
        GapCauses c;
        c.from = gap.from;
        c.length = gap.length;
        c.taken = static_cast<int>(gap.samples.size());
        bool inPage = false, painterHeld = false;
        for (std::size_t i = 0; i < gap.samples.size(); ++i) {
            const Sample& s = gap.samples[i];
            if (s.early) {
                if (s.state == 'R') {
                    ++c.ready;
                    c.shared += s.shared ? 1 : 0;
                }
                continue;
            }
            std::string where;
            Cause cause = Classify(s, &where);
            if (cause == kPainterWork) {
                // The painting thread ready (not running) up to the next
                // sample, with no thread of the program on its processor:
                // the machine kept it from one. The last sample of a wait
                // goes as the one before it.
                const Sample* next = i + 1 < gap.samples.size() ? &gap.samples[i + 1] : nullptr;
                if (next && Classify(*next, nullptr) == kPainterWork && s.helperRun >= 0 && next->helperRun >= 0)
                    painterHeld = s.helperState == 'R' && !s.helperShared &&
                                  (next->helperRun - s.helperRun) * 5 < next->at - s.at;
                else
                    painterHeld = painterHeld && s.helperState == 'R' && !s.helperShared;
                cause = painterHeld ? kPainterHeld : kPainterWork;
            } else {
                painterHeld = false;
            }
            ++c.samples[cause];
            if (s.state == 'R' || s.queuedAsleep) {
                ++c.ready;
                c.shared += s.shared ? 1 : 0;
                c.queuedAsleep += s.queuedAsleep ? 1 : 0;
                if (c.ranAt.empty())
                    c.ranAt = RanAt(s);
            }
            if (cause == kPageIn && !inPage)
                ++c.pageInWaits;
            inPage = cause == kPageIn;
            if (cause == kLock && c.lockedAt.empty())
                c.lockedAt = where;
            if ((cause == kOther || cause == kWorkerWait || cause == kPainterWork) && c.otherAt.empty())
                c.otherAt = cause == kPainterWork ? "the painting thread" : where;
        }
        return c;
    }
    // The sampler goes on to `next` at `at`. A phase of 15 ms and more
    // (its sleep of 5 ms overslept, its reads of /proc waiting in the
    // kernel, its filing of a gap's samples) is a stretch it took no sample
    // in: a pause, with how long of it the sampler waited for a processor
    // and ran.
    void SetPhase(Phase next, qint64 at)
    {
        const qint64 cpu = ThreadCpuNs(), queued = ThreadQueuedNs();
        const qint64 since = phaseSince_.load(std::memory_order_relaxed);
        if (since > 0 && at - since >= kPauseNs) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (pauses_.size() < kMaxPauses)
                pauses_.push_back(
                    {since, at, queued - phaseQueued_, cpu - phaseCpu_, phase_.load(std::memory_order_relaxed)});
        }
        phaseCpu_ = cpu;
        phaseQueued_ = queued;
        phaseSince_.store(at, std::memory_order_relaxed);
        phase_.store(next, std::memory_order_relaxed);
    }
    static constexpr qint64 kPauseNs = 15000000;
    qint64 phaseCpu_ = 0, phaseQueued_ = 0;  // the sampler's, at its phase's start
    // The sampler's latest wakes (a ring): when, the GUI thread's last turn
    // it read, and what it did.
    enum WakeKind { kWokeOnly, kClosed, kFiledEarly, kFiled };
    struct WakeNote {
        std::atomic<qint64> at{0}, turn{0};
        std::atomic<int> what{kWokeOnly};
    };
    static constexpr long kWakeNotes = 256;
    WakeNote wakeNotes_[kWakeNotes];
    std::atomic<long> wakes_{0};
    std::atomic<int> phase_{kSleeping};
    std::atomic<qint64> phaseSince_{0};
    static constexpr int kStuckMax = 1024;
    StuckSampler stuck_[kStuckMax];
    std::atomic<int> stuckCount_{0};
    std::atomic<qint64> samplerTurn_{0};
    std::atomic<pid_t> samplerTid_{0};
    std::atomic<bool> watchStop_{false};
    std::thread watch_;
    static inline std::atomic<int> depth_{-1};
    static inline void* frames_[64];
    static void OnSignal(int)
    {
        const int saved = errno;
        depth_.store(::backtrace(frames_, 64), std::memory_order_release);
        errno = saved;
    }
    std::string ReadProc(const char* what) const
    {
        const std::string path = "/proc/self/task/" + std::to_string(guiTid_) + "/" + what;
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            return "?";
        char buffer[256] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        std::string text(buffer, n);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\0'))
            text.pop_back();
        // The system call's number and its first argument are enough.
        const std::size_t cut = text.find(' ', text.find(' ') + 1);
        return cut == std::string::npos ? text : text.substr(0, cut);
    }
    // The thread's state letter, after the name in parentheses of its stat.
    char ReadState() const
    {
        const std::string path = "/proc/self/task/" + std::to_string(guiTid_) + "/stat";
        std::FILE* f = std::fopen(path.c_str(), "r");
        if (!f)
            return '?';
        char buffer[512] = {};
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
        std::fclose(f);
        const char* close = static_cast<const char*>(::memrchr(buffer, ')', n));
        return close && close + 2 < buffer + n ? close[2] : '?';
    }
    static std::string Symbol(void* pc)
    {
        Dl_info info{};
        char line[64];
        std::snprintf(line, sizeof line, "%p", pc);
        if (::dladdr(pc, &info) == 0)
            return line;
        if (!info.dli_sname)
            return std::string(line) + " in " + (info.dli_fname ? info.dli_fname : "?");
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : info.dli_sname;
        std::free(demangled);
        if (name.size() > 160)
            name = name.substr(0, 160) + "...";
        return name;
    }
    void Run()
    {
        NoteBenchThread();
        // The sampler must run when the GUI thread is late, also on a busy
        // machine whose other programs would keep a thread of normal
        // priority from a processor as long as they keep the GUI thread: a
        // real-time priority where the system grants it, else a raised nice
        // level, else as it is (its samples may then miss a gap).
        sched_param param{};
        param.sched_priority = 1;
        if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) != 0)
            (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10);
        qint64 counted = ThreadCpuNs();
        samplerTid_.store(static_cast<pid_t>(::syscall(SYS_gettid)));
        while (!stop_) {
            samplerTurn_.store(MonotonicNs(), std::memory_order_relaxed);
            SetPhase(kSleeping, MonotonicNs());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const qint64 turn = lastTurn_.load(std::memory_order_relaxed);
            const qint64 now = MonotonicNs();
            samplerTurn_.store(now, std::memory_order_relaxed);
            WakeNote& note = wakeNotes_[wakes_.load(std::memory_order_relaxed) % kWakeNotes];
            note.what.store(kWokeOnly, std::memory_order_relaxed);
            note.at.store(now, std::memory_order_relaxed);
            note.turn.store(turn, std::memory_order_relaxed);
            wakes_.fetch_add(1, std::memory_order_release);
            SetPhase(kReading, now);
            CountBenchCpu(counted);
            if (turn == 0 || now - turn < ReadyFromNs()) {
                note.what.store(kClosed, std::memory_order_relaxed);
                Close(turn);
                continue;
            }
            Sample s;
            s.at = now;
            s.early = now - turn < LateNs();
            if (s.early) {
                s.state = ReadState();
                if (s.state == 'R') {
                    char guiState = '?';
                    int guiCpu = -1;
                    s.shared = !ReadTaskState(guiTid_, &guiState, &guiCpu) || guiCpu < 0 ||
                               ProgramThreadOnCpu(guiCpu, guiTid_);
                }
                Add(turn, now, std::move(s));
                note.what.store(kFiledEarly, std::memory_order_relaxed);
                continue;
            }
            s.state = ReadState();
            {
                // Where the GUI thread is queued (or runs), after the state
                // read, and before the read of its system call, which may
                // wait for it to leave its run queue.
                char guiState = '?';
                int guiCpu = -1;
                s.shared =
                    !ReadTaskState(guiTid_, &guiState, &guiCpu) || guiCpu < 0 || ProgramThreadOnCpu(guiCpu, guiTid_);
            }
            // A thread preempted on its way to sleep (in its event loop's
            // poll, say) says it sleeps, yet stands on a run queue and waits
            // for a processor as a ready one does. The kernel names no wait
            // channel for it ("0"), and answers a read of its system call
            // only once it has left the queue: a tick at a time, for as long
            // as it keeps being preempted there, while the sampler could
            // take no other sample. That read is left out for it, and timed
            // for the others.
            s.wchan = ReadProc("wchan");
            if (s.state != 'R' && (s.wchan == "0" || s.wchan.empty())) {
                s.queuedAsleep = true;
                s.syscall = "?";
            } else {
                const qint64 asked = MonotonicNs();
                s.syscall = ReadProc("syscall");
                s.queuedAsleep = s.state != 'R' && MonotonicNs() - asked >= kQueuedReadNs;
            }
            {
                // Ready or running, too: a thread held in the kernel's
                // reclaim shows there (one on a processor shows nothing).
                char kernel[256];
                ReadKernelStack(guiTid_, kernel, sizeof kernel);
                s.kernel = kernel;
            }
            SetPhase(kSignalling, MonotonicNs());
            depth_.store(-1, std::memory_order_relaxed);
            if (::pthread_kill(gui_, Signal()) == 0) {
                // At most 10 ms by the clock: on a busy machine each short
                // sleep may end long after it is due, and 200 of them once
                // held the sampler for 70 ms. Each one is a turn of the
                // sampler for its watch.
                const qint64 until = MonotonicNs() + 10000000;
                while (depth_.load(std::memory_order_acquire) < 0 && MonotonicNs() < until) {
                    std::this_thread::sleep_for(std::chrono::microseconds(50));
                    samplerTurn_.store(MonotonicNs(), std::memory_order_relaxed);
                }
                const int depth = depth_.load(std::memory_order_acquire);
                // Frame 0 is the handler, 1 the signal's trampoline.
                for (int i = 2; i < depth; ++i)
                    s.stack.push_back(frames_[i]);
            }
            SetPhase(kFiling, MonotonicNs());
            if (s.state != 'R' && WaitsForPainter(s)) {
                if (const pid_t helper = PainterTid()) {
                    s.helperRun = TaskRunNs(helper);
                    if (ReadTaskState(helper, &s.helperState, &s.helperCpu) && s.helperState == 'R' && s.helperCpu >= 0)
                        s.helperShared = ProgramThreadOnCpu(s.helperCpu, helper);
                }
            }
            Add(turn, now, std::move(s));
            note.what.store(kFiled, std::memory_order_relaxed);
        }
    }
    // Files a sample with the gap that began at `turn`.
    void Add(qint64 turn, qint64 now, Sample s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_.from != turn) {
            // The last gap ended and a new one is late already (the
            // sampler itself was held): the last one's samples are kept.
            if (!current_.samples.empty())
                Keep(turn - current_.from);
            current_ = {};
            current_.from = turn;
        }
        current_.length = now - turn;
        if (current_.samples.size() < 400)
            current_.samples.push_back(std::move(s));
    }
    // Every 2 ms: when the sampler has not turned for kStuckNs while the GUI
    // thread is late, notes where both wait in the kernel (once per 10 ms of
    // it). It reads with no lock and no allocation of this process.
    void Watch()
    {
        NoteBenchThread();
        sched_param param{};
        param.sched_priority = 1;
        (void)::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param);
        qint64 lastNote = 0;
        qint64 counted = ThreadCpuNs();
        while (!watchStop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            CountBenchCpu(counted);
            const qint64 now = MonotonicNs();
            const qint64 samplerTurn = samplerTurn_.load(std::memory_order_relaxed);
            const qint64 guiTurn = lastTurn_.load(std::memory_order_relaxed);
            const pid_t sampler = samplerTid_.load();
            if (sampler == 0 || samplerTurn == 0 || guiTurn == 0 || now - samplerTurn < kStuckNs ||
                now - guiTurn < LateNs() || now - lastNote < 10000000)
                continue;
            // A ring: the latest readings are the ones a step still asks for.
            const int n = stuckCount_.load(std::memory_order_relaxed);
            StuckSampler& note = stuck_[n % kStuckMax];
            note.at = now;
            ReadKernelStack(sampler, note.sampler, sizeof note.sampler);
            ReadKernelStack(guiTid_, note.gui, sizeof note.gui);
            char path[64];
            std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(guiTid_));
            if (const int fd = ::open(path, O_RDONLY | O_CLOEXEC); fd >= 0) {
                char text[512];
                const ssize_t got = ::read(fd, text, sizeof text);
                ::close(fd);
                const char* close = got > 0 ? static_cast<const char*>(::memrchr(text, ')', got)) : nullptr;
                note.guiState = close && close + 2 < text + got ? close[2] : '?';
            }
            stuckCount_.store(n + 1, std::memory_order_release);
            lastNote = now;
        }
    }
    // The gap that began at a turn other than `turn` has ended.
    void Close(qint64 turn)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (current_.samples.empty() || current_.from == turn)
            return;
        Keep(turn - current_.from);
        current_ = {};
    }
    // Files the gap sampled so far, of `length` (under mutex_).
    void Keep(qint64 length)
    {
        current_.length = length;
        // Every sampled gap: a shorter one's samples of the GUI thread ready
        // tell who held its processor (LongestProgramMs).
        // Every long gap is kept (the attribution needs each one's samples);
        // shorter ones up to a bound, in a long step on a busy machine.
        if (current_.length >= kLongNs ? long_.size() < kMaxKeptGaps : shortKept_ < kMaxShortGaps) {
            shortKept_ += current_.length >= kLongNs ? 0 : 1;
            long_.push_back(current_.length >= kLongNs ? Summarise(current_) : CountReady(current_));
        }
        if (current_.length > longest_.length)
            longest_ = std::move(current_);
    }
    pthread_t gui_;
    pid_t guiTid_;
    std::atomic<qint64> lastTurn_{0};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    Gap current_, longest_;
    std::vector<GapCauses> long_;
    std::size_t shortKept_ = 0;  // of long_, the gaps under kLongNs
    std::vector<Pause> pauses_;
    // Bounds on what a step keeps: a step of half an hour on a busy machine
    // has thousands of each.
    static constexpr std::size_t kMaxKeptGaps = 100000;
    static constexpr std::size_t kMaxShortGaps = 20000;
    static constexpr std::size_t kMaxPauses = 100000;
    // A read of the system call that took this long waited for the thread
    // to leave a run queue.
    static constexpr qint64 kQueuedReadNs = 2000000;
    std::thread thread_;
};

// The GUI thread's waits in its event loop's poll: from the moment the loop
// says it is about to block to the first event it hands out after (every
// event goes through the application's notify, which calls Woke). A gap the
// GUI thread slept through inside such a wait, with the 1 ms timer due all
// along, is a wake-up the machine did not deliver: nothing of the program
// ran or held it. Only waits of 5 ms and more are kept. GUI thread only.
class EventLoopWaits {
public:
    static void Blocking() { blockedAt_ = MonotonicNs(); }
    static void Woke(qint64 at)
    {
        if (blockedAt_ < 0)
            return;
        if (at - blockedAt_ >= 5000000 && waits_.size() < 20000)
            waits_.emplace_back(blockedAt_, at);
        blockedAt_ = -1;
    }
    static void Forget() { waits_.clear(); }
    // The time within [from, to) the GUI thread spent in such waits.
    static qint64 Within(qint64 from, qint64 to)
    {
        qint64 total = 0;
        for (const auto& [b, e] : waits_)
            total += std::max<qint64>(0, std::min(e, to) - std::max(b, from));
        return total;
    }

private:
    static inline qint64 blockedAt_ = -1;
    static inline std::vector<std::pair<qint64, qint64>> waits_;
};

// The events the GUI thread handled between two turns of the watch, by
// receiver's class and event type, each with its own time (as the
// application times it): what a long turn was made of when no single event
// in it was long. The turn that made the step's longest gap is kept.
// GUI thread only.
struct TurnEventKind {
    const char* receiver;
    int type;
    int count;
    qint64 own;
};
struct TurnEventTally {
    static constexpr int kKinds = 64;
    int count = 0;
    qint64 own = 0;
    int used = 0;
    TurnEventKind kinds[kKinds] = {};
};
class TurnEvents {
    using Kind = TurnEventKind;
    using Turn = TurnEventTally;
    static constexpr int kKinds = Turn::kKinds;

public:
    static void Add(const char* receiver, int type, qint64 own)
    {
        Turn& t = current_;
        ++t.count;
        t.own += own;
        // Past the first receivers of a busy turn, the rest go by type
        // alone, and past those into one place.
        static const char* const kOthers = "other receivers";
        if (t.used >= kKinds - 16)
            receiver = kOthers;
        for (int i = 0; i < t.used; ++i)
            if (t.kinds[i].receiver == receiver && t.kinds[i].type == type) {
                ++t.kinds[i].count;
                t.kinds[i].own += own;
                return;
            }
        if (t.used < kKinds) {
            t.kinds[t.used++] = {receiver, type, 1, own};
        } else {
            Kind& last = t.kinds[kKinds - 1];
            last = {kOthers, -1, last.count + 1, last.own + own};
        }
    }
    static void Clear() { current_ = Turn{}; }
    static void KeepAsLongest()
    {
        longest_ = current_;
        Clear();
    }
    static void Reset()
    {
        Clear();
        longest_ = Turn{};
    }
    // The longest gap's events: how many, their time, and the three kinds
    // that took the most.
    static std::string LongestText()
    {
        Turn t = longest_;
        std::sort(t.kinds, t.kinds + t.used, [](const Kind& a, const Kind& b) { return a.own > b.own; });
        char line[160];
        std::snprintf(line, sizeof line, "%d events, %.1f ms in them", t.count, static_cast<double>(t.own) / 1e6);
        std::string text = line;
        for (int i = 0; i < std::min(t.used, 3); ++i) {
            std::snprintf(line, sizeof line, "; event %d to %s: %d, %.1f ms", t.kinds[i].type, t.kinds[i].receiver,
                          t.kinds[i].count, static_cast<double>(t.kinds[i].own) / 1e6);
            text += line;
        }
        return text;
    }

private:
    static inline Turn current_, longest_;
};

// The longest gap between two turns of the GUI thread's event loop, how much
// of it the GUI thread spent running, and how much it stood ready but without
// a processor (a busy machine). The rest it slept: in the event loop's own
// wait (up to the timer's 1 ms), or blocked on a lock or a read.
class StallWatch {
public:
    StallWatch()
    {
        // A watch on every processor the program may run on: the GUI thread
        // woken onto a processor the machine does not run shows as neither
        // running nor waiting for a processor (the wake-up is not yet taken
        // there), and only that processor's watch sees the time go.
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE && cpu < 256; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    watchers_.resize(static_cast<std::size_t>(cpu) + 1);
                    watchers_[static_cast<std::size_t>(cpu)] = std::make_unique<LostTimeReference>(cpu);
                }
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { Turn(); });
        timer_.start();
        if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance())
            QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, [] { EventLoopWaits::Blocking(); });
    }
    void Reset()
    {
        // The benchmark's own bookkeeping comes first: reading the memory
        // maps for the page-in probe takes tens of milliseconds on a busy
        // machine, and it is no part of the step.
        rssAtReset_ = ResidentMiB();
        codeAtReset_ = ResidentCodePercent();
        sampler_.Reset();
        gaps_.clear();
        reference_.Forget();
        EventLoopWaits::Forget();
        TurnEvents::Reset();
        last_ = MonotonicNs();
        previous_ = 0;
        // The step's first gap begins now, for the sampler too (its samples
        // go with the gap of the same start).
        sampler_.Turn(last_);
        lastCpu_ = ThreadCpuNs();
        std::tie(lastQueued_, lastSlices_) = ThreadSchedStat();
        AddRan(workerClocks_.RanSinceLast());
        lastWorkers_ = workersRan_;
        lastAtGuiPriority_ = atGuiPriorityRan_;
        lastSampler_ = sampler_.Now();
        lastProcess_ = ProcessCpuNs();
        lastBench_ = benchCpuNs.load(std::memory_order_relaxed);
        lastCpuId_ = ::sched_getcpu();
        lastFaults_ = ThreadMajorFaults();
        lastAllFaults_ = ThreadFaults();
        longestFaults_ = 0;
        longest_ = 0;
        longestCpu_ = 0;
        longestQueued_ = 0;
        begun_ = last_;
    }
    // The events the GUI thread handled in the longest gap.
    std::string LongestEvents() const { return TurnEvents::LongestText(); }
    // When the longest gap began, in seconds since Reset.
    double LongestAtS() const { return static_cast<double>(longestFrom_ - begun_) / 1e9; }
    // The GUI thread's own running time within the longest gap, in milliseconds.
    double LongestBusyMs() const { return static_cast<double>(longestCpu_) / 1e6; }
    // The time within the longest gap the GUI thread waited for a processor, in milliseconds.
    double LongestQueuedMs() const { return static_cast<double>(longestQueued_) / 1e6; }
    // The machine's time within the longest gap, in milliseconds: what the
    // reference (and the watches) lost in all, and of it what the guest
    // booked as the GUI thread's running (call after LongestMs).
    std::pair<double, double> LongestMachineMs()
    {
        for (const KeptGap& g : gaps_)
            if (g.from == longestFrom_) {
                const LostTimeReference::Lost lost = MachineLost(g);
                return {static_cast<double>(lost.total) / 1e6, static_cast<double>(lost.asGuiRunning) / 1e6};
            }
        return {0, 0};
    }
    // The page faults within the longest gap that waited for a read.
    long LongestMajorFaults() const { return longestFaults_; }
    // The longest gap since Reset, in milliseconds, the one still open included.
    double LongestMs()
    {
        Turn();
        return static_cast<double>(longest_) / 1e6;
    }
    // What the GUI thread was doing in the longest late gap since Reset.
    std::string StackReport() { return sampler_.Report(); }

    // Every gap of 50 ms and more since Reset, each with what the GUI thread
    // did in it: ran, waited for a processor (held by the program's other
    // threads, or by the machine), lost to the machine (the reference), and
    // the rest (it slept) by its own wait samples: a lock, a worker, a
    // page-in (a fault that waited for a read), the event loop, other. The
    // largest part is the gap's cause. Call after LongestProgramMs.
    struct Attribution {
        int gaps = 0;       // gaps of 50 ms and more
        int program = 0;    // of them, caused by the program (its work, a lock, a wait, its threads)
        int pageIns = 0;    // page-in waits sampled in them
        int unsampled = 0;  // slept without a sample to tell why
        std::string text;   // a line per gap
    };
    Attribution Attribute()
    {
        Attribution out;
        const std::vector<StallSampler::GapCauses> sampled = sampler_.LongGaps();
        const auto byStart = ByStart(sampled);
        const double rss = ResidentMiB();
        for (const KeptGap& g : gaps_) {
            const qint64 length = g.to - g.from;
            if (length < StallSampler::kLongNs)
                continue;
            ++out.gaps;
            const StallSampler::GapCauses* causes = CausesOf(byStart, g);
            const LostTimeReference::Lost machine = MachineLost(g);
            const qint64 lost = machine.total;
            // The GUI thread's running less the machine's time booked as it.
            const qint64 work = std::max<qint64>(0, g.cpu - machine.asGuiRunning);
            const std::pair<qint64, qint64> held = SamplerHeld(g);
            const qint64 ownQueued = OwnQueued(g, causes, held);
            const qint64 machineQueued = g.queued - ownQueued;
            const qint64 asleep = std::max<qint64>(0, length - work - g.queued - lost);
            const std::vector<StallSampler::StuckSampler> stuck = sampler_.StuckWithin(g.from, g.to);
            int sleeping = 0;
            if (causes)
                for (int k = 1; k < StallSampler::kCauseCount; ++k)
                    if (StallSampler::Asleep(k))
                        sleeping += causes->samples[k];
            // The parts, in nanoseconds, with whether each is the program's.
            struct Part {
                const char* name;
                qint64 ns;
                bool program;
            };
            // Of its running, the share the samples found in the kernel's
            // reclaim or a page fault (the machine short of memory; the
            // program's own when its memory grew, as for page-ins).
            qint64 reclaim = 0;
            if (causes) {
                const int ran = causes->samples[StallSampler::kRunning] + causes->samples[StallSampler::kReclaim];
                if (ran > 0)
                    reclaim = work * causes->samples[StallSampler::kReclaim] / ran;
            }
            std::vector<Part> parts = {{"its own work", work - reclaim, true},
                                       {StallSampler::CauseName(StallSampler::kReclaim), reclaim, false},
                                       {"processor held by the program's threads", ownQueued, true},
                                       {"processor held by the machine", machineQueued, false},
                                       {"time the machine took", lost, false}};
            // Every sample found it ready or running, yet its processor time
            // and its wait for a processor account for less of the gap: the
            // rest is time it stood ready that neither shows (a virtual
            // processor the host stopped while the thread was queued on
            // it). Booked as a wait is, by the samples: to the program's
            // threads as far as one held its processor, else the machine's.
            qint64 unaccountedReady = 0;
            if (sleeping > 0) {
                for (int k = 1; k < StallSampler::kCauseCount; ++k) {
                    if (!StallSampler::Asleep(k))
                        continue;
                    const bool program = k == StallSampler::kLock || k == StallSampler::kWorkerWait ||
                                         k == StallSampler::kOther || k == StallSampler::kPainterWork;
                    parts.push_back({StallSampler::CauseName(k), asleep * causes->samples[k] / sleeping, program});
                }
            } else if (causes && causes->ready > 0 && causes->ready == causes->taken && asleep > 0) {
                const qint64 own = asleep * causes->shared / causes->ready;
                unaccountedReady = asleep - own;
                parts.push_back({"sampled ready, a thread of the program on its processor", own, true});
                parts.push_back(
                    {"sampled ready, in neither its running nor its wait (the machine's)", unaccountedReady, false});
            } else {
                // No sample because the sampler was held: where the watch
                // found the GUI thread then tells the cause.
                // A sampler found in its own 5 ms sleep long after it was
                // due to wake: its processor's timer was not served (the
                // machine did not run it), as the GUI thread's was not.
                bool mapLock = false, kernelWait = false, overslept = false;
                for (const StallSampler::StuckSampler& n : stuck) {
                    mapLock = mapLock || (n.guiState != 'R' && StallSampler::WaitsForMapLock(n.gui));
                    kernelWait = kernelWait || n.guiState == 'D';
                    overslept = overslept || std::strstr(n.sampler, "nanosleep") != nullptr;
                }
                // The GUI thread in its event loop's poll through most of
                // its sleep, the 1 ms timer due: not woken when it asked to be.
                const qint64 inLoop = std::min(asleep, EventLoopWaits::Within(g.from, g.to));
                if (mapLock) {
                    parts.push_back({"the memory-map lock, seen while the sampler was held", asleep, true});
                } else if (asleep > 0 && inLoop * 2 > asleep) {
                    parts.push_back(
                        {"asleep in the event loop's wait past its 1 ms timer (the machine did not wake it)", inLoop,
                         false});
                    if (asleep - inLoop > 0)
                        parts.push_back({"asleep elsewhere, not sampled", asleep - inLoop, false});
                } else if (kernelWait) {
                    parts.push_back({"a wait in the kernel, seen while the sampler was held", asleep, false});
                } else if (overslept) {
                    parts.push_back({"asleep while the sampler's own timer was late (the machine's)", asleep, false});
                } else {
                    parts.push_back({"asleep, not sampled", asleep, false});
                    if (asleep > length / 2)
                        ++out.unsampled;
                }
            }
            const Part* top = &parts[0];
            for (const Part& p : parts)
                if (p.ns > top->ns)
                    top = &p;
            // A page-in is the program's when its own memory grew meanwhile;
            // else the machine pushed the program's pages out (another
            // process's memory), and the wait for them is not the program's.
            const bool ownGrowth = rss - rssAtReset_ > 256;
            const bool pageInOwn = (std::string(top->name) == "page-in" ||
                                    std::string(top->name) == StallSampler::CauseName(StallSampler::kReclaim)) &&
                                   ownGrowth;
            qint64 othersPageIn = 0;
            for (const Part& p : parts)
                if (!ownGrowth && (std::strcmp(p.name, "page-in") == 0 ||
                                   std::strcmp(p.name, StallSampler::CauseName(StallSampler::kReclaim)) == 0))
                    othersPageIn += p.ns;
            // The machine's time in the gap (what the reference lost, or the
            // wait for a processor the program's threads did not hold) also
            // counts in the GUI thread's running or waiting time when it fell
            // then: a gap is the program's only when what is left without it
            // still reaches 50 ms.
            const bool machineTop = std::strcmp(top->name, "processor held by the machine") == 0 ||
                                    std::strcmp(top->name, "time the machine took") == 0;
            const qint64 withoutMachine = length - MachineNs(g, machine, machineQueued);
            const qint64 programShare = withoutMachine - othersPageIn - unaccountedReady;
            const bool program = (top->program || pageInOwn || machineTop) && programShare >= StallSampler::kLongNs;
            out.program += program ? 1 : 0;
            out.pageIns += causes ? causes->pageInWaits : 0;
            char line[512];
            std::snprintf(line, sizeof line, "    gap %.1f ms at +%.1f s (%.1f without the machine's time): %s (%s)",
                          static_cast<double>(length) / 1e6, static_cast<double>(g.from - begun_) / 1e9,
                          static_cast<double>(withoutMachine) / 1e6, top->name,
                          program ? "the program's" : "outside the program");
            out.text += line;
            if (othersPageIn >= 500000) {
                std::snprintf(line, sizeof line,
                              "; %.1f without the page-ins and the reclaim its own memory did not cause",
                              static_cast<double>(programShare) / 1e6);
                out.text += line;
            }
            for (const Part& p : parts)
                if (p.ns >= 500000) {
                    std::snprintf(line, sizeof line, "; %s %.1f", p.name, static_cast<double>(p.ns) / 1e6);
                    out.text += line;
                }
            std::snprintf(line, sizeof line,
                          "; the machine's time booked as its running %.1f, taken while it slept %.1f; faults %ld"
                          " minor, %ld major, %d page-in waits sampled; ready in %d samples of %d, %d with a thread of"
                          " the program on its processor",
                          static_cast<double>(machine.asGuiRunning) / 1e6,
                          static_cast<double>(machine.whileAsleep) / 1e6, g.minorFaults, g.majorFaults,
                          causes ? causes->pageInWaits : 0, causes ? causes->ready : 0, causes ? causes->taken : 0,
                          causes ? causes->shared : 0);
            out.text += line;
            if (causes && causes->queuedAsleep > 0) {
                std::snprintf(line, sizeof line, " (%d of them asleep by its state, on a run queue)",
                              causes->queuedAsleep);
                out.text += line;
            }
            std::snprintf(line, sizeof line,
                          "; the program's other threads ran %.1f, its workers %.1f of it, its threads at the GUI"
                          " thread's priority %.1f; the GUI thread got a processor %ld times; the sampler woke %ld"
                          " times, at the end in %s for %.1f",
                          static_cast<double>(g.others) / 1e6, static_cast<double>(g.workers) / 1e6,
                          static_cast<double>(g.atGuiPriority) / 1e6, g.slices, g.samplerWakes,
                          StallSampler::PhaseName(g.samplerPhase), static_cast<double>(g.samplerPhaseNs) / 1e6);
            out.text += line;
            if ((!causes || causes->taken == 0) && !g.samplerWakesText.empty())
                out.text += "; the sampler's wakes (ms from the gap's start; - the GUI thread turning, e an early"
                            " sample, s a sample; the turn it read): " +
                            g.samplerWakesText;
            if (held.second > 0) {
                std::snprintf(line, sizeof line,
                              "; the sampler did not turn for %.1f ms of it, %.1f of them without a processor",
                              static_cast<double>(held.second) / 1e6, static_cast<double>(held.first) / 1e6);
                out.text += line;
                qint64 byPhase[4] = {};
                sampler_.HeldWithin(g.from + StallSampler::ReadyFromNs(), g.to, &byPhase);
                for (int phase = 0; phase < 4; ++phase)
                    if (byPhase[phase] >= 1000000) {
                        std::snprintf(line, sizeof line, ", %.1f in %s", static_cast<double>(byPhase[phase]) / 1e6,
                                      StallSampler::PhaseName(phase));
                        out.text += line;
                    }
            }
            if (const std::string lostBy = LostByProcessor(g.from, g.to); !lostBy.empty())
                out.text += "; the processors' watches lost (ms, by processor; the GUI thread's " +
                            std::to_string(g.fromCpu) + " and " + std::to_string(g.toCpu) + "): " + lostBy;
            if (!stuck.empty())
                out.text += "; while the sampler was held (" + std::to_string(stuck.size()) +
                            " readings), it waited in " + stuck.front().sampler + ", the GUI thread (" +
                            std::string(1, stuck.front().guiState) + ") in " + stuck.front().gui;
            if (causes && !causes->lockedAt.empty())
                out.text += "; lock taken in " + causes->lockedAt;
            if (causes && !causes->otherAt.empty())
                out.text += "; waited in " + causes->otherAt;
            if (causes && !causes->ranAt.empty())
                out.text += "; ran in " + causes->ranAt;
            out.text += "\n";
        }
        char line[256];
        std::snprintf(line, sizeof line,
                      "    resident set %.0f -> %.0f MiB; program code in memory %.0f%% -> %.0f%%; the reference at a"
                      " real-time priority: %s\n",
                      rssAtReset_, rss, codeAtReset_, ResidentCodePercent(), reference_.RealTime() ? "yes" : "no");
        out.text += line;
        return out;
    }
    double SecondsSinceReset() const { return static_cast<double>(MonotonicNs() - begun_) / 1e9; }
    // The longest gap since Reset less the time the machine took from it, in
    // milliseconds (call after LongestMs): the time the reference thread lost
    // within it and the part of the GUI thread's wait for a processor that
    // the program's threads did not hold (MachineNs).
    double LongestProgramMs()
    {
        // The reference notes a lost interval when it wakes: give it a turn.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        qint64 longest = 0;
        const std::vector<StallSampler::GapCauses> sampled = sampler_.LongGaps();
        const auto byStart = ByStart(sampled);
        for (const KeptGap& g : gaps_) {
            const StallSampler::GapCauses* causes = CausesOf(byStart, g);
            const qint64 notOurs = g.queued - OwnQueued(g, causes, SamplerHeld(g));
            longest = std::max(longest, (g.to - g.from) - MachineNs(g, MachineLost(g), notOurs));
        }
        return static_cast<double>(longest) / 1e6;
    }

private:
    struct KeptGap;
    // The sampled gaps by their start (the last one of a start wins), and
    // the one of a kept gap.
    static std::unordered_map<qint64, const StallSampler::GapCauses*>
    ByStart(const std::vector<StallSampler::GapCauses>& sampled)
    {
        std::unordered_map<qint64, const StallSampler::GapCauses*> out;
        out.reserve(sampled.size());
        for (const StallSampler::GapCauses& c : sampled)
            out[c.from] = &c;
        return out;
    }
    static const StallSampler::GapCauses*
    CausesOf(const std::unordered_map<qint64, const StallSampler::GapCauses*>& byStart, const KeptGap& g)
    {
        // A sampler that read the turn before the gap's start (the GUI
        // thread kept from a processor between its clock and its note to
        // the sampler) filed the gap's samples under that turn: when it came
        // less than the sampler's first lateness before, no sample under it
        // can be of its own stretch.
        auto found = byStart.find(g.from);
        if (found == byStart.end() && g.previousTurn > 0 && g.from - g.previousTurn < StallSampler::ReadyFromNs())
            found = byStart.find(g.previousTurn);
        return found == byStart.end() ? nullptr : found->second;
    }
    // The machine's time in a gap: what the reference lost (following the
    // GUI thread), and what the watches of the processors the GUI thread
    // left and came back on lost beyond it, as far as the GUI thread neither
    // ran nor waited for a processor then (a wake-up onto a processor the
    // machine did not run).
    LostTimeReference::Lost MachineLost(const KeptGap& g)
    {
        LostTimeReference::Lost lost = reference_.LostWithin(g.from, g.to);
        std::vector<std::pair<qint64, qint64>> all = reference_.IntervalsWithin(g.from, g.to);
        const std::vector<std::pair<qint64, qint64>> watched = GuiProcessorIntervals(g);
        if (watched.empty())
            return lost;
        all.insert(all.end(), watched.begin(), watched.end());
        const qint64 merged = MergedNs(std::move(all));
        const qint64 work = std::max<qint64>(0, g.cpu - lost.asGuiRunning);
        const qint64 asleep = std::max<qint64>(0, (g.to - g.from) - work - g.queued - lost.total);
        lost.whileAsleep = std::min(asleep, std::max<qint64>(0, merged - lost.total));
        lost.total += lost.whileAsleep;
        return lost;
    }
    // The part of the GUI thread's wait for a processor in a gap that the
    // program's own threads may have caused: at most the processor time they
    // ran in it, and, where the gap was sampled, only the share of the
    // samples that found a thread of the program on the GUI thread's
    // processor (a thread running elsewhere does not keep it waiting).
    // The machine's time in a gap: what the reference lost and the GUI
    // thread's wait for a processor the program's threads did not hold. Lost
    // time the reference saw booked as the GUI thread's running is taken
    // from that running. The rest of the two are apart unless the GUI
    // thread's running, waiting and the lost time still add up to more than
    // the gap; that excess is lost time counted as waiting (or as running the
    // reference did not see booked), and is taken from the machine's wait
    // first (so the program keeps its running time: the smaller estimate).
    static qint64 MachineNs(const KeptGap& g, const LostTimeReference::Lost& lost, qint64 machineQueued)
    {
        const qint64 work = std::max<qint64>(0, g.cpu - lost.asGuiRunning);
        const qint64 excess = std::max<qint64>(0, work + g.queued + lost.total - (g.to - g.from));
        return lost.total + machineQueued - std::min(excess, machineQueued);
    }
    // Where the sampler found the GUI thread ready, the share of its samples
    // with a thread of the program on that processor. Where it took none,
    // and was itself kept from a processor through most of the part of the
    // gap it samples (at a real-time priority, which none of the program's
    // threads can keep from one), nothing shows the program held the GUI
    // thread's processor either: the machine's. Else, with no sample, what
    // the program's threads ran, up to the wait (the larger estimate), its
    // workers (below the GUI thread's priority) at most a slice of theirs
    // each time the GUI thread got a processor (WorkerClocks), less the time the watches of the processors the GUI thread left and came
    // back on lost: a processor the machine did not run was held by nobody
    // of the program.
    qint64 OwnQueued(const KeptGap& g, const StallSampler::GapCauses* causes,
                     const std::pair<qint64, qint64>& samplerHeld)
    {
        const qint64 bound = std::min(g.queued, std::max<qint64>(0, g.others));
        if (causes && causes->ready > 0)
            return bound * causes->shared / causes->ready;
        const qint64 sampled = (g.to - g.from) - StallSampler::ReadyFromNs();
        if (sampled > 0 && samplerHeld.first * 2 >= sampled)
            return 0;
        // Of the others, the workers (below the GUI thread's priority) kept
        // it at most a slice of theirs each time it waited.
        const qint64 toolkit = std::max<qint64>(0, g.others - g.workers);
        const qint64 workers =
            std::min(std::max<qint64>(0, g.workers), std::max<long>(1, g.slices) * WorkerClocks::kWorkerSliceNs);
        const qint64 byPriority = std::min(bound, toolkit + workers);
        return std::min(byPriority, std::max<qint64>(0, g.queued - GuiProcessorsLost(g)));
    }
    // The time the watches of the processors the GUI thread turned on at a
    // gap's two ends lost within it (merged): those processors not run.
    qint64 GuiProcessorsLost(const KeptGap& g) { return MergedNs(GuiProcessorIntervals(g)); }
    // What the watches of the processors the GUI thread turned on at a
    // gap's two ends lost within it, interval by interval.
    std::vector<std::pair<qint64, qint64>> GuiProcessorIntervals(const KeptGap& g)
    {
        std::vector<std::pair<qint64, qint64>> all;
        for (int cpu : {g.fromCpu, g.toCpu}) {
            if (cpu < 0 || static_cast<std::size_t>(cpu) >= watchers_.size() || !watchers_[cpu])
                continue;
            const auto more = watchers_[cpu]->IntervalsWithin(g.from, g.to);
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }
    // The length the intervals cover together (an overlap counted once).
    static qint64 MergedNs(std::vector<std::pair<qint64, qint64>> all)
    {
        std::sort(all.begin(), all.end());
        qint64 merged = 0, end = std::numeric_limits<qint64>::min();
        for (const auto& [b, e] : all) {
            const qint64 from = std::max(b, end);
            if (e > from)
                merged += e - from;
            end = std::max(end, e);
        }
        return merged;
    }
    // What every processor's watch lost within [from, to), as text
    // ("" when none lost a millisecond).
    std::string LostByProcessor(qint64 from, qint64 to)
    {
        std::string text;
        for (std::size_t cpu = 0; cpu < watchers_.size(); ++cpu) {
            if (!watchers_[cpu])
                continue;
            const qint64 lost = watchers_[cpu]->LostWithin(from, to).total;
            if (lost < 1000000)
                continue;
            char part[64];
            std::snprintf(part, sizeof part, "%s%zu: %.1f", text.empty() ? "" : ", ", cpu,
                          static_cast<double>(lost) / 1e6);
            text += part;
        }
        return text;
    }
    // How long the sampler was kept from a processor, and how long it did
    // not turn, in the part of a gap where it samples.
    std::pair<qint64, qint64> SamplerHeld(const KeptGap& g)
    {
        const qint64 from = g.from + StallSampler::ReadyFromNs();
        return from < g.to ? sampler_.HeldWithin(from, g.to) : std::pair<qint64, qint64>{0, 0};
    }
    void Turn()
    {
        const qint64 now = MonotonicNs();
        // The sampler first: a GUI thread kept from a processor inside the
        // reads below would have the sampler file the gap's samples under
        // the turn before.
        sampler_.Turn(now);
        const qint64 cpu = ThreadCpuNs();
        const auto [queued, slices] = ThreadSchedStat();
        AddRan(workerClocks_.RanSinceLast());
        const StallSampler::Where sampler = sampler_.Now();
        const long faults = ThreadMajorFaults();
        const std::pair<long, long> allFaults = ThreadFaults();
        const qint64 process = ProcessCpuNs();
        const qint64 bench = benchCpuNs.load(std::memory_order_relaxed);
        const int cpuId = ::sched_getcpu();
        reference_.Follow(cpuId);
        // Gaps of several turns are kept for LongestProgramMs; the shortest
        // are the timer's own slack.
        if (now - last_ > 5000000 || now - last_ > longest_)
            gaps_.push_back({last_,
                             now,
                             queued - lastQueued_,
                             (process - lastProcess_) - (cpu - lastCpu_) - (bench - lastBench_),
                             cpu - lastCpu_,
                             allFaults.first - lastAllFaults_.first,
                             allFaults.second - lastAllFaults_.second,
                             lastCpuId_,
                             cpuId,
                             workersRan_ - lastWorkers_,
                             atGuiPriorityRan_ - lastAtGuiPriority_,
                             slices - lastSlices_,
                             sampler.wakes - lastSampler_.wakes,
                             sampler.phase,
                             sampler.since > 0 ? std::max<qint64>(0, now - sampler.since) : 0,
                             {},
                             previous_});
        if (now - last_ >= StallSampler::kLongNs && !gaps_.empty() && gaps_.back().from == last_)
            gaps_.back().samplerWakesText = sampler_.WakesText(lastSampler_.wakes, sampler.wakes, last_);
        if (now - last_ > longest_)
            TurnEvents::KeepAsLongest();
        else
            TurnEvents::Clear();
        if (now - last_ > longest_) {
            longestFaults_ = faults - lastFaults_;
            longest_ = now - last_;
            longestFrom_ = last_;
            longestCpu_ = cpu - lastCpu_;
            longestQueued_ = queued - lastQueued_;
        }
        previous_ = last_;
        last_ = now;
        lastCpu_ = cpu;
        lastQueued_ = queued;
        lastSlices_ = slices;
        lastWorkers_ = workersRan_;
        lastAtGuiPriority_ = atGuiPriorityRan_;
        lastSampler_ = sampler;
        lastFaults_ = faults;
        lastAllFaults_ = allFaults;
        lastProcess_ = process;
        lastBench_ = bench;
        lastCpuId_ = cpuId;
    }
    // A gap kept: [from, to), the GUI thread's wait for a processor within
    // it, the processor time the process's other threads ran in it (the
    // benchmark's own watches left out), the GUI thread's own running time,
    // its page faults (minor, major), the processors it turned on at the
    // gap's two ends, of the others' time what the workers ran (below the
    // GUI thread's priority), how often the GUI thread got a processor, how
    // often the sampler woke, and in which phase it was at the gap's end and
    // for how long.
    struct KeptGap {
        qint64 from, to, queued, others, cpu;
        long minorFaults, majorFaults;
        int fromCpu, toCpu;
        qint64 workers, atGuiPriority;
        long slices, samplerWakes;
        int samplerPhase;
        qint64 samplerPhaseNs;
        std::string samplerWakesText{};  // for a long gap: what the sampler did at each wake in it
        qint64 previousTurn = 0;         // the turn before the gap's start
    };
    QTimer timer_;
    WorkerClocks workerClocks_;
    void AddRan(const WorkerClocks::Ran& ran)
    {
        workersRan_ += ran.workers;
        atGuiPriorityRan_ += ran.atGuiPriority;
    }
    qint64 workersRan_ = 0, lastWorkers_ = 0, atGuiPriorityRan_ = 0, lastAtGuiPriority_ = 0;
    long lastSlices_ = 0;
    StallSampler::Where lastSampler_{};
    std::vector<std::unique_ptr<LostTimeReference>> watchers_;  // by processor
    LostTimeReference reference_;
    StallSampler sampler_;
    std::vector<KeptGap> gaps_;
    qint64 lastProcess_ = 0, lastBench_ = 0;
    int lastCpuId_ = -1;
    qint64 last_ = 0, previous_ = 0, longest_ = 0, longestFrom_ = 0, begun_ = 0;
    qint64 lastCpu_ = 0, longestCpu_ = 0;
    qint64 lastQueued_ = 0, longestQueued_ = 0;
    long lastFaults_ = 0, longestFaults_ = 0;
    std::pair<long, long> lastAllFaults_{0, 0};
    double rssAtReset_ = 0, codeAtReset_ = 0;
};

// A second watch that does not rely on the GUI thread's timers: a thread
// that every 2 ms wakes the GUI thread through a descriptor its event loop
// polls, as a window manager's ping comes through the display's socket, and
// records the longest time such a wake waited to be taken (what a click or
// a repaint would wait). Not a queued call: that would take the toolkit's
// lock of posted events, which the GUI thread takes at every turn, and the
// probe, when a busy machine kept it from a processor inside that lock,
// would hold up the window it measures.
class AnswerProbe {
public:
    AnswerProbe() : wake_([this] { Answered(); }), worker_([this] { Run(); }) {}
    ~AnswerProbe()
    {
        stop_ = true;
        worker_.join();
    }
    // A step begins: a wake still waiting counts from now, as the step's
    // own part of its wait (the benchmark's work on the GUI thread between
    // two steps is not the program's).
    void Reset()
    {
        since_ = Clock::now().time_since_epoch().count();
        longest_ = 0;
        late_ = 0;
    }
    double LongestMs() const { return static_cast<double>(longest_.load()) / 1e6; }
    // Calls that waited 50 ms and more (a window manager's ping every 20 ms
    // would have seen the window not answering about as often).
    int LateAnswers() const { return late_.load(); }

private:
    using Clock = std::chrono::steady_clock;
    void Run()
    {
        NoteBenchThread();
        qint64 counted = ThreadCpuNs();
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            CountBenchCpu(counted);
            if (inFlight_)
                continue;  // the last call has not run yet: its wait is still being measured
            inFlight_ = true;
            posted_ = Clock::now().time_since_epoch().count();
            wake_.Wake();
        }
    }
    void Answered()
    {
        if (!inFlight_)
            return;
        const qint64 waited = Clock::now().time_since_epoch().count() - std::max(posted_.load(), since_.load());
        if (waited > longest_)
            longest_ = waited;
        if (waited >= 50000000)
            ++late_;
        inFlight_ = false;
    }
    static_assert(std::is_same_v<Clock::duration, std::chrono::nanoseconds>);
    torvane::WorkerWake wake_;
    std::atomic<qint64> posted_{0};
    std::atomic<qint64> since_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> inFlight_{false};
    std::atomic<qint64> longest_{0};
    std::atomic<int> late_{0};
    std::thread worker_;
};

// The application, timing each event the GUI thread handles: those whose
// own time (less the events handled inside them, a modal window's loop;
// a window's paint with those of its widgets) took 8 ms and more (TORVANE_STALL_EVENT_MS) are kept, with their receiver, to name what a long
// turn of the GUI thread did.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (QThread::currentThread() != thread())
            return QApplication::notify(receiver, event);
        // Wall time (a thread's processor time costs a system call, too
        // much for every event): a wait for a processor counts in it.
        const qint64 at = MonotonicNs();
        EventLoopWaits::Woke(at);
        const qint64 outer = inner_;
        inner_ = 0;
        // What names the receiver, taken now (an event may delete it); the
        // text is made only for a slow one.
        const int type = event->type();
        const char* kind = receiver ? receiver->metaObject()->className() : "nothing";
        QObject* parent = receiver ? receiver->parent() : nullptr;
        const char* parentKind = parent ? parent->metaObject()->className() : nullptr;
        const QString name = receiver ? receiver->objectName() : QString();
        const bool done = QApplication::notify(receiver, event);
        const qint64 total = MonotonicNs() - at;
        const qint64 own = total - inner_;
        // A widget's paint counts in the window's paint that sends it.
        if (type == QEvent::Paint) {
            inner_ = outer;
            return done;
        }
        inner_ = outer + total;
        TurnEvents::Add(kind, type, own);
        if (own >= SlowNs()) {
            QString what = QString::fromLatin1(kind);
            if (!name.isEmpty())
                what += QStringLiteral(" '") + name + QStringLiteral("'");
            if (parentKind)
                what += QStringLiteral(" in ") + QString::fromLatin1(parentKind);
            Note(own, at, type, what);
        }
        return done;
    }
    // The slowest events since Reset, slowest first, as text ("" if none).
    static std::string Slowest(qint64 since)
    {
        std::string text;
        for (const Slow& s : slow_) {
            char line[320];
            std::snprintf(line, sizeof line, "    %.1f ms at +%.1f s: event %d to %s\n",
                          static_cast<double>(s.own) / 1e6, static_cast<double>(s.at - since) / 1e9, s.type,
                          qPrintable(s.receiver));
            text += line;
        }
        return text;
    }
    static void ResetSlowest() { slow_.clear(); }
    // TORVANE_STALL_EVENT_MS sets it (8 by default).
    static qint64 SlowNs()
    {
        static const qint64 slow = EnvMsAsNs("TORVANE_STALL_EVENT_MS", 8);
        return slow;
    }

private:
    struct Slow {
        qint64 own, at;
        int type;
        QString receiver;
    };
    static void Note(qint64 own, qint64 at, int type, const QString& receiver)
    {
        slow_.push_back({own, at, type, receiver});
        std::sort(slow_.begin(), slow_.end(), [](const Slow& a, const Slow& b) { return a.own > b.own; });
        if (slow_.size() > 5)
            slow_.pop_back();
    }
    qint64 inner_ = 0;
    static inline std::vector<Slow> slow_;
};

QApplication& App()
{
    static int argc = 1;
    static char name[] = "bench_gui_stalls";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new TimedApplication(argc, argv);
        ProgramState::Instance().RecoveryMode = RecoveryMode::Basic;
        DeviceRegistry::Instance().SetSysfsRoot("");
        // As the window program: its workers run below the GUI thread.
        YieldWorkersToGui(true);
        KeepSpareWorkerThreads(true);
        return a;
    }();
    return *app;
}

fs::path VolumeFolder()
{
    const char* env = std::getenv("TORVANE_STALL_VOLUMES");
    return env && *env ? fs::path(env) : fs::path(TORVANE_BENCH_BINARY_DIR "/stall-volumes");
}

bool EnsureVolumes()
{
    const fs::path folder = VolumeFolder();
    if (fs::exists(folder / "fat32.img") && fs::exists(folder / "exfat.img") && fs::exists(folder / "ntfs.img"))
        return true;
    const char* files = std::getenv("TORVANE_STALL_FILES");
    std::string command = "bash '" TORVANE_BENCH_SCRIPTS "/make-gui-stall-volumes.sh' '" + folder.string() + "'";
    if (files && *files)
        command += " '" + std::to_string(std::strtoul(files, nullptr, 10)) + "'";
    command += " >&2";
    return std::system(command.c_str()) == 0;
}

struct StepStalls {
    double ms[4] = {-1, -1, -1, -1};
    double programMs[4] = {-1, -1, -1, -1};  // the same less the time the machine took (LongestProgramMs)
    double busyMs[4] = {0, 0, 0, 0};         // the GUI thread's own running time within it
    double queuedMs[4] = {0, 0, 0, 0};       // its time waiting for a processor within it
    long faults[4] = {0, 0, 0, 0};           // page faults that waited for a read within it
    double answerMs[4] = {-1, -1, -1, -1};   // the longest wait of a wake of the GUI thread
    int lateAnswers[4] = {0, 0, 0, 0};       // calls that waited 50 ms and more
    int longGaps[4] = {0, 0, 0, 0};          // gaps of 50 ms and more
    int programGaps[4] = {0, 0, 0, 0};       // of them, caused by the program
    int pageIns[4] = {0, 0, 0, 0};           // page-in waits sampled in them
    double seconds[4] = {0, 0, 0, 0};
};
const char* const kSteps[4] = {"scan", "list_largest", "tick_root", "save"};

// The table of every run, printed when the program ends.
struct PrintTable {
    std::map<std::string, StepStalls> rows;
    ~PrintTable()
    {
        if (rows.empty())
            return;
        std::printf("\nLongest GUI stall per step, ms <less the time the machine took: it stopped the reference"
                    " thread, or kept the GUI thread from a processor beyond what the process's other threads ran>"
                    " (of which the GUI thread ran / waited for a processor)"
                    " {page faults that waited for a read: major / page-in waits sampled in gaps of 50 ms and more}"
                    " [longest wait of a wake / wakes that waited 50 ms and more]"
                    " gaps of 50 ms and more: caused by the program / all\n%-28s",
                    "volume, device");
        for (const char* s : kSteps)
            std::printf(" %62s", s);
        std::printf("\n");
        for (const auto& [name, stalls] : rows) {
            std::printf("%-28s", name.c_str());
            for (int k = 0; k < 4; ++k)
                std::printf(" %7.1f <%6.1f> (%6.1f /%6.1f) {%2ld/%2d} [%6.1f/%2d] %d/%d", stalls.ms[k],
                            stalls.programMs[k], stalls.busyMs[k], stalls.queuedMs[k], stalls.faults[k],
                            stalls.pageIns[k], stalls.answerMs[k], stalls.lateAnswers[k], stalls.programGaps[k],
                            stalls.longGaps[k]);
            std::printf("\n");
        }
    }
} printTable;

std::map<std::string, StepStalls>& Table() { return printTable.rows; }

// Waits with the event loop turning; false when `done` did not come. The
// loop waits for events as the program's own does (QTest::qWaitFor sleeps
// 10 ms between two turns, a gap of the benchmark's own in every step).
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 3600000)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(1);
    QElapsedTimer waited;
    waited.start();
    bool ok = false;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        ok = done();
        if (ok || waited.elapsed() > timeoutMs)
            loop.quit();
    });
    poll.start();
    loop.exec();
    return ok;
}

void Stalls(benchmark::State& state, const std::string& image, std::uint8_t partitionType, int delayMs)
{
    App();
    if (!EnsureVolumes()) {
        state.SkipWithError("no volumes: run bench/make-gui-stall-volumes.sh as root");
        return;
    }
    std::string error;
    DevicePtr file = OpenFileDevice((VolumeFolder() / image).string(), &error);
    if (!file) {
        state.SkipWithError(error.c_str());
        return;
    }
    auto counter = std::make_shared<ReadCounter>(std::make_shared<PartitionedVolume>(file, partitionType));
    auto slow = std::make_shared<test::SlowDevice>(counter, 0, 0);
    const int disk = DeviceRegistry::Instance().RegisterMemoryDisk(slow);
    const char* destEnv = std::getenv("TORVANE_STALL_DEST");
    const test::TempDir dest(destEnv && *destEnv ? fs::path(destEnv) : fs::path("/dev/shm"));
    test::BoxAnswerer answerer;
    StepStalls stalls;
    StallWatch watch;
    AnswerProbe probe;
    std::uint64_t filesSaved = 0;
    for (auto _ : state) {
        auto dialog = std::make_unique<BasicSearchDialog>();
        DriveTreeView* panel = dialog->DrivePanel();
        test::PrepareDrivePanel(panel);
        dialog->resize(1100, 720);
        dialog->show();
        if (!test::RefreshDrives(panel) || !test::SelectDiskPartition(panel, disk, "")) {
            state.SkipWithError("the volume's partition is not listed");
            return;
        }
        FileSystemSearchView* view = dialog->SearchView();
        TreeItemModel* tree = view->ResultsTree()->itemModel();
        slow->delayMs = delayMs;
        auto step = [&](int k, const std::function<bool()>& run) {
            // The benchmark's own resets first (forgetting a scan's reads
            // frees a large map); the watch and the probe start last.
            counter->Reset();
            TimedApplication::ResetSlowest();
            watch.Reset();
            probe.Reset();
            const qint64 began = MonotonicNs();
            const bool ok = run();
            stalls.answerMs[k] = probe.LongestMs();
            stalls.ms[k] = watch.LongestMs();
            stalls.programMs[k] = watch.LongestProgramMs();
            stalls.busyMs[k] = watch.LongestBusyMs();
            stalls.queuedMs[k] = watch.LongestQueuedMs();
            stalls.faults[k] = watch.LongestMajorFaults();
            stalls.lateAnswers[k] = probe.LateAnswers();
            stalls.seconds[k] = watch.SecondsSinceReset();
            const StallWatch::Attribution why = watch.Attribute();
            stalls.longGaps[k] = why.gaps;
            stalls.programGaps[k] = why.program;
            stalls.pageIns[k] = why.pageIns;
            std::fprintf(stderr,
                         "%s%s, %s: %d gaps of 50 ms and more, %d the program's; the longest %.1f ms at +%.1f s"
                         " of %.1f s (it ran %.1f, waited for a processor %.1f)\n%s%s",
                         image.c_str(), delayMs ? " (1 ms per read)" : "", kSteps[k], why.gaps, why.program,
                         stalls.ms[k], watch.LongestAtS(), stalls.seconds[k], stalls.busyMs[k], stalls.queuedMs[k],
                         why.text.c_str(), counter->Report().c_str());
            if (stalls.ms[k] >= 20) {
                const std::pair<double, double> machine = watch.LongestMachineMs();
                std::fprintf(stderr,
                             "  the longest gap's events: %s; the machine took %.1f ms of the gap, %.1f of them booked"
                             " as the GUI thread's running\n",
                             watch.LongestEvents().c_str(), machine.first, machine.second);
            }
            if (const std::string slowest = TimedApplication::Slowest(began); !slowest.empty())
                std::fprintf(stderr, "  the GUI thread's longest events:\n%s", slowest.c_str());
            if (stalls.ms[k] > static_cast<double>(StallSampler::LateNs()) / 1e6 + 10) {
                const std::string stacks = watch.StackReport();
                if (!stacks.empty())
                    std::fprintf(stderr, "%s, %s, longest gap %.1f ms; the GUI thread's stacks:\n%s", image.c_str(),
                                 kSteps[k], stalls.ms[k], stacks.c_str());
            }
            return ok;
        };

        // The scan, to its results with the root listed and the end box answered.
        const bool scanned = step(0, [&] {
            QSignalSpy finished(view, &BasicSearchView::scanFinished);
            QSignalSpy listed(view, &BasicSearchView::listPopulated);
            view->ScanNowButton()->click();
            return WaitFor([&] { return !finished.isEmpty() && !listed.isEmpty(); }) &&
                   WaitFor([] { return QApplication::activeModalWidget() == nullptr; });
        });
        if (!scanned) {
            state.SkipWithError("the scan did not end");
            return;
        }
        // The largest folder (BIG) listed.
        TreeModel& results = view->Results().Tree();
        TreeNodeId big = kNoTreeNode;
        for (TreeNodeId n = results.RootItem(); n != kNoTreeNode; n = results.NextPreOrder(n, results.RootItem()))
            if (results.Text(n) == "BIG")
                big = n;
        if (big == kNoTreeNode) {
            state.SkipWithError("no folder BIG in the results");
            return;
        }
        step(1, [&] {
            QSignalSpy listed(view, &BasicSearchView::listPopulated);
            view->ResultsTree()->SelectItem(big);
            return WaitFor([&] { return !listed.isEmpty(); });
        });
        // The root ticked, as a click on its box does.
        step(2, [&] {
            tree->publishChanges();
            const QModelIndex root = tree->indexFromNode(results.RootItem());
            tree->setData(root, Qt::Checked, Qt::CheckStateRole);
            QCoreApplication::processEvents();
            return results.GetCheck(results.RootItem()) == CheckState::Checked;
        });
        // The save of everything, to its completion box (TORVANE_STALL_SAVE=0
        // leaves it out: the other steps alone, for a quick look).
        if (const char* save = std::getenv("TORVANE_STALL_SAVE"); save && std::strcmp(save, "0") == 0) {
            slow->delayMs = 0;
            view->StopRunningWork();
            dialog.reset();
            continue;
        }
        const fs::path out = dest.path() / "saved";
        SetBrowseForFolderFunction([&out](QWidget*) { return QString::fromStdString(out.string()); });
        SetOpenFolderFunction([](QWidget*, const QString&) {});
        answerer.SetHandler([](QWidget* w) {
            if (qobject_cast<QMessageBox*>(w))
                return false;
            // The counting and the saving dialogs close by themselves.
            if (w->objectName() == QStringLiteral("CSavingDlg") || w->objectName() == QStringLiteral("CTotFileSize"))
                return true;
            if (w->objectName() == QStringLiteral("CSaveBrowse")) {
                auto* browse = w->findChild<QPushButton*>(QStringLiteral("Browse"));
                auto* ok = w->findChild<QPushButton*>(QStringLiteral("OK"));
                if (browse && ok) {
                    browse->click();
                    ok->click();
                }
                return true;
            }
            auto* ok = w->findChild<QPushButton*>(QStringLiteral("OK"));
            if (!ok || !qobject_cast<QDialog*>(w))
                return false;
            ok->click();
            return true;
        });
        step(3, [&] {
            view->SaveCheckedItems();  // returns when the completion box has closed
            return true;
        });
        SetBrowseForFolderFunction({});
        SetOpenFolderFunction({});
        slow->delayMs = 0;
        view->StopRunningWork();
        dialog.reset();
        // What the save wrote (the figures mean nothing when it wrote nothing).
        std::error_code ec;
        filesSaved = 0;
        for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            filesSaved += it->is_regular_file() ? 1 : 0;
        for (const QString& text : answerer.texts)
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
        fs::remove_all(out, ec);
    }
    state.counters["files_saved"] = static_cast<double>(filesSaved);
    for (int k = 0; k < 4; ++k) {
        state.counters[std::string("stall_") + kSteps[k] + "_ms"] = stalls.ms[k];
        state.counters[std::string("stall_") + kSteps[k] + "_program_ms"] = stalls.programMs[k];
        state.counters[std::string("stall_") + kSteps[k] + "_busy_ms"] = stalls.busyMs[k];
        state.counters[std::string("stall_") + kSteps[k] + "_queued_ms"] = stalls.queuedMs[k];
        state.counters[std::string("answer_") + kSteps[k] + "_ms"] = stalls.answerMs[k];
        state.counters[std::string("stall_") + kSteps[k] + "_major_faults"] = static_cast<double>(stalls.faults[k]);
        state.counters[std::string("answers_late_") + kSteps[k]] = stalls.lateAnswers[k];
        state.counters[std::string("gaps_50ms_") + kSteps[k]] = stalls.longGaps[k];
        state.counters[std::string("gaps_50ms_program_") + kSteps[k]] = stalls.programGaps[k];
        state.counters[std::string("page_in_waits_") + kSteps[k]] = stalls.pageIns[k];
        state.counters[std::string(kSteps[k]) + "_s"] = stalls.seconds[k];
    }
    Table()[image + (delayMs ? " 1 ms per read" : " page cache")] = stalls;
}

void Fat32Cached(benchmark::State& s) { Stalls(s, "fat32.img", 0x0C, 0); }
void Fat32Slow(benchmark::State& s) { Stalls(s, "fat32.img", 0x0C, 1); }
void ExfatCached(benchmark::State& s) { Stalls(s, "exfat.img", 0x07, 0); }
void ExfatSlow(benchmark::State& s) { Stalls(s, "exfat.img", 0x07, 1); }
void NtfsCached(benchmark::State& s) { Stalls(s, "ntfs.img", 0x07, 0); }
void NtfsSlow(benchmark::State& s) { Stalls(s, "ntfs.img", 0x07, 1); }


}  // namespace

BENCHMARK(Fat32Cached)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ExfatCached)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(NtfsCached)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(Fat32Slow)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(ExfatSlow)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(NtfsSlow)->Iterations(1)->Unit(benchmark::kSecond);
