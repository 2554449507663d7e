// Writes the seed corpus of config_fuzz: small check lists that use every element
// and the reader's corners (entities, CDATA, namespaces, order of data and items).
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: config_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  // create_directories does not fail when the folder already exists, so a rerun rewrites the same
  // seed files.
  std::filesystem::create_directories(folder);
  // Four seeds: a full list with mixed-case attribute names and a separated keyid; a DOCTYPE whose
  // internal entities nest and appear in attributes, text and names; namespaced items with a
  // detect nested in another element; and a list declared as GBK.
  const std::string seeds[] = {
      R"(<?xml version="1.0" encoding="UTF-8"?>
<checkitems base="https://cdn.example/" Version="3">
  <config type="host"><entry ip="10.0.0.1">bank.example</entry></config>
  <config type="registry"><entry Name="x" VALUE="" type="dword" value="1">HKLM\Software\Bank</entry></config>
  <config type="host"><entry>second.example</entry></config>
  <data name="client_url">https://bank.example/client</data>
  <data name="trusturl"><![CDATA[https://bank.example/?a=1&b=2]]></data>
  <item name="client" type="key" flag="safe" keyid="96|1a2b" cspname="CSP">
    <detect dtype="reg" bit="64">HKLM\Software\Client</detect>
    <installer md5="d41d8cd98f00b204e9800998ecf8427e" command="setup.exe" parameter="/S">pkg/setup.exe</installer>
    <uninstaller type="regid">{00000000-0000-0000-0000-000000000000}</uninstaller>
  </item>
  <appinfo imperative="1"><detect dtype="file" version="1.0.0.1">Tarnvik.exe</detect><installer>up.exe</installer></appinfo>
</checkitems>
)",
      R"(<!DOCTYPE checkitems [<!ENTITY h "bank.example"><!ENTITY u "https://&h;/">]>
<checkitems><item name="early"/><data name="u" x="&u;">&u;login</data><item name="&h;">&h;</item></checkitems>)",
      R"(<checkitems xmlns:b="urn:bank"><b:item b:name="n"/><item><detect/><other><detect>x</detect></other></item></checkitems>)",
      "<?xml version=\"1.0\" encoding=\"GBK\"?><checkitems><item name=\"\xD6\xD0\xCE\xC4\"/></checkitems>",
  };
  int n = 0;
  // Files are named seed0.xml, seed1.xml and so on in array order. Each stream is a temporary, so
  // it is flushed and closed at the end of its statement.
  for (const std::string& seed : seeds)
    std::ofstream(folder / ("seed" + std::to_string(n++) + ".xml")) << seed;
  return 0;
}
