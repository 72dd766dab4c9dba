#pragma once
// Process-wide settings of the C allocator, made once at start before other threads exist.
namespace pelmora {

// Query results and their answers allocate and free megabytes per command. With the allocator's
// defaults each command maps, faults in and hands back its memory (every shrink of the heap stops all
// the process's threads to flush their mappings). Two arenas, memory kept up to a few megabytes, and
// no mapping of its own for blocks below 8 MiB make a command reuse the memory the last one freed.
void tune_allocator();

}  // namespace pelmora
