// Loads icon group 1 through the Windows loader at every size the group offers, linked with
// a role's real resource object: catches a group directory that our own reading accepts but
// the system's does not (wrong byte counts, sizes, or an image format it cannot decode).
#include <windows.h>

#include <cstdio>
#include <vector>

namespace {

struct Pixel {
    unsigned char B, G, R, A;
};

bool checkSize(int size) {
    HICON icon = static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
    if (!icon) {
        std::printf("%d px: group 1 does not load (error %lu)\n", size, GetLastError());
        return false;
    }
    ICONINFO info{};
    bool ok = GetIconInfo(icon, &info) && info.hbmColor;
    std::vector<Pixel> pixels(static_cast<size_t>(size) * size);
    BITMAP bm{};
    if (ok) {
        GetObjectW(info.hbmColor, sizeof bm, &bm);
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = size;
        bi.bmiHeader.biHeight = -size;  // top-down rows
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        HDC dc = GetDC(nullptr);
        ok = GetDIBits(dc, info.hbmColor, 0, size, pixels.data(), &bi, DIB_RGB_COLORS) == size;
        ReleaseDC(nullptr, dc);
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    if (!ok || bm.bmWidth != size || bm.bmHeight != size || bm.bmBitsPixel != 32) {
        std::printf("%d px: expected a %dx%d 32-bit image, got %ldx%ld at %d bits\n", size, size, size,
                    bm.bmWidth, bm.bmHeight, bm.bmBitsPixel);
        return false;
    }
    // The rounded corner is (all but) transparent; right of the booklet is the plain red-brown #7a2418.
    Pixel corner = pixels[0];
    Pixel side = pixels[static_cast<size_t>(size / 2) * size + size * 85 / 100];
    bool artwork = corner.A < 32 && side.A == 255 && side.R == 0x7a && side.G == 0x24 && side.B == 0x18;
    std::printf("%d px: corner alpha %u, background %02x%02x%02x alpha %u%s\n", size, corner.A, side.R,
                side.G, side.B, side.A, artwork ? "" : "  <- not the artwork");
    return artwork;
}

}  // namespace

int main() {
    bool ok = true;
    for (int size : {256, 128, 64, 48, 32, 24, 16}) ok = checkSize(size) && ok;
    return ok ? 0 : 1;
}
