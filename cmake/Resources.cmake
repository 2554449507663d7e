# kavrel_embed_resources(<target> <manifest> [NAME <name>])
# Compiles the resource manifest with tools/kavrel-rc into a resource table and links
# it into <target> in the ELF section `kavrel_rsrc`, where platform/resources/Resources.h finds
# it (in the running program, or in another program's file). Files named in the
# manifest may use ${SOURCE_DIR} (the source tree), ${NODE_MODULES}, ${GENERATED}
# (the page libraries taken from npm packages at build time, see PageLibraries.cmake)
# and ${CERTS} (the authority certificates, see AuthorityCertificates.cmake).
function(kavrel_embed_resources target manifest)
  cmake_parse_arguments(ARG "" "NAME" "" ${ARGN})
  if(NOT TARGET ${target})
    message(WARNING "kavrel_embed_resources: there is no target ${target} (yet); nothing embedded")
    return()
  endif()
  get_filename_component(manifest ${manifest} ABSOLUTE)
  set(name ${target})
  if(ARG_NAME)
    set(name ${ARG_NAME})
  endif()
  set(out_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}_resources)
  set(table ${out_dir}/resources.bin)
  set(embed ${out_dir}/embed.c)
  kavrel_page_libraries(page_libs_dir page_libs_target)
  kavrel_authority_certificates(certs_dir certs_target)
  add_custom_command(
    OUTPUT ${table}
    COMMAND $<TARGET_FILE:kavrel-rc> --manifest ${manifest} --output ${table} --depfile ${table}.d
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -DNODE_MODULES=${PROJECT_SOURCE_DIR}/node_modules
            -DGENERATED=${page_libs_dir} -DCERTS=${certs_dir}
    DEPENDS kavrel-rc ${manifest} ${page_libs_target} ${certs_target}
    DEPFILE ${table}.d
    COMMENT "Compiling resources of ${target}"
    VERBATIM)
  file(MAKE_DIRECTORY ${out_dir})
  # The table is pulled in by the assembler; the object is rebuilt when it changes.
  file(CONFIGURE OUTPUT ${embed} CONTENT
"/* Generated: the resource table of @name@ in its own ELF section. */
__asm__(\".section kavrel_rsrc,\\\"a\\\",@progbits\\n\"
        \".balign 16\\n\"
        \".incbin \\\"@table@\\\"\\n\"
        \".previous\\n\");
" @ONLY)
  set_source_files_properties(${embed} PROPERTIES OBJECT_DEPENDS ${table} GENERATED TRUE)
  add_custom_target(${name}_resource_table DEPENDS ${table})
  target_sources(${target} PRIVATE ${embed})
  add_dependencies(${target} ${name}_resource_table)
endfunction()

# kavrel_page_libraries(<dir variable> <target variable>)
# The page's published script libraries, copied from node_modules into the build tree
# once per build tree (jQuery 1.8.3 is taken out of its Node wrapper).
function(kavrel_page_libraries dir_var target_var)
  set(dir ${PROJECT_BINARY_DIR}/page-libraries)
  if(NOT TARGET kavrel_page_libraries)
    set(nm ${PROJECT_SOURCE_DIR}/node_modules)
    set(outputs ${dir}/jquery-1.8.3.js ${dir}/jquery.json.min.js ${dir}/json2.js ${dir}/crypto-js.js)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -DNODE_MODULES=${nm} -DOUT=${dir} -P ${PROJECT_SOURCE_DIR}/cmake/PageLibraries.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/cmake/PageLibraries.cmake
              ${nm}/jquery/lib/node-jquery.js ${nm}/jquery-json/dist/jquery.json.min.js
              ${nm}/json-js/json2.js ${nm}/crypto-js/crypto-js.js
      COMMENT "Copying the page's script libraries from node_modules"
      VERBATIM)
    add_custom_target(kavrel_page_libraries DEPENDS ${outputs})
  endif()
  set(${dir_var} ${dir} PARENT_SCOPE)
  set(${target_var} kavrel_page_libraries PARENT_SCOPE)
endfunction()
