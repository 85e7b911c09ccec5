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
# Each: its directory, a header that shows it is there, and the Debian package that brings it.
set(ILVARA_CROSS_HEADERS nlohmann json.hpp nlohmann-json3-dev rapidjson reader.h rapidjson-dev)
while(ILVARA_CROSS_HEADERS)
  list(POP_FRONT ILVARA_CROSS_HEADERS dir probe package)
  if(NOT EXISTS ${ILVARA_CROSS_INCLUDE}/${dir})
    if(NOT EXISTS /usr/include/${dir}/${probe})
      message(FATAL_ERROR "${package} is not installed")
    endif()
    file(CREATE_LINK /usr/include/${dir} ${ILVARA_CROSS_INCLUDE}/${dir} SYMBOLIC)
  endif()
endwhile()
set(RAPIDJSON_INCLUDE_DIRS ${ILVARA_CROSS_INCLUDE})
add_library(nlohmann_json INTERFACE)
target_include_directories(nlohmann_json SYSTEM INTERFACE ${ILVARA_CROSS_INCLUDE})
add_library(nlohmann_json::nlohmann_json ALIAS nlohmann_json)

add_subdirectory(src/printer)
add_subdirectory(src/matrix_printer)
add_subdirectory(src/lib)
add_subdirectory(src/cli)
