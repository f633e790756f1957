// The probe is preloaded into the program under test only: the processes the program starts (its
// web processes, the browser, a second start, the restarted program) run without it.
#include <cstdlib>

namespace {

[[gnu::constructor]] void forget_preload() { ::unsetenv("LD_PRELOAD"); }

}  // namespace
