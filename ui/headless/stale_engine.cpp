// Stand-ins for a module that is not the one the launcher needs, for the loader's tests:
// built with KORVANE_STALE_VERSION it answers with a table of another version, built
// without it has no entry point at all.
#include "ui/engine_api.h"

#ifdef KORVANE_STALE_VERSION
namespace {
constexpr KorvaneEngineApi table = {KORVANE_ENGINE_API_VERSION + 1};
}

extern "C" [[gnu::visibility("default")]] const KorvaneEngineApi* KorvaneEngineAPI(void) {
    return &table;
}
#else
extern "C" [[gnu::visibility("default")]] int KorvaneSomethingElse(void) {
    return 0;
}
#endif
