# The WebView2 SDK for the Windows build, as the imported target zarvo::webview2:
# its headers (with the shims MinGW needs) and the path of the x64 loader DLL that the
# program embeds, ZARVO_WEBVIEW2_LOADER_DLL.
#
# The package is restored once by the `dotnet` client into the repository's cache folder,
# at the pinned version; its archive must have the pinned SHA-512, and only files taken
# out of that checked archive are used. Nothing of it is committed.
set(ZARVO_WEBVIEW2_VERSION 1.0.4314.35)
set(ZARVO_WEBVIEW2_SHA512
  70e6a256a3f7066407327c46a59cc034cdb6b545e0c9cae2b322478c818dcc868cb26f225e3ecac7e71e620f916d8c09b734f4d3da9f7054e872f54b63e7a433)

set(ZARVO_WEBVIEW2_CACHE "${CMAKE_SOURCE_DIR}/.cache/webview2" CACHE PATH
  "Where the WebView2 SDK package is restored and unpacked")
set(webview2_sdk "${ZARVO_WEBVIEW2_CACHE}/sdk-${ZARVO_WEBVIEW2_VERSION}")
set(webview2_nupkg_name "microsoft.web.webview2.${ZARVO_WEBVIEW2_VERSION}.nupkg")

function(zarvo_webview2_check_nupkg path result)
  file(SHA512 "${path}" actual)
  if(actual STREQUAL ZARVO_WEBVIEW2_SHA512)
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
    message(WARNING "${path} has SHA-512 ${actual}, expected ${ZARVO_WEBVIEW2_SHA512}")
  endif()
endfunction()

file(MAKE_DIRECTORY "${ZARVO_WEBVIEW2_CACHE}")
# Several build folders may configure at once; one restores, the others wait.
file(LOCK "${ZARVO_WEBVIEW2_CACHE}/restore.lock" GUARD FILE TIMEOUT 600)
if(NOT EXISTS "${webview2_sdk}/unpacked.ok")
  find_program(ZARVO_DOTNET dotnet REQUIRED)
  set(restore_dir "${ZARVO_WEBVIEW2_CACHE}/restore-${ZARVO_WEBVIEW2_VERSION}")
  file(REMOVE_RECURSE "${restore_dir}" "${webview2_sdk}")
  # A throwaway project whose only job is to have the client download the package. Its
  # target framework is the installed SDK's own, so nothing else needs restoring.
  execute_process(COMMAND "${ZARVO_DOTNET}" --version
    OUTPUT_VARIABLE dotnet_version OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE dotnet_result)
  if(NOT dotnet_result EQUAL 0 OR NOT dotnet_version MATCHES "^([0-9]+)\\.([0-9]+)")
    message(FATAL_ERROR "dotnet --version failed (${dotnet_result}): ${dotnet_version}")
  endif()
  set(framework "net${CMAKE_MATCH_1}.${CMAKE_MATCH_2}")
  file(WRITE "${restore_dir}/project/restore.csproj"
"<Project Sdk=\"Microsoft.NET.Sdk\">
  <PropertyGroup><TargetFramework>${framework}</TargetFramework></PropertyGroup>
  <ItemGroup><PackageDownload Include=\"Microsoft.Web.WebView2\" Version=\"[${ZARVO_WEBVIEW2_VERSION}]\" /></ItemGroup>
</Project>
")
  # On standard error, so that it shows where the configure output is hidden
  # (tools/run-setup, tools/test-all): the restore is a long silent step of a first run.
  message(NOTICE "Restoring the WebView2 SDK (Microsoft.Web.WebView2 ${ZARVO_WEBVIEW2_VERSION}) from NuGet with dotnet")
  execute_process(
    COMMAND "${ZARVO_DOTNET}" restore "${restore_dir}/project/restore.csproj"
            --packages "${restore_dir}/packages" --nologo --verbosity quiet
    RESULT_VARIABLE restore_result OUTPUT_VARIABLE restore_out ERROR_VARIABLE restore_out)
  set(nupkg "${restore_dir}/packages/microsoft.web.webview2/${ZARVO_WEBVIEW2_VERSION}/${webview2_nupkg_name}")
  if(NOT restore_result EQUAL 0 OR NOT EXISTS "${nupkg}")
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${ZARVO_WEBVIEW2_VERSION} failed "
      "(${restore_result}):\n${restore_out}")
  endif()
  zarvo_webview2_check_nupkg("${nupkg}" nupkg_ok)
  if(NOT nupkg_ok)
    message(FATAL_ERROR "The restored WebView2 package does not have the pinned SHA-512")
  endif()
  # The files used are unpacked here from the archive just checked, not taken from the
  # client's own unpacked copy.
  file(MAKE_DIRECTORY "${webview2_sdk}")
  file(COPY "${nupkg}" DESTINATION "${webview2_sdk}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${webview2_nupkg_name}"
    WORKING_DIRECTORY "${webview2_sdk}" RESULT_VARIABLE unpack_result)
  if(NOT unpack_result EQUAL 0)
    message(FATAL_ERROR "Could not unpack ${webview2_nupkg_name} (${unpack_result})")
  endif()
  file(REMOVE_RECURSE "${restore_dir}")
  file(TOUCH "${webview2_sdk}/unpacked.ok")
