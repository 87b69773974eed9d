// The run's memory, bounded whoever allocates it: the program, the image
// library, or the codec libraries beneath it, none of which has to
// cooperate.
#pragma once

#include <cstddef>

namespace tovik {

// What a 512 MB board can spare at boot, all of the run's resident memory
// counted: its heap and anonymous memory (which the kernel limits here) and
// the pages of the shared objects it runs (38 MiB at most, measured with the
// image library, its coders and fonts loaded), with room to spare.
inline constexpr size_t runMemoryBound = 256 * 1024 * 1024;
inline constexpr size_t dataLimit = runMemoryBound - 48 * 1024 * 1024;

// Has the kernel refuse the process more than `dataLimit` of data (its
// heap, its anonymous and private writable mappings: RLIMIT_DATA), so that
// an allocation past it fails where it is made, and the run ends with the
// failure report instead of being ended by the kernel's out-of-memory
// killer. A tighter limit from outside stays. Not under AddressSanitizer,
// whose shadow memory is data too.
void limitMemory();

} // namespace tovik
