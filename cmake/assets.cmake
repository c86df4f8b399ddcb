# zarvo_embed_page(target folder)
# Embeds every file under `folder` into `target` as one Brotli stream each, compressed at
# build time with the host's `brotli` tool. The generated table
#   ${CMAKE_BINARY_DIR}/generated/page_assets.inc
# holds one row per file: { "/key", first byte, end }, the key being the file's path
# inside the folder with a leading "/", exactly as the file is named.
find_program(ZARVO_BROTLI_TOOL brotli REQUIRED)

function(zarvo_embed_page target folder)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
  endif()
  file(GLOB_RECURSE files LIST_DIRECTORIES false CONFIGURE_DEPENDS RELATIVE "${folder}" "${folder}/*")
  list(SORT files)
  set(out_dir "${CMAKE_BINARY_DIR}/generated/page")
  set(rows "")
  set(decls "")
  set(index 0)
  foreach(rel ${files})
    set(src "${folder}/${rel}")
    set(br "${out_dir}/${index}.br")
    add_custom_command(OUTPUT "${br}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out_dir}"
      COMMAND "${ZARVO_BROTLI_TOOL}" --quality=11 --force --output=${br} -- ${src}
      # The tool gives the stream its source's time; the build must see it as new.
      COMMAND ${CMAKE_COMMAND} -E touch "${br}"
      DEPENDS "${src}"
      COMMENT "Compressing page file ${rel}"
      VERBATIM)
    string(APPEND decls "extern \"C\" const unsigned char zarvo_res_page_${index}[], zarvo_res_page_${index}_end[];\n")
    string(APPEND rows "    {\"/${rel}\", zarvo_res_page_${index}, zarvo_res_page_${index}_end},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/generated/page_assets_decl.inc" CONTENT "${decls}")
  file(GENERATE OUTPUT "${CMAKE_BINARY_DIR}/generated/page_assets.inc" CONTENT "${rows}")

  # The streams, linked in as read-only data through `.incbin` (as zarvo_embed does).
  if(WIN32)
    set(section ".section .rdata,\"dr\"")
  else()
    set(section ".section .rodata")
  endif()
  set(asm_text "")
  set(deps "")
  set(i 0)
  foreach(rel ${files})
    set(br "${out_dir}/${i}.br")
    list(APPEND deps "${br}")
    string(APPEND asm_text
      "${section}\n.balign 16\n.globl zarvo_res_page_${i}\nzarvo_res_page_${i}:\n"
      ".incbin \"${br}\"\n.globl zarvo_res_page_${i}_end\nzarvo_res_page_${i}_end:\n.byte 0\n")
    math(EXPR i "${i} + 1")
  endforeach()
  if(NOT WIN32)
    string(APPEND asm_text ".section .note.GNU-stack,\"\",@progbits\n")
  endif()
  set(asm "${CMAKE_BINARY_DIR}/generated/page_assets.S")
  file(GENERATE OUTPUT "${asm}" CONTENT "${asm_text}")
  # A target that runs the compressions, so the object waits for every stream.
  add_custom_target(${target}_page_streams DEPENDS ${deps})
  add_dependencies(${target} ${target}_page_streams)
  target_sources(${target} PRIVATE "${asm}")
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${deps}")
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/generated")
endfunction()
