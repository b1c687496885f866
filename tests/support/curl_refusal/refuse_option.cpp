// A libcurl that refuses one option, for the tests of a client whose rules depend on its
// options: preloaded (LD_PRELOAD) into the launcher, this curl_easy_setopt answers
// CURLE_UNKNOWN_OPTION, as a libcurl too old for the option would, for the option that
// KORVANE_REFUSED_CURL_OPTION names in libcurl's own spelling ("PROTOCOLS_STR"), from its
// KORVANE_REFUSED_CURL_OPTION_FROM-th setting on (the first when not set), and hands every
// other option to the real libcurl.
#include <curl/curl.h>

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

extern "C" CURLcode curl_easy_setopt(CURL* easy, CURLoption option, ...) {
    using Setopt = CURLcode (*)(CURL*, CURLoption, ...);
    static const auto real = reinterpret_cast<Setopt>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));

    // The one argument, read as the option's type says.
    std::va_list arguments;
    va_start(arguments, option);
    long number = 0;
    curl_off_t large = 0;
    void* pointer = nullptr;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        number = va_arg(arguments, long);
    else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        large = va_arg(arguments, curl_off_t);
    else
        pointer = va_arg(arguments, void*); // data, a function, or a blob
    va_end(arguments);

    const char* refused = std::getenv("KORVANE_REFUSED_CURL_OPTION");
    const curl_easyoption* known = curl_easy_option_by_id(option);
    if (refused != nullptr && known != nullptr && std::strcmp(known->name, refused) == 0) {
        static std::atomic<long> settings = 0;
        const char* from = std::getenv("KORVANE_REFUSED_CURL_OPTION_FROM");
        if (++settings >= (from != nullptr ? std::atol(from) : 1))
            return CURLE_UNKNOWN_OPTION;
    }
    if (option < CURLOPTTYPE_OBJECTPOINT)
        return real(easy, option, number);
    if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB)
        return real(easy, option, large);
    return real(easy, option, pointer);
}
