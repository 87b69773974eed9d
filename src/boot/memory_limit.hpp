// The run's memory, bounded whoever allocates it: the program, the image
// library, or the codec libraries beneath it, none of which has to
// cooperate.
#pragma once

namespace tovik {

// Has the kernel refuse the process more than `dataLimit` (limits.hpp) of data (its
// heap, its anonymous and private writable mappings: RLIMIT_DATA), so that
// an allocation past it fails where it is made, and the run ends with the
// failure report instead of being ended by the kernel's out-of-memory
// killer. A tighter limit from outside stays. Not under AddressSanitizer,
// whose shadow memory is data too.
void limitMemory();

} // namespace tovik
