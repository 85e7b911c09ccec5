# The content security policies of the interface live in ui/content-policy.json, which the UI build
# (vite.config.ts) reads as well. This turns them into a header in the build tree; editing the file
# reconfigures, regenerates the header and rebuilds what includes it.
#
#   ilvara_content_policy_header(target)   adds the header's directory to target's include path

set(ILVARA_CONTENT_POLICY_FILE ${PROJECT_SOURCE_DIR}/ui/content-policy.json)

function(ilvara_content_policy_header target)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ILVARA_CONTENT_POLICY_FILE})
  file(READ ${ILVARA_CONTENT_POLICY_FILE} json)
  foreach(name production development)
    string(JSON policy ERROR_VARIABLE error GET "${json}" ${name})
    if(error)
      message(FATAL_ERROR "${ILVARA_CONTENT_POLICY_FILE}: ${error}")
    endif()
    # A header value is one line; a quote or backslash would also need escaping in the C++ literal.
    if(policy MATCHES "[\"\\\\\r\n]" OR policy STREQUAL "")
      message(FATAL_ERROR "${ILVARA_CONTENT_POLICY_FILE}: the ${name} policy must be one non-empty line "
                          "without quotes or backslashes")
    endif()
    set(${name} "${policy}")
  endforeach()
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/content_policy)
  file(CONFIGURE OUTPUT ${dir}/content_policy.h @ONLY CONTENT [[// Generated from ui/content-policy.json by cmake/ContentPolicy.cmake: edit that file, not this one.
#pragma once

#include <string_view>

namespace ilvara::host {

inline constexpr std::string_view kProductionPolicy = "@production@";
inline constexpr std::string_view kDevelopmentPolicy = "@development@";

}  // namespace ilvara::host
]])
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
