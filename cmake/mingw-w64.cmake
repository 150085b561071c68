# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (posix threads, so std::thread and
# std::mutex work), into one static .exe: libgcc, libstdc++ and winpthread are linked in.
# The libraries come from SK_DEPS_PREFIX (scripts/windows-deps); test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SK_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${SK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${SK_MINGW_HOST}-windres)
set(CMAKE_AR ${SK_MINGW_HOST}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SK_MINGW_HOST}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# Carried into try_compile projects, which read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SK_DEPS_PREFIX)
get_filename_component(SK_REPO_DIR ${CMAKE_CURRENT_LIST_DIR} DIRECTORY)
if(NOT SK_DEPS_PREFIX AND DEFINED ENV{SK_DEPS_PREFIX})
  set(SK_DEPS_PREFIX $ENV{SK_DEPS_PREFIX})
endif()
if(NOT SK_DEPS_PREFIX)
  execute_process(COMMAND ${SK_REPO_DIR}/scripts/windows-deps --print-prefix
                  OUTPUT_VARIABLE SK_DEPS_PREFIX OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(SK_DEPS_PREFIX ${SK_DEPS_PREFIX} CACHE PATH "scripts/windows-deps' prefix" FORCE)
endif()
if(NOT EXISTS ${SK_DEPS_PREFIX}/include)
  message(FATAL_ERROR "no Windows libraries in '${SK_DEPS_PREFIX}': run scripts/windows-deps")
endif()

# Only the mingw-w64 runtime and the cross-built prefix are searched for headers, libraries and
# packages; programs (pkg-config, Wine) come from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${SK_MINGW_HOST} ${SK_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

list(APPEND CMAKE_PREFIX_PATH ${SK_DEPS_PREFIX})
# Debian's Boost headers, linked into the prefix as include/boost.
set(Boost_INCLUDE_DIR ${SK_DEPS_PREFIX}/include CACHE PATH "")
set(Boost_NO_BOOST_CMAKE ON)
set(OPENSSL_ROOT_DIR ${SK_DEPS_PREFIX})
set(OPENSSL_USE_STATIC_LIBS ON)
set(ICU_ROOT ${SK_DEPS_PREFIX})
# pkg-config (libsecp256k1) reads only the prefix's .pc files.
set(ENV{PKG_CONFIG_LIBDIR} ${SK_DEPS_PREFIX}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Test programs (and gtest_discover_tests) run under Wine, quietly, in a prefix of their own.
set(CMAKE_CROSSCOMPILING_EMULATOR ${SK_REPO_DIR}/scripts/wine-run)
