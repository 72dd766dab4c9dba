/*
 * Sets glibc malloc parameters; fixing the thresholds by hand also stops their automatic
 * adjustment.
 */
#include "runtime/allocator.hpp"

#include <malloc.h>

namespace pelmora {

void tune_allocator() {
  constexpr int kMiB = 1024 * 1024;
  mallopt(M_ARENA_MAX, 2);
  mallopt(M_MMAP_THRESHOLD, 8 * kMiB);
  mallopt(M_TRIM_THRESHOLD, 8 * kMiB);
  mallopt(M_TOP_PAD, 1 * kMiB);
}

}  // namespace pelmora
