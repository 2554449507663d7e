# cmake -DCERTS=<folder> -DNAMES="a;b" -DOUT=<file.cpp> -P EmbedCertificates.cmake
# Writes the DER files <folder>/<name>.cer into a C++ source as the program's data,
# found by name through CertificateData(name) (engine/CfcaCertificates.h). A missing
# or empty file stops the build.
set(arrays "")
set(entries "")
set(index 0)
foreach(name ${NAMES})
  set(file ${CERTS}/${name}.cer)
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "missing ${file}")
  endif()
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" length)
  if(length EQUAL 0)
    message(FATAL_ERROR "empty ${file}")
  endif()
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char k${index}[] = {\n    ${bytes}};\n")
  string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(k${index}), sizeof k${index}}},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT} "// Generated from ${CERTS} by cmake/EmbedCertificates.cmake.
#include <string_view>
#include <utility>

#include \"engine/CfcaCertificates.h\"

namespace Kavrel::Assistant {
namespace {

${arrays}
const std::pair<std::string_view, std::string_view> kFiles[] = {
${entries}};

}  // namespace

std::string_view CertificateData(std::string_view name) {
  for (const auto& [fileName, der] : kFiles)
    if (fileName == name) return der;
  return {};
}

}  // namespace Kavrel::Assistant
")
