# korvane_layer(NAME SOURCES... LINKS targets...)
#
# One layer of the launcher: a static library of one folder's sources, linking only what
# LINKS names (the layers below it and outside libraries). Beside it a small program links
# every object of the layer and nothing but LINKS, so a layer that calls into a layer above
# it (an upward include) fails to link instead of working by accident through the final
# program.
function(korvane_layer name)
  cmake_parse_arguments(PARSE_ARGV 1 layer "" "" "SOURCES;LINKS")
  add_library(${name} STATIC ${layer_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${layer_LINKS})
  # The engine modules are shared objects and take code from the lower layers.
  set_target_properties(${name} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  if(NOT KORVANE_FUZZ)
    add_executable(${name}_layer_check ${PROJECT_SOURCE_DIR}/cmake/layer_check.cpp)
    target_link_libraries(${name}_layer_check PRIVATE
      "$<LINK_LIBRARY:WHOLE_ARCHIVE,${name}>" ${layer_LINKS})
    set_target_properties(${name}_layer_check PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/layer-check)
  endif()
endfunction()
