# Libraries of each build, as imported targets:
#   zarvo::brotlidec  Brotli's decoder
#   zarvo::crypto     SHA-256 (OpenSSL's libcrypto on the twin, CNG on Windows)
#   zarvo::json       nlohmann/json, header only
#   zarvo::gtest      GoogleTest and GoogleMock with gtest's main
if(WIN32)
  message(FATAL_ERROR "The Windows build's libraries are not wired yet")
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
  find_package(GTest REQUIRED)
  add_library(zarvo_gtest INTERFACE)
  target_link_libraries(zarvo_gtest INTERFACE GTest::gtest GTest::gmock GTest::gtest_main)
  add_library(zarvo::gtest ALIAS zarvo_gtest)
endif()
