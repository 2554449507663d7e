// The page and its files as the bridge serves them: /<type>/<name> is the resource
// `name` of type `type` in the program's resources (case-insensitive; a number, or
// #number, is a resource id), and /<name> alone is an RT_HTML resource, so the page
// itself is /200 and its relative links reach the other resources.
#pragma once

#include <string>
#include <string_view>

#include "platform/resources/Resources.h"

namespace Kavrel::UI {

struct PageFile {
  std::string_view bytes;  // valid while the module is loaded
  std::string contentType;
};

// False when the path names no resource. A null module means the program's own.
bool FindPageFile(Platform::HMODULE module, std::string_view path, PageFile* out);

// The path of the page given as RT_HTML resource id or name ("/200", "/MAIN.HTM").
std::string PagePathOf(std::uint32_t htmlResourceId, const Platform::WCHAR* htmlResourceName);

}  // namespace Kavrel::UI
