// Stand-ins for a module that is not the one the launcher needs, for the loader's tests:
// built with KORVANE_STALE_VERSION it answers with a table of another version, with
// KORVANE_UNAVAILABLE it has no table on this machine and says why, built without either
// it has no entry point at all.
#include "ui/engine_api.h"

#if defined(KORVANE_STALE_VERSION)
namespace {
constexpr KorvaneEngineApi table = {KORVANE_ENGINE_API_VERSION + 1};
}

extern "C" [[gnu::visibility("default")]] const KorvaneEngineApi* KorvaneEngineAPI(void) {
    return &table;
}
#elif defined(KORVANE_UNAVAILABLE)
extern "C" [[gnu::visibility("default")]] const KorvaneEngineApi* KorvaneEngineAPI(void) {
    return nullptr;
}

extern "C" [[gnu::visibility("default")]] const char* KorvaneEngineUnavailable(void) {
    return "the runtime this module draws with is not installed";
}
#else
extern "C" [[gnu::visibility("default")]] int KorvaneSomethingElse(void) {
    return 0;
}
#endif
