# The Windows build's libraries, under the names the Linux build finds them by, so the
# layers link them the same way. tools/windows-deps.sh builds them, static, into folders
# named by their versions, which are read from the script.
set(KORVANE_WINDOWS_DEPS "$ENV{HOME}/.cache/korvane/windows-deps" CACHE PATH
    "Where tools/windows-deps.sh put the Windows libraries")
if(DEFINED ENV{KORVANE_WINDOWS_DEPS})
  set(KORVANE_WINDOWS_DEPS "$ENV{KORVANE_WINDOWS_DEPS}")
endif()

file(STRINGS ${PROJECT_SOURCE_DIR}/tools/windows-deps.sh lines REGEX "^[a-z0-9]+_version=")
foreach(line IN LISTS lines)
  string(REGEX MATCH "^([a-z0-9]+)_version=([^ ]+)" _ "${line}")
  set(${CMAKE_MATCH_1}_folder ${CMAKE_MATCH_1}-${CMAKE_MATCH_2})
endforeach()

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
korvane_windows_library(PkgConfig::GUMBO ${gumbo_folder} libgumbo.a)
korvane_windows_library(PkgConfig::LIBARCHIVE ${libarchive_folder} libarchive.a
  DEFINES LIBARCHIVE_STATIC LINKS ZLIB::ZLIB bcrypt)
korvane_windows_library(Korvane::UnRAR ${unrar_folder} libunrar.a DEFINES RARDLL
  LINKS powrprof advapi32 ole32 oleaut32 shell32 wbemuuid)
korvane_windows_library(CURL::libcurl ${curl_folder} libcurl.a
  DEFINES CURL_STATICLIB LINKS ZLIB::ZLIB ws2_32 crypt32 secur32 bcrypt advapi32 normaliz)
