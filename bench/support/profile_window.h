// The measured window of a live benchmark, marked for callgrind: its
// counts start at the window's start and are written out at its end, so a
// profile holds the steady state only (not the opens, the warm-up or the
// closes). Outside valgrind both marks cost a few instructions; built
// without valgrind's headers they are empty.
#pragma once

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

namespace qvbench {

inline void ProfileWindowStart() {
#ifdef CALLGRIND_ZERO_STATS
    CALLGRIND_ZERO_STATS;
#endif
}

inline void ProfileWindowEnd() {
#ifdef CALLGRIND_DUMP_STATS_AT
    CALLGRIND_DUMP_STATS_AT("window");
#endif
}

}  // namespace qvbench
