# The plain compiler names are alternatives that Debian may point at the win32 thread model, whose
# libstdc++ lacks std::mutex and std::thread (GoogleTest needs them): take the posix compilers by name.
find_program(WIMZEL_CC NAMES ${WIMZEL_TRIPLE}-gcc-posix ${WIMZEL_TRIPLE}-gcc REQUIRED)
find_program(WIMZEL_CXX NAMES ${WIMZEL_TRIPLE}-g++-posix ${WIMZEL_TRIPLE}-g++ REQUIRED)
set(CMAKE_C_COMPILER ${WIMZEL_CC})
set(CMAKE_CXX_COMPILER ${WIMZEL_CXX})
set(CMAKE_RC_COMPILER ${WIMZEL_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WIMZEL_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
