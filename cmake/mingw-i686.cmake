# Cross-compiling for 32-bit Windows with Debian's mingw-w64 (posix threads
# flavour: the code uses std::thread and std::mutex).
#   -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DZDICOM_WINDOWS_DEPS=<prefix>
# ZDICOM_WINDOWS_DEPS is where scripts/build-windows-deps installed the
# third-party libraries; they are found there and in the mingw sysroot only.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(ZDICOM_MINGW_TRIPLE i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZDICOM_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZDICOM_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ZDICOM_MINGW_TRIPLE}-windres)
# The binutils by name: the compilers' "-posix" suffix hides the prefix
# CMake would derive them from.
foreach(tool AR RANLIB NM OBJDUMP DLLTOOL STRIP)
  string(TOLOWER ${tool} name)
  set(CMAKE_${tool} ${ZDICOM_MINGW_TRIPLE}-${name} CACHE FILEPATH "")
endforeach()

# try_compile projects read this file again; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZDICOM_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ZDICOM_MINGW_TRIPLE})
if(ZDICOM_WINDOWS_DEPS)
  list(PREPEND CMAKE_FIND_ROOT_PATH ${ZDICOM_WINDOWS_DEPS})
  # pkg-config answers for the Windows libraries only, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR} ${ZDICOM_WINDOWS_DEPS}/lib/pkgconfig:/usr/${ZDICOM_MINGW_TRIPLE}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  # OpenSSL is built as static libraries there (scripts/build-windows-deps).
  set(OPENSSL_ROOT_DIR ${ZDICOM_WINDOWS_DEPS})
  set(OPENSSL_USE_STATIC_LIBS TRUE)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs built here run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
