/* The boundary between the launcher and its UI engine module.
 *
 * The launcher opens the module (KORVANE_ENGINE_MODULE, in the executable's own folder)
 * at its first engine call and asks the one exported entry point for this table. Plain C
 * so that a module can be built by any toolchain and swapped without rebuilding the
 * launcher. Everything but post_update and post_task is called on the UI thread. */
#ifndef KORVANE_ENGINE_API_H
#define KORVANE_ENGINE_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef _WIN32
#define KORVANE_ENGINE_MODULE "korvane-engine.dll"
#else
#define KORVANE_ENGINE_MODULE "korvane-engine.so"
#endif
#define KORVANE_ENGINE_ENTRY "KorvaneEngineAPI"
#define KORVANE_ENGINE_API_VERSION 2u

/* Window creation flags, as the launcher passes them. */
#define KV_WINDOW_TITLEBAR 0x02u
#define KV_WINDOW_RESIZEABLE 0x04u
#define KV_WINDOW_CONTROLS 0x10u
#define KV_WINDOW_MAIN 0x80u
#define KV_WINDOW_ENABLE_DEBUG 0x200u

typedef struct kv_window kv_window;   /* opaque; lives until the process ends */
typedef struct kv_element kv_element; /* opaque; lives as long as its window */

enum kv_value_type {
    KV_UNDEFINED = 0,
    KV_NULL = 1,
    KV_BOOL = 2,
    KV_NUMBER = 3,
    KV_STRING = 4,
    KV_OTHER = 5 /* objects, arrays, functions */
};

/* A script value as the launcher sees it: its type and its text. For a string the text is
 * the string itself (UTF-8); for any other type it is the engine's text form of the value
 * (a number 42 gives "42", true gives "true"). text need not be NUL-terminated. */
typedef struct kv_value {
    int type;
    const char* text;
    size_t length;
} kv_value;

enum kv_update_kind {
    KV_SET_STYLE = 1,     /* name: style property, value: its value */
    KV_SET_HTML = 2,      /* name: unused (NULL), value: markup replacing the content */
    KV_SET_ATTRIBUTE = 3, /* name: attribute, value: its value */
    KV_SET_VALUE = 4      /* name: unused (NULL), value: the element's value as text */
};

/* What an entry answers: KV_OK when it did what was asked, otherwise why it refused. A
 * refused call changes nothing. */
typedef enum kv_result {
    KV_OK = 0,
    KV_NULL_ARGUMENT = 1, /* a handle, a callback or a needed name was NULL */
    KV_BAD_ARGUMENT = 2,  /* NULL text with a nonzero length, an empty name, an unknown kind */
    KV_REFUSED = 3,       /* the engine would not apply it to that element */
    KV_ENGINE_ERROR = 4   /* the engine failed inside (out of memory, ...) */
} kv_result;

typedef void (*kv_click_fn)(void* context);
/* A page-callable function. result starts as KV_UNDEFINED; a function that leaves it so
 * gives the script an undefined result. result->text must stay valid until the next call
 * into the launcher on this thread; the engine copies it at once. */
typedef void (*kv_function_fn)(void* context, const kv_value* args, size_t count, kv_value* result);
typedef void (*kv_text_sink)(void* context, const char* text, size_t length);
typedef void (*kv_task_fn)(void* context);

/* Handles passed in must be NULL or ones this module handed out. NULL, NULL text with a
 * length, empty names and unknown kinds are refused with a kv_result (NULL or 0 from the
 * entries that answer with a handle or a count); nothing the engine throws leaves it. */
typedef struct KorvaneEngineApi {
    uint32_t version; /* KORVANE_ENGINE_API_VERSION */

    /* Creates the main window, not yet shown; the window's destruction ends run(). On
     * failure returns NULL and stores a nonzero platform error code in *error_code (when
     * error_code is not NULL), -1 when the engine itself failed. */
    kv_window* (*create_window)(unsigned flags, int left, int top, int right, int bottom,
                                int* error_code);
    /* Loads a page from memory (UTF-8 HTML). base_url may be NULL. */
    kv_result (*load_html)(kv_window* window, const char* html, size_t length,
                           const char* base_url);
    /* The loaded document's root element, or NULL. */
    kv_element* (*root)(kv_window* window);
    /* Counts the elements below root whose id is id; stores the first in *first when there
     * is at least one and first is not NULL. */
    size_t (*select_by_id)(kv_element* root, const char* id, kv_element** first);
    /* Hands the element's value as text to sink (once, before returning). */
    kv_result (*get_value_text)(kv_element* element, kv_text_sink sink, void* context);

    /* Immediate updates, UI thread only. A NULL value is taken as empty. */
    kv_result (*set_value_text)(kv_element* element, const char* text, size_t length);
    kv_result (*set_style)(kv_element* element, const char* name, const char* value);
    kv_result (*set_html)(kv_element* element, const char* markup, size_t length);
    kv_result (*set_attribute)(kv_element* element, const char* name, const char* value);

    /* Runs fn on every click of the element (bubbling phase); the event goes on. */
    kv_result (*on_click)(kv_element* element, kv_click_fn fn, void* context);
    /* Makes view.NAME(...) in the page's script call fn. */
    kv_result (*define_function)(kv_window* window, const char* name, kv_function_fn fn,
                                 void* context);

    kv_result (*show)(kv_window* window);
    /* Runs the UI loop until the window is destroyed. */
    kv_result (*run)(kv_window* window);

    /* Any thread. Queues an update for the UI thread. Updates are applied in the order
     * they were posted, except that a newer update of the same element, kind and name
     * replaces a pending older one in its place: a flood of progress updates cannot pile
     * up. The strings are copied. An update the engine refuses once it comes to apply it
     * is dropped. */
    kv_result (*post_update)(kv_element* element, int kind, const char* name, const char* value,
                             size_t value_length);
    /* Any thread. Runs fn(context) on the UI thread, in order with post_update. */
    kv_result (*post_task)(kv_task_fn fn, void* context);
} KorvaneEngineApi;

/* The module's one export, named KORVANE_ENGINE_ENTRY. */
typedef const KorvaneEngineApi* (*KorvaneEngineApiEntry)(void);

/* Optional. A module that cannot work on this machine (a runtime it needs is missing)
 * answers NULL from its entry and, from this export, why: one sentence for the player,
 * UTF-8, valid until the process ends. */
#define KORVANE_ENGINE_UNAVAILABLE "KorvaneEngineUnavailable"
typedef const char* (*KorvaneEngineUnavailableEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
