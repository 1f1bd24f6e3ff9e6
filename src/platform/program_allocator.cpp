// How the programs' allocator (mimalloc, where it is installed) handles the
// memory it takes from the system. Compiled into each program that links it
// (torvane_use_program_allocator).
//
// By default mimalloc commits the pages of a thread's first segment one
// span at a time by changing their protection (mprotect), and gives the
// pages it no longer uses back after 25 ms (madvise), to commit them again
// the same way when they are reused. Each change of protection takes the
// process's memory-map lock for writing, and waits for every thread that
// holds it or faults in the same mapping. The workers run below the GUI
// thread's priority: on a busy machine one of them, inside that lock, is
// kept from a processor for long, and the GUI thread, allocating for a
// paint, waited behind it (69 ms under an ordinary load; seconds under
// programs of a higher priority). So every segment is committed as it is
// mapped (one mmap), and committed memory is kept: the resident set stays
// at the program's peak, and whole segments freed still go back to the
// system.
//
// A segment takes these settings when it is made, and the libraries'
// initialisers allocate before the program's run: the settings are made
// from the program's pre-initialisation array, which runs before every
// library's initialiser (mimalloc's options are plain data until then).
#include <mimalloc.h>

namespace {

void SetProgramAllocatorOptions(int, char**, char**)
{
    mi_option_set(mi_option_eager_commit_delay, 0);
#if MI_MALLOC_VERSION >= 210
    mi_option_set(mi_option_purge_delay, -1);
#else
    mi_option_disable(mi_option_allow_decommit);
#endif
}

[[gnu::section(".preinit_array"),
  gnu::used]] void (*const setProgramAllocatorOptions)(int, char**, char**) = &SetProgramAllocatorOptions;

}  // namespace
