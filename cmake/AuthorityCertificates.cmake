# The authority certificates the program carries: the eight built-in ones (resources
# of type CERT, resources/resources.txt) and the five the "cfca" kind adds (compiled
# into the engine, engine/CfcaCertificates.cpp). One DER file each, named
# <name>.cer, in one folder:
#  - KAVREL_AUTHORITY_CERTS set: the deployment's folder with the real certificates;
#  - empty: stand-ins with the same names, issuers, validity and keys, made at build
#    time by tools/kavrel-certgen into the build tree.
# A listed file that is missing stops the build.
set(KAVREL_AUTHORITY_CERTS "" CACHE PATH
  "Folder with the deployment's authority certificates (<name>.cer, DER); empty: build-time stand-ins")

set(KAVREL_BUILTIN_CERTIFICATES NXYSM2CACHILDTEST OPERATIONCA RCBFCCSM2CACHILD ROOT_CA ROOTCA
  ROOTCA_RSA_170805 SUBCA_RSA_170804 TESTROOTCA)
set(KAVREL_CFCA_CERTIFICATES CFCA_ROOT_CA CFCA_POLICY_CA CFCA_OPERATION_CA CFCA_OPERATION_CA1 CFCA_OPERATION_CA2)

# kavrel_authority_certificates(<dir variable> <target variable>)
# The folder holding the certificates, and a target to depend on before reading it.
function(kavrel_authority_certificates dir_var target_var)
  if(KAVREL_AUTHORITY_CERTS)
    get_filename_component(dir ${KAVREL_AUTHORITY_CERTS} ABSOLUTE)
  else()
    set(dir ${PROJECT_BINARY_DIR}/authority-certificates)
  endif()
  if(NOT TARGET kavrel_authority_certificates)
    set(files)
    foreach(name ${KAVREL_BUILTIN_CERTIFICATES} ${KAVREL_CFCA_CERTIFICATES})
      list(APPEND files ${dir}/${name}.cer)
    endforeach()
    if(KAVREL_AUTHORITY_CERTS)
      # Checked at build time, so that a folder filled after configuring still works.
      add_custom_target(kavrel_authority_certificates
        COMMAND ${CMAKE_COMMAND} "-DFILES=${files}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckFilesExist.cmake
        COMMENT "Checking the deployment's authority certificates in ${dir}"
        VERBATIM)
    else()
      add_custom_command(
        OUTPUT ${files}
        COMMAND $<TARGET_FILE:kavrel-certgen> ${dir}
        DEPENDS kavrel-certgen
        COMMENT "Making stand-in authority certificates"
        VERBATIM)
      add_custom_target(kavrel_authority_certificates DEPENDS ${files})
    endif()
  endif()
  set(${dir_var} ${dir} PARENT_SCOPE)
  set(${target_var} kavrel_authority_certificates PARENT_SCOPE)
endfunction()
