# Toolchain for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64), posix threads
# variant so that std::thread and std::mutex are available.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ILVARA_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ILVARA_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ILVARA_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${ILVARA_MINGW_PREFIX}-windres)

# Headers and libraries of the target only; build tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${ILVARA_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
