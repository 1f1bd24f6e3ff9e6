// The programs' allocator settings, as a program that links the allocator
// has them: memory committed as it is mapped, and kept once committed (no
// change of protection under the memory-map lock when it is used again).
#include <gtest/gtest.h>

#include <mimalloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace {

TEST(ProgramAllocator, CommitsAsItMapsAndNeverGivesCommittedMemoryBack)
{
    EXPECT_EQ(mi_option_get(mi_option_eager_commit_delay), 0);
#if MI_MALLOC_VERSION >= 210
    EXPECT_LT(mi_option_get(mi_option_purge_delay), 0);
#else
    EXPECT_FALSE(mi_option_is_enabled(mi_option_allow_decommit));
#endif
}

// The main thread's first segment is made before main (the libraries'
// initialisers allocate): memory it freed there stays in memory after the
// allocator's delay and a forced collection, so the settings were made
// before that segment was.
TEST(ProgramAllocator, MemoryTheMainThreadFreedStaysCommitted)
{
    constexpr std::size_t kSize = std::size_t{2} << 20;
    char* block = static_cast<char*>(std::malloc(kSize));
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kSize);
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(block) + kSize) & ~(page - 1);
    std::free(block);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    mi_collect(true);
    std::vector<unsigned char> in((to - from) / page);
    ASSERT_EQ(::mincore(reinterpret_cast<void*>(from), to - from, in.data()), 0);
    std::size_t resident = 0;
    for (unsigned char c : in)
        resident += c & 1;
    EXPECT_EQ(resident, in.size());
}

}  // namespace
