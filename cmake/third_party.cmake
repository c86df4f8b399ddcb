# Libraries of each build, as imported targets:
#   zarvo::brotlidec  Brotli's decoder
#   zarvo::crypto     SHA-256 (OpenSSL's libcrypto on the twin, CNG on Windows)
#   zarvo::json       nlohmann/json, header only
#   zarvo::gtest      GoogleTest and GoogleMock with gtest's main
#   zarvo::gtk        GTK 3 (twin only), for the native dialogs
#   zarvo::webkitgtk  WebKitGTK 4.1 (twin only), for the window shell
if(WIN32)
  # Brotli's C decoder, compiled from Debian's source package. The sources are fetched
  # once into the repository's cache folder; nothing else is downloaded.
  set(ZARVO_BROTLI_SRC "${CMAKE_SOURCE_DIR}/.cache/brotli-src" CACHE PATH
    "Unpacked Brotli source tree (fetched by tools/fetch-brotli-src when missing)")
  if(NOT EXISTS "${ZARVO_BROTLI_SRC}/c/dec/decode.c")
    # On standard error, like the WebView2 SDK's restore: seen where configure's output is hidden.
    message(NOTICE "Fetching Brotli's sources into ${ZARVO_BROTLI_SRC}")
    execute_process(
      COMMAND "${CMAKE_SOURCE_DIR}/tools/fetch-brotli-src" "${ZARVO_BROTLI_SRC}"
      RESULT_VARIABLE fetch_result)
    if(NOT fetch_result EQUAL 0 OR NOT EXISTS "${ZARVO_BROTLI_SRC}/c/dec/decode.c")
      message(FATAL_ERROR "Could not fetch Brotli's sources (tools/fetch-brotli-src: ${fetch_result})")
    endif()
  endif()
  file(GLOB ZARVO_BROTLI_SOURCES CONFIGURE_DEPENDS
    "${ZARVO_BROTLI_SRC}/c/common/*.c"
    "${ZARVO_BROTLI_SRC}/c/dec/*.c")
  add_library(zarvo_brotlidec STATIC ${ZARVO_BROTLI_SOURCES})
  target_include_directories(zarvo_brotlidec SYSTEM PUBLIC "${ZARVO_BROTLI_SRC}/c/include")
  set_target_properties(zarvo_brotlidec PROPERTIES C_STANDARD 99)
  target_compile_options(zarvo_brotlidec PRIVATE -O2 -w)
  add_library(zarvo::brotlidec ALIAS zarvo_brotlidec)

  add_library(zarvo_crypto INTERFACE)
  target_link_libraries(zarvo_crypto INTERFACE bcrypt)
  add_library(zarvo::crypto ALIAS zarvo_crypto)

  # Only nlohmann's own folder is shown to MinGW: the host's /usr/include holds glibc's
  # headers, which must never shadow the target's.
  set(ZARVO_JSON_INCLUDE "${CMAKE_BINARY_DIR}/third_party/include")
  file(COPY /usr/include/nlohmann DESTINATION "${ZARVO_JSON_INCLUDE}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS /usr/include/nlohmann/json.hpp)
  add_library(zarvo_json INTERFACE)
  target_include_directories(zarvo_json SYSTEM INTERFACE "${ZARVO_JSON_INCLUDE}")
  add_library(zarvo::json ALIAS zarvo_json)

  # GoogleTest and GoogleMock from the sources Debian ships, built for the target.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/third_party/googletest"
    EXCLUDE_FROM_ALL SYSTEM)
  add_library(zarvo_gtest INTERFACE)
  target_link_libraries(zarvo_gtest INTERFACE gtest gmock gtest_main)
  add_library(zarvo::gtest ALIAS zarvo_gtest)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
  add_library(zarvo::brotlidec ALIAS PkgConfig::BROTLIDEC)
  find_package(OpenSSL REQUIRED)
  add_library(zarvo_crypto INTERFACE)
  target_link_libraries(zarvo_crypto INTERFACE OpenSSL::Crypto)
  add_library(zarvo::crypto ALIAS zarvo_crypto)
  find_package(nlohmann_json 3 REQUIRED)
  add_library(zarvo_json INTERFACE)
  target_link_libraries(zarvo_json INTERFACE nlohmann_json::nlohmann_json)
  add_library(zarvo::json ALIAS zarvo_json)
  # The twin's stand-in for native dialogs.
  pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
  add_library(zarvo::gtk ALIAS PkgConfig::GTK3)
  # The twin's window shell.
  pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
  add_library(zarvo::webkitgtk ALIAS PkgConfig::WEBKITGTK)
  find_package(GTest REQUIRED)
  add_library(zarvo_gtest INTERFACE)
  target_link_libraries(zarvo_gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
  add_library(zarvo::gtest ALIAS zarvo_gtest)
endif()
