/*
 * Turns the bytes of an .ico file into a 32-bit top-down DIB section for one pixel size.
 * IconFileToBitmap first has ChooseImage walk the icon directory for the best-sized entry.
 * DecodeDib then reads that entry's header and copies its bottom-up color rows into BGRA. When the
 * image has no alpha of its own, DecodeDib takes transparency from the AND mask. IconToBitmap
 * starts from an icon handle through GetIconFileImage, and any malformed or unsupported input
 * gives null.
 */
#include "tray/IconBitmap.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "platform/resources/Resources.h"

namespace Kavrel {

using namespace Platform;

namespace {

// Little-endian read: the bytes "34 12" give 0x1234. Callers check that both bytes lie inside the
// view before reading.
std::uint16_t U16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<BYTE>(b[at]) | (static_cast<BYTE>(b[at + 1]) << 8));
}
// Two U16 reads with the low half first, so the bytes "01 00 00 00" give 1.
std::uint32_t U32(std::string_view b, std::size_t at) { return U16(b, at) | (std::uint32_t{U16(b, at + 2)} << 16); }

struct IconImage {
  int width = 0;
  std::string_view data;
};

// The directory entry to use: exactly `size`, else the smallest larger, else the largest.
std::optional<IconImage> ChooseImage(std::string_view ico, int size) {
  // The header is a reserved word that must be 0, a type that must be 1, then the count of
  // directory entries of 16 bytes each.
  if (ico.size() < 6 || U16(ico, 0) != 0 || U16(ico, 2) != 1) return std::nullopt;
  const unsigned count = U16(ico, 4);
  std::optional<IconImage> best;
  // Only widths are compared. Example with size 16 and widths 32, 24, 48 in that order: 32 is
  // taken first, 24 replaces it as a smaller image above 16, and 48 does not. With only 8 and 12,
  // 12 wins as the largest.
  auto better = [size](int candidate, int current) {
    if (current == size) return false;
    if (candidate == size) return true;
    if (candidate > size) return current < size || candidate < current;
    return current < size && candidate > current;
  };
  for (unsigned i = 0; i < count; ++i) {
    const std::size_t entry = 6 + std::size_t{i} * 16;
    // A directory cut short fails the whole file, even if earlier entries were usable.
    if (entry + 16 > ico.size()) return std::nullopt;
    // A width byte of 0 stands for 256.
    const int width = static_cast<BYTE>(ico[entry]) == 0 ? 256 : static_cast<BYTE>(ico[entry]);
    const std::uint32_t bytes = U32(ico, entry + 8);
    const std::uint32_t offset = U32(ico, entry + 12);
    // The check is written as a subtraction so that offset plus bytes cannot overflow.
    if (offset > ico.size() || bytes > ico.size() - offset) return std::nullopt;
    if (!best || better(width, best->width)) best = IconImage{width, ico.substr(offset, bytes)};
  }
  return best;
}

// Decodes a BITMAPINFOHEADER image of an icon (XOR image of twice the height, then the
// AND mask) into top-down BGRA rows.
HBITMAP DecodeDib(std::string_view dib) {
  if (dib.size() < 40 || U32(dib, 0) < 40) return nullptr;
  const std::uint32_t headerSize = U32(dib, 0);
  const auto width = static_cast<std::int32_t>(U32(dib, 4));
  // biHeight counts the XOR and AND images together, so 32 means 16 rows.
  const auto height = static_cast<std::int32_t>(U32(dib, 8)) / 2;
  const unsigned bits = U16(dib, 14);
  if (U32(dib, 16) != BI_RGB || (bits != 32 && bits != 24) || width <= 0 || height <= 0 || width > 256 ||
      height > 256)
    return nullptr;
  // Rows are padded to 4 bytes: width 16 at 24 bits gives 48 bytes, and its mask row gives 4.
  const std::size_t colorStride = ((std::size_t(width) * bits + 31) / 32) * 4;
  const std::size_t maskStride = ((std::size_t(width) + 31) / 32) * 4;
  const std::size_t colorAt = headerSize;
  const std::size_t maskAt = colorAt + colorStride * height;
  // Every color row must be present. A short mask only turns haveMask off.
  if (headerSize > dib.size() || maskAt > dib.size()) return nullptr;
  const bool haveMask = maskAt + maskStride * height <= dib.size();

  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* pixels = nullptr;
  HDC screen = GetDC(nullptr);
  // The bitmap owns the width × height × 4 bytes that pixels points to.
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!bitmap) return nullptr;

  auto* out = static_cast<BYTE*>(pixels);
  bool anyAlpha = false;
  for (int y = 0; y < height; ++y) {
    // Stored bottom-up.
    const std::size_t row = colorAt + colorStride * (height - 1 - y);
    for (int x = 0; x < width; ++x) {
      BYTE* px = out + (std::size_t(y) * width + x) * 4;
      const std::size_t at = row + std::size_t(x) * (bits / 8);
      px[0] = static_cast<BYTE>(dib[at]);
      px[1] = static_cast<BYTE>(dib[at + 1]);
      px[2] = static_cast<BYTE>(dib[at + 2]);
      // A 24-bit source pixel takes 3 bytes and gets full opacity.
      px[3] = bits == 32 ? static_cast<BYTE>(dib[at + 3]) : 0xFF;
      // A 32-bit image whose alpha is zero everywhere counts as having none, so the mask decides
      // instead.
      anyAlpha = anyAlpha || (bits == 32 && px[3] != 0);
    }
  }
  // Without alpha of its own, the mask says which pixels are transparent.
  if (haveMask && (bits == 24 || !anyAlpha)) {
    for (int y = 0; y < height; ++y) {
      const std::size_t row = maskAt + maskStride * (height - 1 - y);
      for (int x = 0; x < width; ++x) {
        // Mask bits run from the most significant bit first: x 10 reads byte 1, bit 5.
        const bool transparent = (static_cast<BYTE>(dib[row + x / 8]) >> (7 - x % 8)) & 1;
        out[(std::size_t(y) * width + x) * 4 + 3] = transparent ? 0 : 0xFF;
      }
    }
  }
  return bitmap;
}

}  // namespace

// A null from either step passes straight through to the caller.
HBITMAP IconFileToBitmap(std::string_view ico, int size) {
  const std::optional<IconImage> image = ChooseImage(ico, size);
  if (!image) return nullptr;
  return DecodeDib(image->data);
}

HBITMAP IconToBitmap(HICON icon, int size) { return IconFileToBitmap(GetIconFileImage(icon), size); }

}  // namespace Kavrel
