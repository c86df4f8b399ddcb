# The application that the setup carries, and the build step that packs it.
#
# zarvo_standin is a small program of this build's platform that stands in for the
# installed application: it owns its quit event and exits when the event is set. Tests
# that need running copies start it. The payload is the same program padded to the real
# application's size, Brotli-compressed by setup/payload/pack.py and linked into
# zarvo_core with its digests.

set(ZARVO_PAYLOAD_SRC "${CMAKE_SOURCE_DIR}/setup/payload")
set(ZARVO_PAYLOAD_OUT "${CMAKE_BINARY_DIR}/payload")
set(ZARVO_PAYLOAD_CACHE "${CMAKE_SOURCE_DIR}/.cache/payload" CACHE PATH
  "Folder of packed payloads, shared by build folders and keyed by content")

add_executable(zarvo_standin "${ZARVO_PAYLOAD_SRC}/standin_${ZARVO_PLATFORM}.cpp")
# The packed result is cached by the stand-in's bytes, so those bytes must not depend on
# the build flavour: no sanitizers, no debug information, no link time stamp. Every
# build folder of a platform then shares one cache entry.
set_target_properties(zarvo_standin PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
target_compile_options(zarvo_standin PRIVATE -O2 -Wall -Wextra)
if(WIN32)
  target_link_options(zarvo_standin PRIVATE -municode -mwindows -static -s -Wl,--no-insert-timestamp)
else()
  target_link_options(zarvo_standin PRIVATE -s)
endif()

find_program(ZARVO_PYTHON NAMES python3 REQUIRED)
find_program(ZARVO_BROTLI_CLI NAMES brotli REQUIRED)
set(ZARVO_PACK "${ZARVO_PAYLOAD_SRC}/pack.py")

add_custom_command(
  OUTPUT "${ZARVO_PAYLOAD_OUT}/payload.br" "${ZARVO_PAYLOAD_OUT}/payload_constants.cpp"
  COMMAND "${ZARVO_PYTHON}" "${ZARVO_PACK}" payload
    --standin "$<TARGET_FILE:zarvo_standin>" --brotli "${ZARVO_BROTLI_CLI}"
    --cache "${ZARVO_PAYLOAD_CACHE}" --out "${ZARVO_PAYLOAD_OUT}"
  DEPENDS zarvo_standin "${ZARVO_PACK}"
  COMMENT "Packing the payload"
  VERBATIM)

# The stream and its constants are objects of their own target, added to zarvo_core's
# archive: only linking waits for the packing, not the compilation of the rest.
add_library(zarvo_payload_data OBJECT "${ZARVO_PAYLOAD_OUT}/payload_constants.cpp")
zarvo_embed(zarvo_payload_data payload "${ZARVO_PAYLOAD_OUT}/payload.br")
target_sources(zarvo_core PRIVATE $<TARGET_OBJECTS:zarvo_payload_data>)

# A small stream with its unpacked bytes for the payload tests, which need a stream whose
# every byte they know. Made by the brotli command, so the Windows build needs no encoder.
add_custom_command(
  OUTPUT "${ZARVO_PAYLOAD_OUT}/sample.bin" "${ZARVO_PAYLOAD_OUT}/sample.br"
  COMMAND "${ZARVO_PYTHON}" "${ZARVO_PACK}" sample --brotli "${ZARVO_BROTLI_CLI}" --out "${ZARVO_PAYLOAD_OUT}"
  DEPENDS "${ZARVO_PACK}"
  COMMENT "Making the payload test sample"
  VERBATIM)
add_custom_target(zarvo_payload_sample_files
  DEPENDS "${ZARVO_PAYLOAD_OUT}/sample.bin" "${ZARVO_PAYLOAD_OUT}/sample.br")
add_library(zarvo_payload_sample OBJECT)
add_dependencies(zarvo_payload_sample zarvo_payload_sample_files)
zarvo_embed(zarvo_payload_sample
  payload_sample_raw "${ZARVO_PAYLOAD_OUT}/sample.bin"
  payload_sample_br "${ZARVO_PAYLOAD_OUT}/sample.br")

# The test programs are made later, by setup/tests; once the whole project is read, the
# shared test helpers learn where the stand-in is, and the payload tests get the sample
# and the setup program they run.
function(zarvo_payload_wire_tests)
  if(TARGET zarvo_test_support)
    get_target_property(type zarvo_test_support TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_definitions(zarvo_test_support PRIVATE "ZARVO_STANDIN_PATH=\"$<TARGET_FILE:zarvo_standin>\"")
      add_dependencies(zarvo_test_support zarvo_standin)
    endif()
  endif()
  if(TARGET test_payload)
    target_link_libraries(test_payload PRIVATE zarvo_payload_sample)
    target_compile_definitions(test_payload PRIVATE "ZARVO_SETUP_EXE_PATH=\"$<TARGET_FILE:zarvo-setup>\"")
    add_dependencies(test_payload zarvo-setup)
  endif()
endfunction()
cmake_language(DEFER CALL zarvo_payload_wire_tests)
