/*
 * Keeps each bitmap made by CreateDIBSection as a width, a signed height and a zero-filled byte
 * vector in a process-wide handle table, and hands out the table's handle as the HBITMAP.
 * GetObjectW and DeleteObject look that handle up in the same table, so a handle stays usable
 * until DeleteObject removes it. GetDC and ReleaseDC deal only in one fixed screen handle, which
 * CreateDIBSection ignores.
 */
#include "platform/user/Gdi.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/kernel/HandleTable.h"

namespace Kavrel::Platform {
namespace {

constexpr LONG kMaxSide = 4096;

struct BitmapObject {
  LONG width = 0;
  LONG height = 0;  // as given: negative for top-down rows
  std::vector<BYTE> pixels;
};

// Created once with new and never deleted, so the table outlives the destruction of static objects
// at exit.
HandleTable<BitmapObject>& Bitmaps() {
  static auto* table = new HandleTable<BitmapObject>(0x00050000);
  return *table;
}

HDC const kScreenDc = reinterpret_cast<HDC>(std::uintptr_t{0x00040010});

}  // namespace

HDC GetDC(HWND) { return kScreenDc; }
int ReleaseDC(HWND, HDC dc) { return dc == kScreenDc ? 1 : 0; }

HBITMAP CreateDIBSection(HDC, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD) {
  const BITMAPINFOHEADER* h = info ? &info->bmiHeader : nullptr;
  // Every check passes before anything is allocated; a positive height means bottom-up rows, a
  // negative one top-down, and each side is capped at kMaxSide.
  if (!h || h->biSize < sizeof(BITMAPINFOHEADER) || h->biPlanes != 1 || h->biBitCount != 32 ||
      h->biCompression != BI_RGB || usage != DIB_RGB_COLORS || section || h->biWidth <= 0 ||
      h->biWidth > kMaxSide || h->biHeight == 0 || std::labs(h->biHeight) > kMaxSide) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto bitmap = std::make_shared<BitmapObject>();
  bitmap->width = h->biWidth;
  bitmap->height = h->biHeight;
  // Four bytes per pixel and no row padding, as each row is already a multiple of four bytes: a 16
  // by -16 header gives 16 * 16 * 4 = 1024 zero bytes.
  bitmap->pixels.assign(static_cast<std::size_t>(h->biWidth) * std::labs(h->biHeight) * 4, 0);
  // The vector is never resized after this, so the pointer holds while the bitmap is in the table.
  if (bits) *bits = bitmap->pixels.data();
  return Bitmaps().Add<HBITMAP>(std::move(bitmap));
}

int GetObjectW(HGDIOBJ object, int size, void* buffer) {
  auto bitmap = Bitmaps().Lookup(object);
  if (!bitmap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // A null buffer asks only for the size needed.
  if (!buffer) return sizeof(BITMAP);
  if (size < static_cast<int>(sizeof(BITMAP))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BITMAP* out = static_cast<BITMAP*>(buffer);
  *out = BITMAP{};
  out->bmWidth = bitmap->width;
  out->bmHeight = bitmap->height;
  out->bmWidthBytes = bitmap->width * 4;
  out->bmPlanes = 1;
  out->bmBitsPixel = 32;
  out->bmBits = bitmap->pixels.data();
  return sizeof(BITMAP);
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!Bitmaps().Remove(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE_;
  }
  return TRUE_;
}

}  // namespace Kavrel::Platform
