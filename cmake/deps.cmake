# Third-party libraries, all from the distribution's packages. The Windows
# cross build takes them from the prefix that scripts/windows-deps.sh builds
# from Debian's source packages (TQR_WIN_DEPS).
# tqr_static_curl(PREFIX LIBS...): CURL::libcurl from the static libcurl (of
# our own build, OpenSSL backend) installed in PREFIX, with what it needs
# from the system besides OpenSSL.
function(tqr_static_curl prefix)
  find_library(TQR_CURL_LIBRARY NAMES libcurl.a REQUIRED NO_DEFAULT_PATH PATHS ${prefix}/lib)
  add_library(CURL::libcurl STATIC IMPORTED)
  set_target_properties(CURL::libcurl PROPERTIES
    IMPORTED_LOCATION ${TQR_CURL_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
    INTERFACE_COMPILE_DEFINITIONS CURL_STATICLIB
    INTERFACE_LINK_LIBRARIES "OpenSSL::SSL;OpenSSL::Crypto;${ARGN}")
endfunction()

# tqr_delay_import(NAME OUT): sets OUT to a delay-import library for the
# system DLL NAME (e.g. crypt32), made from MinGW's import library: every
# function it exports is loaded on first call instead of by the loader at
# start-up. Windows loads a DLL that is not a known DLL from the program's
# folder first; at first call, main has limited the search to System32
# (platform::RestrictLibrarySearch).
function(tqr_delay_import name out)
  find_library(_implib_${name} NAMES lib${name}.a REQUIRED)
  find_program(TQR_DLLTOOL NAMES x86_64-w64-mingw32-dlltool REQUIRED)
  set(_lib ${CMAKE_BINARY_DIR}/delayimp/lib${name}-delay.a)
  if(NOT EXISTS ${_lib} OR ${_implib_${name}} IS_NEWER_THAN ${_lib})
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${_implib_${name}}
      OUTPUT_VARIABLE _syms COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "__imp_[A-Za-z0-9_]+" _imps "${_syms}")
    list(REMOVE_DUPLICATES _imps)
    list(TRANSFORM _imps REPLACE "^__imp_" "")
    list(JOIN _imps "\n" _exports)
    file(WRITE ${CMAKE_BINARY_DIR}/delayimp/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${_exports}\n")
    execute_process(COMMAND ${TQR_DLLTOOL} --input-def ${CMAKE_BINARY_DIR}/delayimp/${name}.def
      --output-delaylib ${_lib} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set(${out} ${_lib} PARENT_SCOPE)
endfunction()

find_package(Threads REQUIRED)
if(WIN32)
  # CRYPT32 and bcrypt are not known DLLs: delay-loaded, from System32.
  tqr_delay_import(crypt32 TQR_CRYPT32)
  tqr_delay_import(bcrypt TQR_BCRYPT)
  set(TQR_WIN_DEPS "" CACHE PATH "Prefix made by scripts/windows-deps.sh")
  if(NOT EXISTS "${TQR_WIN_DEPS}/.complete")
    message(FATAL_ERROR "TQR_WIN_DEPS must name a prefix made by scripts/windows-deps.sh")
  endif()
  list(APPEND CMAKE_FIND_ROOT_PATH ${TQR_WIN_DEPS})
  set(OPENSSL_ROOT_DIR ${TQR_WIN_DEPS})
  set(OPENSSL_USE_STATIC_LIBS ON)
  find_package(OpenSSL 3 REQUIRED)
  # FindOpenSSL names crypt32 for direct import: delay-loaded instead.
  foreach(_target OpenSSL::SSL OpenSSL::Crypto)
    get_target_property(_libs ${_target} INTERFACE_LINK_LIBRARIES)
    list(TRANSFORM _libs REPLACE "^crypt32$" "${TQR_CRYPT32}")
    set_property(TARGET ${_target} PROPERTY INTERFACE_LINK_LIBRARIES "${_libs}")
  endforeach()
  # What the static libcrypto calls in Windows itself.
  set_property(TARGET OpenSSL::Crypto APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    ws2_32 gdi32 ${TQR_CRYPT32} ${TQR_BCRYPT} advapi32 user32)
  tqr_static_curl(${TQR_WIN_DEPS} ws2_32 ${TQR_CRYPT32} ${TQR_BCRYPT})
  # Header-only; the folder holds nothing but a link to the host's headers,
  # so no other Linux header can be picked up through it.
  add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
  set_target_properties(nlohmann_json::nlohmann_json PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${TQR_WIN_DEPS}/json)
  # Built here from their Debian sources, without their own tests.
  set(FMT_TEST OFF CACHE BOOL "" FORCE)
  set(FMT_DOC OFF CACHE BOOL "" FORCE)
  set(FMT_INSTALL OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TQR_WIN_DEPS}/src/fmt ${CMAKE_BINARY_DIR}/_deps/fmt EXCLUDE_FROM_ALL SYSTEM)
  set(UTF8PROC_INSTALL OFF CACHE BOOL "" FORCE)
  set(UTF8PROC_ENABLE_TESTING OFF CACHE BOOL "" FORCE)
  add_subdirectory(${TQR_WIN_DEPS}/src/utf8proc ${CMAKE_BINARY_DIR}/_deps/utf8proc EXCLUDE_FROM_ALL SYSTEM)
  add_library(utf8proc::utf8proc ALIAS utf8proc)
  target_compile_definitions(utf8proc PUBLIC UTF8PROC_STATIC)
  add_library(tqr_fmt INTERFACE)
  target_link_libraries(tqr_fmt INTERFACE fmt::fmt)
  return()
endif()
# With TQR_STATIC_LINK, tqr-connect needs no shared library but the C
# library's: OpenSSL and utf8proc from the distribution's static archives,
# fmt header-only, the C++ runtime linked in (see cmd/tqr-connect). Fewer
# libraries to map and relocate is a quicker start and a smaller footprint.
option(TQR_STATIC_LINK "Link tqr-connect statically against everything but the C library" OFF)
if(TQR_STATIC_LINK)
  set(OPENSSL_USE_STATIC_LIBS ON)
endif()
find_package(OpenSSL 3 REQUIRED)
# A libcurl of HTTP and OpenSSL alone, linked statically (scripts/curl-deps.sh):
# the distribution's shared libcurl loads some thirty libraries for protocols
# and features we never use, and that loading is most of a run's start-up.
set(TQR_CURL_PREFIX "" CACHE PATH "Prefix with a static libcurl made by scripts/curl-deps.sh")
if(TQR_STATIC_LINK AND NOT TQR_CURL_PREFIX)
  message(FATAL_ERROR "TQR_STATIC_LINK needs TQR_CURL_PREFIX (scripts/curl-deps.sh)")
endif()
if(TQR_CURL_PREFIX)
  if(NOT EXISTS "${TQR_CURL_PREFIX}/.complete")
    message(FATAL_ERROR "TQR_CURL_PREFIX must name a prefix made by scripts/curl-deps.sh")
  endif()
  tqr_static_curl(${TQR_CURL_PREFIX} Threads::Threads)
else()
  find_package(CURL REQUIRED)
endif()
find_package(nlohmann_json 3.11 REQUIRED)
find_package(fmt REQUIRED)
add_library(tqr_fmt INTERFACE)
if(TQR_STATIC_LINK)
  target_link_libraries(tqr_fmt INTERFACE fmt::fmt-header-only)
  find_library(UTF8PROC_LIBRARY NAMES libutf8proc.a REQUIRED)
else()
  target_link_libraries(tqr_fmt INTERFACE fmt::fmt)
  find_library(UTF8PROC_LIBRARY NAMES utf8proc REQUIRED)
endif()
find_path(UTF8PROC_INCLUDE_DIR NAMES utf8proc.h REQUIRED)
add_library(utf8proc::utf8proc UNKNOWN IMPORTED)
set_target_properties(utf8proc::utf8proc PROPERTIES
  IMPORTED_LOCATION ${UTF8PROC_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${UTF8PROC_INCLUDE_DIR})
