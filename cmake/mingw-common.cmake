# The compilers are taken by name with their thread model: the plain names are alternatives that Debian
# points at either model. posix (the default) has std::mutex and std::thread, which GoogleTest needs;
# win32 links no winpthreads, whose GetTickCount64 would lift the release's floor to Vista.
set(WIMZEL_THREAD_MODEL posix CACHE STRING "Thread model of the mingw-w64 compilers: posix or win32")
set_property(CACHE WIMZEL_THREAD_MODEL PROPERTY STRINGS posix win32)
# The configure checks run in projects of their own, which read this toolchain file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WIMZEL_THREAD_MODEL)
if(WIMZEL_THREAD_MODEL STREQUAL "posix")
  find_program(WIMZEL_POSIX_CC NAMES ${WIMZEL_TRIPLE}-gcc-posix ${WIMZEL_TRIPLE}-gcc REQUIRED)
  find_program(WIMZEL_POSIX_CXX NAMES ${WIMZEL_TRIPLE}-g++-posix ${WIMZEL_TRIPLE}-g++ REQUIRED)
  set(CMAKE_C_COMPILER ${WIMZEL_POSIX_CC})
  set(CMAKE_CXX_COMPILER ${WIMZEL_POSIX_CXX})
elseif(WIMZEL_THREAD_MODEL STREQUAL "win32")
  # No fallback to the plain names: a posix compiler behind them would quietly raise the floor.
  find_program(WIMZEL_WIN32_CC NAMES ${WIMZEL_TRIPLE}-gcc-win32 REQUIRED)
  find_program(WIMZEL_WIN32_CXX NAMES ${WIMZEL_TRIPLE}-g++-win32 REQUIRED)
  set(CMAKE_C_COMPILER ${WIMZEL_WIN32_CC})
  set(CMAKE_CXX_COMPILER ${WIMZEL_WIN32_CXX})
else()
  message(FATAL_ERROR "WIMZEL_THREAD_MODEL is posix or win32, not '${WIMZEL_THREAD_MODEL}'")
endif()
set(CMAKE_RC_COMPILER ${WIMZEL_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WIMZEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
