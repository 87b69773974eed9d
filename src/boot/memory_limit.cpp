#include "boot/memory_limit.hpp"

#include "common/limits.hpp"

#include <sys/resource.h>

namespace tovik {

void limitMemory()
{
#ifndef __SANITIZE_ADDRESS__
    struct rlimit limit;
    if (::getrlimit(RLIMIT_DATA, &limit) != 0)
        return;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur <= dataLimit)
        return;
    limit.rlim_cur = dataLimit;
    // A limit the process could raise again would bound nothing.
    limit.rlim_max = dataLimit;
    ::setrlimit(RLIMIT_DATA, &limit);
#endif
}

} // namespace tovik
