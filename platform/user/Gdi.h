// Device-independent bitmaps (CreateDIBSection) as plain pixel memory: the one kind of
// GDI bitmap the programs make (a menu item's picture). Only 32-bit BI_RGB bitmaps are
// made; what they show on screen is up to the toolkit code that reads their pixels.
#pragma once

#include <cstdint>

#include "platform/kernel/WinTypes.h"
#include "platform/user/Messages.h"

namespace Kavrel::Platform {

struct HBITMAP__;
using HBITMAP = HBITMAP__*;
struct HDC__;
using HDC = HDC__*;
using HGDIOBJ = void*;

constexpr DWORD BI_RGB = 0;
constexpr UINT DIB_RGB_COLORS = 0;

struct BITMAPINFOHEADER {
  DWORD biSize = 0;
  LONG biWidth = 0;
  LONG biHeight = 0;  // negative: the rows run top-down
  WORD biPlanes = 0;
  WORD biBitCount = 0;
  DWORD biCompression = 0;
  DWORD biSizeImage = 0;
  LONG biXPelsPerMeter = 0;
  LONG biYPelsPerMeter = 0;
  DWORD biClrUsed = 0;
  DWORD biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

struct RGBQUAD {
  BYTE rgbBlue = 0;
  BYTE rgbGreen = 0;
  BYTE rgbRed = 0;
  BYTE rgbReserved = 0;
};

struct BITMAPINFO {
  BITMAPINFOHEADER bmiHeader;
  RGBQUAD bmiColors[1];
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 0;
  WORD bmBitsPixel = 0;
  void* bmBits = nullptr;
};

// The screen's device context; there is one, and releasing it does nothing.
HDC GetDC(HWND hwnd);
int ReleaseDC(HWND hwnd, HDC dc);

// A 32-bit BI_RGB bitmap of the header's size (rows top-down for a negative height),
// its pixels (B, G, R, A per pixel, zeroed) in *bits. Null with ERROR_INVALID_PARAMETER
// for any other format or a size above 4096 on a side.
HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                         DWORD offset);
// GetObjectW for a bitmap: fills a BITMAP (bmHeight as the header gave it) and returns
// its size; 0 for an unknown object or a buffer too small.
int GetObjectW(HGDIOBJ object, int size, void* buffer);
BOOL DeleteObject(HGDIOBJ object);

}  // namespace Kavrel::Platform
