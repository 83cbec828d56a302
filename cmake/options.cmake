# Warnings and sanitizers, applied to our own targets through tqr_options().
add_library(tqr_options INTERFACE)
target_compile_options(tqr_options INTERFACE -Wall -Wextra -Wpedantic
  # g++ 12 at -O2 reports false positives inside libstdc++'s std::string and
  # std::variant/std::optional of strings (GCC bugs 105329, 105562).
  $<$<CXX_COMPILER_ID:GNU>:-Wno-maybe-uninitialized -Wno-restrict>)
if(TQR_WERROR)
  target_compile_options(tqr_options INTERFACE -Werror)
endif()

if(TQR_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TQR_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT TQR_SANITIZE STREQUAL "")
  message(FATAL_ERROR "TQR_SANITIZE must be empty, address or thread")
endif()

# tqr_library(name SOURCES... DEPS...): a library of one concern with its headers
# reachable as "internal/<folder>/x.h" from the repository root.
function(tqr_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE tqr_options ${ARG_PRIVATE_DEPS})
endfunction()
