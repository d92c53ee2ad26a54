// How far a picture with reduced colours is from its original, as the eye sees it: the mean
// CIEDE2000 difference of their pixels and the PSNR in CIELAB (D65; peak 100, the mean squared
// difference of L*, a* and b* per sample), both read as raw PPMs of maxval 255 of one size.
//   usage: colour_error ORIGINAL.ppm REDUCED.ppm   prints "MEAN_DE2000 PSNR_DB"
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using lab = std::array<double, 3>;

// Returns false on an unopenable file, a header other than binary P6 with maxval 255, a size
// outside 1 to 32767, or a short raster. The width and height may already be overwritten when it
// fails. The 32767 cap keeps 3 × width × height well inside size_t.
bool read_ppm(const char* path, int& width, int& height, std::vector<std::uint8_t>& pixels) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  int maxval = 0;
  // The fgetc consumes the single whitespace byte after maxval, so fread starts at the first pixel
  // byte.
  const bool header = std::fscanf(f, "P6 %d %d %d", &width, &height, &maxval) == 3 &&
                      maxval == 255 && width > 0 && height > 0 && width <= 32767 &&
                      height <= 32767 && std::fgetc(f) != EOF;
  if (header) {
    pixels.resize(3 * static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  }
  const bool ok = header && std::fread(pixels.data(), 1, pixels.size(), f) == pixels.size();
  std::fclose(f);
  return ok;
}

// sRGB decoding: level 10 gives 0.0392, under 0.04045, so 0.0392 / 12.92 ≈ 0.00304. Level 255
// gives 1.0.
double linear(std::uint8_t level) {
  const double v = level / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Above (6/29)³ = 216/24389 it is the cube root; below, the linear segment makes f(0) = 16/116, so
// black has L* = 0.
double f(double t) {
  return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16.0) / 116.0;
}

lab lab_of(const std::uint8_t* p) {
  const double r = linear(p[0]), g = linear(p[1]), b = linear(p[2]);
  // X and Z are divided by the D65 white's Xn and Zn (Yn is 1), so 255, 255, 255 gives L* ≈ 100
  // and a*, b* ≈ 0.
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  return {116.0 * f(y) - 16.0, 500.0 * (f(x) - f(y)), 200.0 * (f(y) - f(z))};
}

constexpr double PI = 3.14159265358979323846;
double degrees(double radians) {
  return radians * 180.0 / PI;
}
double radians(double degrees) {
  return degrees * PI / 180.0;
}

// CIEDE2000 with kL = kC = kH = 1.
double de2000(const lab& one, const lab& two) {
  const double c1 = std::hypot(one[1], one[2]), c2 = std::hypot(two[1], two[2]);
  const double c_mean = (c1 + c2) / 2;
  const double c7 = std::pow(c_mean, 7);
  // G is 0.5 when the mean chroma is 0, so a* is stretched by 1.5. It falls towards 0 as the
  // chroma grows past 25.
  const double g = 0.5 * (1 - std::sqrt(c7 / (c7 + std::pow(25.0, 7))));
  const double a1 = one[1] * (1 + g), a2 = two[1] * (1 + g);
  const double cp1 = std::hypot(a1, one[2]), cp2 = std::hypot(a2, two[2]);
  const auto hue = [](double b, double a) {
    // A neutral colour's hue counts as 0.
    if (a == 0 && b == 0) return 0.0;
    const double h = degrees(std::atan2(b, a));
    return h < 0 ? h + 360 : h;
  };
  const double h1 = hue(one[2], a1), h2 = hue(two[2], a2);
  const double dl = two[0] - one[0], dc = cp2 - cp1;
  double dh = 0;
  // With either chroma zero, the hue difference stays 0.
  if (cp1 * cp2 != 0) {
    dh = h2 - h1;
    // The difference is wrapped into [-180, 180]: h1 = 350, h2 = 10 gives -340, then 20.
    if (dh > 180) dh -= 360;
    if (dh < -180) dh += 360;
  }
  const double dhh = 2 * std::sqrt(cp1 * cp2) * std::sin(radians(dh / 2));
  const double l_mean = (one[0] + two[0]) / 2, cp_mean = (cp1 + cp2) / 2;
  // With either chroma zero, the mean hue is the plain sum.
  double h_mean = h1 + h2;
  if (cp1 * cp2 != 0) {
    if (std::fabs(h1 - h2) <= 180) {
      h_mean = (h1 + h2) / 2;
    } else {
      // For h1 = 350, h2 = 10: the gap of 340 exceeds 180 and the sum 360 is not below 360, so
      // (360 - 360) / 2 = 0.
      h_mean = h1 + h2 < 360 ? (h1 + h2 + 360) / 2 : (h1 + h2 - 360) / 2;
    }
  }
  const double t = 1 - 0.17 * std::cos(radians(h_mean - 30)) +
                   0.24 * std::cos(radians(2 * h_mean)) + 0.32 * std::cos(radians(3 * h_mean + 6)) -
                   0.20 * std::cos(radians(4 * h_mean - 63));
  const double d_theta = 30 * std::exp(-std::pow((h_mean - 275) / 25, 2));
  const double cp7 = std::pow(cp_mean, 7);
  const double rc = 2 * std::sqrt(cp7 / (cp7 + std::pow(25.0, 7)));
  const double l50 = (l_mean - 50) * (l_mean - 50);
  const double sl = 1 + 0.015 * l50 / std::sqrt(20 + l50);
  const double sc = 1 + 0.045 * cp_mean, sh = 1 + 0.015 * cp_mean * t;
  const double rt = -std::sin(radians(2 * d_theta)) * rc;
  const double x = dl / sl, y = dc / sc, z = dhh / sh;
  // The rt·y·z term couples chroma and hue differences in the blue region around 275°.
  return std::sqrt(x * x + y * y + z * z + rt * y * z);
}

}  // namespace

int main(int argc, char** argv) {
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  std::vector<std::uint8_t> one, two;
  // Short-circuiting means the second file is never read if the first fails; either failure exits
  // with status 2.
  if (argc != 3 || !read_ppm(argv[1], w1, h1, one) || !read_ppm(argv[2], w2, h2, two) || w1 != w2 ||
      h1 != h2) {
    std::fprintf(stderr,
                 "usage: colour_error ORIGINAL.ppm REDUCED.ppm (raw PPMs, maxval 255, one size)\n");
    return 2;
  }
  double sum = 0, squares = 0;
  const std::size_t pixels = one.size() / 3;
  for (std::size_t i = 0; i < pixels; ++i) {
    const lab a = lab_of(&one[3 * i]), b = lab_of(&two[3 * i]);
    sum += de2000(a, b);
    for (std::size_t k = 0; k < 3; ++k) squares += (a[k] - b[k]) * (a[k] - b[k]);
  }
  // Both pictures have the same size here, so `pixels` counts either. With three samples per
  // pixel, this gives the mean square per sample.
  const double mse = squares / (3.0 * static_cast<double>(pixels));
  // The peak of 100 is the L* range. Identical pictures give an mse of 0, and printf prints the
  // infinite PSNR as "inf".
  const double psnr = mse == 0 ? INFINITY : 10 * std::log10(100.0 * 100.0 / mse);
  std::printf("%.4f %.3f\n", sum / static_cast<double>(pixels), psnr);
  return 0;
}
