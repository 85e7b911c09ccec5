# The update settings of this build, from cache variables, written into a header in the build tree.
# The default build has no endpoints, so updates stay off. A build that is to update itself sets:
#
#   -DILVARA_UPDATE_ENDPOINTS="https://updates.example.org/ilvara/linux.json"   (a ;-list, tried in order)
#   -DILVARA_UPDATE_PUBKEY=<base64 of the minisign public key file>
#
#   ilvara_update_settings_header(target)   adds the header's directory to target's include path

set(ILVARA_UPDATE_ENDPOINTS "" CACHE STRING "Update manifest URLs (https), tried in order; empty: no updates")
# A placeholder of the right shape (a minisign public key file, base64) whose secret half does not exist.
set(ILVARA_UPDATE_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjgyNDdEMEI5RTNBMUY1QwpSV1JjSHpxZUMzMGthTTI5Q2lnY3BQMXhIalZLVG14c2F2MCs2SXYvNkdHcGNYazZmV2tLSXd3Vwo="
  CACHE STRING "Base64 of the minisign public key file that update packages must be signed with")

function(ilvara_update_settings_header target)
  set(json [[{"updater": {"endpoints": [], "pubkey": "", "requireSignedVersion": true, "windows": {"installMode": "passive"}}}]])
  set(index 0)
  foreach(url IN LISTS ILVARA_UPDATE_ENDPOINTS)
    if(url MATCHES "[\"\\\\ \r\n]")
      message(FATAL_ERROR "ILVARA_UPDATE_ENDPOINTS: \"${url}\" is not a plain URL")
    endif()
    string(JSON json SET "${json}" updater endpoints ${index} "\"${url}\"")
    math(EXPR index "${index} + 1")
  endforeach()
  if(NOT ILVARA_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/=]+$")
    message(FATAL_ERROR "ILVARA_UPDATE_PUBKEY must be base64 text")
  endif()
  string(JSON json SET "${json}" updater pubkey "\"${ILVARA_UPDATE_PUBKEY}\"")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/update_settings)
  file(CONFIGURE OUTPUT ${dir}/update_build_settings.h @ONLY CONTENT [[// Generated from the build's ILVARA_UPDATE_* settings by cmake/UpdateSettings.cmake.
#pragma once

#include <string_view>

namespace ilvara::host {

// This build's plugin settings (the "updater" record is read by update_settings.h).
inline constexpr std::string_view kBuildPluginSettings = R"json(@json@)json";

}  // namespace ilvara::host
]])
  target_include_directories(${target} PUBLIC ${dir})
endfunction()
