// Linked into both benchmark programs: prints the monotonic clock (nanoseconds) when the
// first document has finished loading, then ends the process (or, with VL_BENCH_RUN_ON=1,
// runs on for the harness to see what the program asks its server next). The harness takes
// the clock before it starts the process, so both are timed from the same point by the same
// code.
#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

gboolean onLoadChanged(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count >= 2 && g_value_get_enum(&values[1]) == WEBKIT_LOAD_FINISHED) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("load-finished %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        const char* runOn = std::getenv("VL_BENCH_RUN_ON");
        if (!runOn || std::strcmp(runOn, "1") != 0) _exit(0);
        return FALSE;  // the first document only
    }
    return TRUE;
}

// The web view's signals exist once its class does, which is certain by the time the main
// loop first runs; the load cannot finish before that.
gboolean installHook(gpointer) {
    g_type_class_ref(WEBKIT_TYPE_WEB_VIEW);
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, onLoadChanged,
                               nullptr, nullptr);
    return G_SOURCE_REMOVE;
}

const guint installed = g_idle_add_full(G_PRIORITY_HIGH, installHook, nullptr, nullptr);

}  // namespace
