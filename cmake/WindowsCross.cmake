# The Windows build (cross-compiled with cmake/mingw-w64.cmake): the printing libraries, the
# Windows print system and ilvara-print.exe. Any warning fails the build.

set(ILVARA_PRINTING_ONLY ON CACHE BOOL "" FORCE)
add_compile_options(-Werror)
add_compile_definitions(UNICODE _UNICODE WINVER=0x0A00 _WIN32_WINNT=0x0A00 NOMINMAX)
# No runtime DLLs to ship next to the program.
add_link_options(-static -static-libgcc -static-libstdc++)

# nlohmann-json and RapidJSON are header-only: the cross compiler sees their directories and
# nothing else of the host's /usr/include.
set(ILVARA_CROSS_INCLUDE ${CMAKE_BINARY_DIR}/cross-include)
file(MAKE_DIRECTORY ${ILVARA_CROSS_INCLUDE})
if(NOT EXISTS ${ILVARA_CROSS_INCLUDE}/nlohmann)
  if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann-json3-dev is not installed")
  endif()
  file(CREATE_LINK /usr/include/nlohmann ${ILVARA_CROSS_INCLUDE}/nlohmann SYMBOLIC)
endif()
if(NOT EXISTS ${ILVARA_CROSS_INCLUDE}/rapidjson)
  if(NOT EXISTS /usr/include/rapidjson/reader.h)
    message(FATAL_ERROR "rapidjson-dev is not installed")
  endif()
  file(CREATE_LINK /usr/include/rapidjson ${ILVARA_CROSS_INCLUDE}/rapidjson SYMBOLIC)
endif()
set(RAPIDJSON_INCLUDE_DIRS ${ILVARA_CROSS_INCLUDE})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${ILVARA_CROSS_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

add_subdirectory(src/printer)
add_subdirectory(src/matrix_printer)
add_subdirectory(src/lib)
add_subdirectory(src/cli)
