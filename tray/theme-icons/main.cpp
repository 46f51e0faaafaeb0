// quor-theme-icons <folder> <size>...: writes the embedded logo as
// <folder>/<size>x<size>/apps/quor.png for each size, the layout of an icon
// theme. A build step, so the installed icons are always the tray's logo.
#include <png.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tray/lanczos.h"
#include "tray/logo.h"

namespace {

using namespace quor;

bool write_png(const std::filesystem::path& file, const RgbaImage& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = static_cast<png_uint_32>(image.width);
  png.height = static_cast<png_uint_32>(image.height);
  png.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&png, file.c_str(), 0, image.rgba.data(), 0, nullptr)) return true;
  std::fprintf(stderr, "quor-theme-icons: cannot write %s: %s\n", file.c_str(), png.message);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: quor-theme-icons <folder> <size>...\n", stderr);
    return 2;
  }
  auto logo = decode_png(embedded_logo_png());
  if (!logo) {
    std::fprintf(stderr, "quor-theme-icons: %s\n", logo.error().message().c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    int size = std::stoi(argv[i]);
    std::string name = std::to_string(size) + "x" + std::to_string(size);
    std::filesystem::path folder = std::filesystem::path(argv[1]) / name / "apps";
    std::filesystem::create_directories(folder);
    RgbaImage icon = size == logo->width ? *logo : resize_lanczos3(*logo, size, size);
    if (!write_png(folder / "quor.png", icon)) return 1;
  }
  return 0;
}
