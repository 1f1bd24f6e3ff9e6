#!/usr/bin/env bash
# Installs what is needed, builds Torvane and runs every test:
#   1. the normal build: core tests, widget tests (offscreen), end-to-end tests;
#   2. the core tests again under AddressSanitizer and UndefinedBehaviorSanitizer
#      (all but the road-equivalence suite);
#   3. the tests of what runs on several threads (jobs, search sessions, drive
#      selection, scan-log loads, opening found files, stopping partition
#      searches) under ThreadSanitizer;
#   4. every fuzz target for a short time on its seed corpus.
# Before building, the lines the change adds or alters are checked against
# .clang-format (scripts/check-format.sh).
# The sanitizer and fuzz builds compile several sources as one (a unity build):
# they build the same code a second and third time, and this halves their
# compile time. Names private to a source file must therefore be unique in
# their folder (a clash fails that build with "redefinition of ...").
# The sanitizer builds link the core as a shared library (TORVANE_SHARED_CORE):
# linked whole into each test program it took about 7 GB of disk, and a CI
# machine ran out of space. With TORVANE_TIDY_BUILDS=1 (set by .ci/run) each
# sanitizer build is removed once its tests have passed, so the disk holds the
# normal build and at most one other.
# Every build treats compiler warnings as errors (TORVANE_WERROR). Their debug
# information is line tables only (-g1): enough for a stack trace with file
# and line, at a fifth less compile time than full debug information.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
JOBS=$(nproc)
# Each step says when it starts (seconds since the script began), so a slow
# machine shows where its time went.
step() { echo "== $1 (at ${SECONDS} s, $JOBS jobs, $(df -h --output=avail . | tail -1 | tr -d ' ') free)"; }
tidy() {
  if [ "${TORVANE_TIDY_BUILDS:-0}" = 1 ]; then echo "== removing $1 ($(du -sh "$1" | cut -f1))"; rm -rf "$1"; fi
}

step "format of the changed lines"
bash scripts/check-format.sh

step "long files and functions (a listing; it fails nothing)"
bash scripts/size-report.sh

step "build and test"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANE_WERROR=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j "$JOBS"
ctest --test-dir build --output-on-failure -j "$JOBS"

step "sanitizer build (core tests)"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTORVANE_SANITIZE=ON -DTORVANE_WERROR=ON \
      -DTORVANE_GUI=OFF -DTORVANE_BENCH=OFF -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
      -DTORVANE_TEST_PER_PROGRAM=ON -DTORVANE_SHARED_CORE=ON
cmake --build build-asan -j "$JOBS"
# Each test program runs whole, in one process (a sanitized process is slow
# to start). The road-equivalence suite (every road of every fixture,
# compared) runs in the normal build above; under the sanitizers it would be
# most of their time.
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  GTEST_FILTER='-Fixtures/RoadEquivalence.*:Disks/FoundPartitionRoads.*' \
  ctest --test-dir build-asan --output-on-failure -j "$JOBS" -L core
tidy build-asan

step "thread sanitizer build (jobs, search sessions, drive selection, the MFT record sweep)"
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DTORVANE_GUI=OFF -DTORVANE_BENCH=OFF -DTORVANE_WERROR=ON \
      -DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16 \
      -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
      -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread -DTORVANE_SHARED_CORE=ON
TSAN_TARGETS=(test_base search_session_test session_open_file_test scan_log_session_test drive_selection_test
              partsearch_disk_test partsearch_test deep_scan_test deep_ntfs_stop_test logical_sweep_test
              mft_sweep_threads_test)
cmake --build build-tsan -j "$JOBS" --target "${TSAN_TARGETS[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$JOBS" \
        -R '^(Job|Jobs|SearchSession|Fixtures/SearchSession|SessionOpenFile|Fixtures/SessionOpenFile|ScanLogLoad|ScanSources|DiskNodeScan.Stop|DiskNodeDeepScan.Stop|RemovableMedia.Stop|DeepScan|DeepNtfsStop|LogicalDriveSweep.Stop|SweepReader|PartitionSearchJob|MftSweepThreads)'

tidy build-tsan

step "fuzz targets (short runs)"
FUZZ_WERROR=ON bash scripts/fuzz.sh "${TORVANE_FUZZ_SECONDS:-30}"
tidy build-fuzz
step "done"
