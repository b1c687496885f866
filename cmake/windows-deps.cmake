# The Windows build's libraries, under the names the Linux build finds them by, so the
# layers link them the same way. tools/windows-deps.sh builds them, static, into folders
# named by their versions; the versions here must match the script's.
set(KORVANE_WINDOWS_DEPS "$ENV{HOME}/.cache/korvane/windows-deps" CACHE PATH
    "Where tools/windows-deps.sh put the Windows libraries")
if(DEFINED ENV{KORVANE_WINDOWS_DEPS})
  set(KORVANE_WINDOWS_DEPS "$ENV{KORVANE_WINDOWS_DEPS}")
endif()

# korvane_windows_library(<target> <folder> <library> [DEFINES...] [LINKS...])
function(korvane_windows_library target folder library)
  cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "DEFINES;LINKS")
  set(root ${KORVANE_WINDOWS_DEPS}/${folder})
  if(NOT EXISTS ${root}/.built)
    message(FATAL_ERROR "${root} is missing: run tools/windows-deps.sh (tools/setup.sh does)")
  endif()
  add_library(${target} STATIC IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${root}/lib/${library}
    INTERFACE_INCLUDE_DIRECTORIES ${root}/include
    INTERFACE_COMPILE_DEFINITIONS "${arg_DEFINES}"
    INTERFACE_LINK_LIBRARIES "${arg_LINKS}")
endfunction()

find_package(ZLIB REQUIRED)
korvane_windows_library(PkgConfig::GUMBO gumbo-0.10.1 libgumbo.a)
korvane_windows_library(PkgConfig::LIBARCHIVE libarchive-3.6.2 libarchive.a
  DEFINES LIBARCHIVE_STATIC LINKS ZLIB::ZLIB bcrypt)
korvane_windows_library(PkgConfig::LIBUNARR unarr-1.0.1 libunarr.a LINKS ZLIB::ZLIB)
korvane_windows_library(CURL::libcurl curl-7.88.1 libcurl.a
  DEFINES CURL_STATICLIB LINKS ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt advapi32 normaliz)