endif()
file(LOCK "${ZARVO_WEBVIEW2_CACHE}/restore.lock" RELEASE)

# Every configure checks the cached archive again.
zarvo_webview2_check_nupkg("${webview2_sdk}/${webview2_nupkg_name}" nupkg_ok)
if(NOT nupkg_ok)
  message(FATAL_ERROR "The cached WebView2 package at ${webview2_sdk} does not have the pinned SHA-512; "
    "delete that folder to restore it again")
endif()

set(webview2_header "${webview2_sdk}/build/native/include/WebView2.h")
# Tests generate stand-ins of the engine's interfaces from it.
set(ZARVO_WEBVIEW2_HEADER "${webview2_header}")
set(ZARVO_WEBVIEW2_LOADER_DLL "${webview2_sdk}/build/native/x64/WebView2Loader.dll")
foreach(needed "${webview2_header}" "${ZARVO_WEBVIEW2_LOADER_DLL}" "${webview2_sdk}/LICENSE.txt")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "The WebView2 package lacks ${needed}")
  endif()
endforeach()

# The program carries the loader, so it carries the SDK's licence: the notices file must
# hold the package's licence text as it stands.
file(READ "${webview2_sdk}/LICENSE.txt" webview2_licence)
file(READ "${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt" notices)
string(STRIP "${webview2_licence}" webview2_licence)
string(FIND "${notices}" "${webview2_licence}" licence_at)
if(licence_at EQUAL -1)
  message(FATAL_ERROR "THIRD-PARTY-NOTICES.txt lacks the licence of the WebView2 SDK ${ZARVO_WEBVIEW2_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES.txt")

# MinGW shims, generated into the build folder:
# - WebView2.h includes "EventToken.h"; MinGW's header is eventtoken.h, and file names
#   are case-sensitive here.
# - `__uuidof` on MinGW needs a __CRT_UUID_DECL for every interface; the header's
#   MIDL_INTERFACE lines give each interface's GUID, the line after it its name.
set(shim_dir "${CMAKE_BINARY_DIR}/third_party/webview2-shims")
file(MAKE_DIRECTORY "${shim_dir}")
file(WRITE "${shim_dir}/EventToken.h.in" "#pragma once\n#include <eventtoken.h>\n")
configure_file("${shim_dir}/EventToken.h.in" "${shim_dir}/EventToken.h" COPYONLY)

file(STRINGS "${webview2_header}" header_lines)
set(uuid_text "#pragma once\n// __uuidof for the WebView2 interfaces; generated from WebView2.h.\n#include <WebView2.h>\n\n")
set(pending_guid "")
set(interface_count 0)
foreach(line IN LISTS header_lines)
  if(pending_guid)
    if(line MATCHES "^[ \t]*([A-Za-z_][A-Za-z0-9_]*)[ \t]*:[ \t]*public")
      string(APPEND uuid_text "__CRT_UUID_DECL(${CMAKE_MATCH_1}, ${pending_guid})\n")
      math(EXPR interface_count "${interface_count} + 1")
    endif()
    set(pending_guid "")
  elseif(line MATCHES "^[ \t]*MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)")
    # 8-4-4-4-12 hexadecimal digits: one 32-bit, two 16-bit and eight 8-bit fields.
    string(REPLACE "-" "" hex "${CMAKE_MATCH_1}")
    string(LENGTH "${hex}" hex_length)
    if(NOT hex_length EQUAL 32)
      message(FATAL_ERROR "Unexpected interface GUID in WebView2.h: ${CMAKE_MATCH_1}")
    endif()
    string(SUBSTRING "${hex}" 0 8 field)
    set(pending_guid "0x${field}")
    foreach(at 8 12)
      string(SUBSTRING "${hex}" ${at} 4 field)
      string(APPEND pending_guid ", 0x${field}")
    endforeach()
    foreach(at RANGE 16 30 2)
      string(SUBSTRING "${hex}" ${at} 2 field)
      string(APPEND pending_guid ", 0x${field}")
    endforeach()
  endif()
endforeach()
if(interface_count LESS 100)
  message(FATAL_ERROR "Found only ${interface_count} interfaces in ${webview2_header}")
endif()
file(CONFIGURE OUTPUT "${shim_dir}/WebView2Uuids.h" CONTENT "${uuid_text}" @ONLY)
message(STATUS "WebView2 SDK ${ZARVO_WEBVIEW2_VERSION}: ${interface_count} interfaces")

add_library(zarvo_webview2 INTERFACE)
target_include_directories(zarvo_webview2 SYSTEM INTERFACE
  "${shim_dir}" "${webview2_sdk}/build/native/include")
add_library(zarvo::webview2 ALIAS zarvo_webview2)

# The loader DLL as a resource of a program: add ZARVO_WEBVIEW2_LOADER_RC to its sources.
set(ZARVO_WEBVIEW2_LOADER_RC "${CMAKE_SOURCE_DIR}/setup/src/shell/webview2/loader.rc")
get_filename_component(webview2_loader_dir "${ZARVO_WEBVIEW2_LOADER_DLL}" DIRECTORY)
set_source_files_properties("${ZARVO_WEBVIEW2_LOADER_RC}" PROPERTIES
  INCLUDE_DIRECTORIES "${webview2_loader_dir}"
  OBJECT_DEPENDS "${ZARVO_WEBVIEW2_LOADER_DLL}")
