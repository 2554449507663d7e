// Text conversions between UTF-8, UTF-16 and the ANSI code page 936, with the rules
// Windows applies, and case-insensitive comparison as the registry and file system use.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/WinTypes.h"

namespace Kavrel::Platform {

// UTF-8 -> UTF-16 as MultiByteToWideChar(CP_UTF8, 0): each invalid byte sequence
// becomes U+FFFD, never dropped or passed through.
WString Utf8ToUtf16(std::string_view utf8);
// UTF-16 -> UTF-8 as WideCharToMultiByte(CP_UTF8, 0): a lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(WStringView utf16);

// Code page 936 (GBK) <-> UTF-16, through iconv. Characters that the code page
// lacks become '?', as WideCharToMultiByte's default character does.
std::string Utf16ToCp936(WStringView utf16);
WString Cp936ToUtf16(std::string_view cp936);
std::string Utf8ToCp936(std::string_view utf8);
std::string Cp936ToUtf8(std::string_view cp936);

// Upper-casing as Windows compares names (simple, one code unit for one code unit).
char16_t ToUpperChar(char16_t c);
WString ToUpper(WStringView s);
WString ToLower(WStringView s);
std::string ToUpperUtf8(std::string_view utf8);

// Case-insensitive comparison: <0, 0, >0 like CompareStringOrdinal(.., TRUE).
int CompareNoCase(WStringView a, WStringView b);
bool EqualsNoCase(WStringView a, WStringView b);
bool EqualsNoCase(std::string_view utf8a, std::string_view utf8b);
// Whether `text` begins with `prefix`, ASCII letters compared without case (for
// schemes, header names and other protocol words).
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

// Appends `utf8` as a JSON string literal, quotes included: the JSON escapes for quote,
// backslash and control characters; other bytes pass unchanged (UTF-8 stays UTF-8).
void AppendJsonString(std::string& out, std::string_view utf8);

}  // namespace Kavrel::Platform
