// A signal from any thread to a thread that waits in poll(): one file
// descriptor that becomes readable when signalled. Signalling is one write to
// the kernel and takes no lock of this process, so a thread of low priority
// that a busy machine keeps from a processor right after it signalled holds
// nobody up (a mutex shared with the waiting thread would).
#pragma once

namespace torvane {

class WakeSignal {
public:
    WakeSignal();
    ~WakeSignal();
    WakeSignal(const WakeSignal&) = delete;
    WakeSignal& operator=(const WakeSignal&) = delete;

    // False when the system gave no descriptor (Fd() is then -1).
    bool Valid() const { return fd_ >= 0; }
    // The descriptor to poll for reading.
    int Fd() const { return fd_; }
    // Makes the descriptor readable (any thread; signals pile up into one).
    void Signal() const;
    // Takes every signal so far: the descriptor is not readable until the
    // next one. The waiting thread calls it before it acts on the signal.
    void Drain() const;

private:
    int fd_ = -1;
};

}  // namespace torvane
