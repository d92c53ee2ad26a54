// Colour reduction for pictures of more colours than asked: the picture's colours gathered into
// weighted points in CIELAB (D65), where distances follow what the eye sees; the points split
// into boxes, each time the box of the largest squared error at the place along an axis that
// leaves the least error in its two halves; the boxes' means refined by weighted k-means; every
// pixel then mapped to its nearest colour, once a colour, or with the error diffused over its
// neighbours (Floyd-Steinberg, serpentine). Everything runs on one thread in a fixed order, with
// every tie broken by the colour's own bytes: the same picture gives the same bytes every time.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "input/picture.hpp"

namespace {

using lab = std::array<double, 3>;

// Above this many distinct colours, colours are gathered into cells of 4 levels a side (their
// mean kept), which keeps the refinement's work bounded whatever the picture.
constexpr std::size_t MOST_POINTS = 1 << 15;
constexpr int REFINEMENTS = 12;

// Logarithm, exponential, power and cube root from + - * / and the exact scalings of frexp and
// ldexp alone: libm's own (glibc's, musl's under emscripten, MinGW's) may differ in the last
// bit, and a palette must be the same bytes on every target. (The build keeps a * b + c from
// being fused into one rounding where a target could.) Good to some 1e-15, far below a level.
constexpr double LN2 = 0.6931471805599453;

double log_of(double x) {  // x > 0
  int exponent = 0;
  double m = std::frexp(x, &exponent);  // [0.5, 1)
  if (m < 0.7071067811865476) {
    m *= 2;
    --exponent;
  }
  const double t = (m - 1) / (m + 1), t2 = t * t;  // |t| < 0.172
  double sum = 0, term = t;
  for (int k = 1; k < 40; k += 2) {
    sum += term / k;
    term *= t2;
  }
  return 2 * sum + exponent * LN2;
}

double exp_of(double x) {  // |x| well inside the range of a double
  const double n = std::floor(x / LN2 + 0.5);
  const double r = x - n * LN2;  // |r| <= ln 2 / 2, or a little more
  double sum = 1, term = 1;
  for (int k = 1; k < 26; ++k) {
    term *= r / k;
    sum += term;
  }
  return std::ldexp(sum, static_cast<int>(n));
}

double power(double x, double y) {
  return exp_of(y * log_of(x));
}  // x > 0

double cube_root(double t) {  // t > 0
  int exponent = 0;
  double m = std::frexp(t, &exponent);
  const int rest = ((exponent % 3) + 3) % 3;
  m = std::ldexp(m, rest);  // [0.5, 4), and the exponent left a multiple of 3
  exponent -= rest;
  double y = 1;
  for (int i = 0; i < 10; ++i) y = (2 * y + m / (y * y)) / 3;  // Newton's, from 1
  return std::ldexp(y, exponent / 3);
}

double linear_of(int level) {
  const double v = level / 255.0;
  return v <= 0.04045 ? v / 12.92 : power((v + 0.055) / 1.055, 2.4);
}

struct colour_space {
  std::array<double, 256> linear{};
  colour_space() {
    for (int i = 0; i < 256; ++i) linear[static_cast<std::size_t>(i)] = linear_of(i);
  }
};

double lab_f(double t) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  return t > e ? cube_root(t) : (k * t + 16.0) / 116.0;
}

constexpr double WHITE_X = 0.95047, WHITE_Z = 1.08883;

lab lab_of(const colour_space& space, std::uint32_t rgb) {
  const double r = space.linear[rgb >> 16 & 0xFF], g = space.linear[rgb >> 8 & 0xFF],
               b = space.linear[rgb & 0xFF];
  const double x = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / WHITE_X;
  const double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / WHITE_Z;
  const double fx = lab_f(x), fy = lab_f(y), fz = lab_f(z);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double lab_f_inverse(double f) {
  constexpr double e = 6.0 / 29.0;
  return f > e ? f * f * f : 3.0 * e * e * (f - 4.0 / 29.0);
}

std::uint8_t level_of(double linear) {
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * power(linear, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
}

// The eight-bit colour nearest to a CIELAB colour, as red << 16 | green << 8 | blue.
std::uint32_t rgb_of(const lab& c) {
  const double fy = (c[0] + 16.0) / 116.0, fx = fy + c[1] / 500.0, fz = fy - c[2] / 200.0;
  const double x = lab_f_inverse(fx) * WHITE_X, y = lab_f_inverse(fy),
               z = lab_f_inverse(fz) * WHITE_Z;
  const double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  const double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  const double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return std::uint32_t{level_of(r)} << 16 | std::uint32_t{level_of(g)} << 8 | level_of(b);
}

double distance2(const lab& a, const lab& b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

std::uint32_t rgb_at(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
}

// Every colour of 24 bits, a bit each: whether the picture has it, and each colour's rank among
// those it has, which numbers the distinct colours with no table of 2^24 entries.
struct colour_set {
  std::vector<std::uint64_t> bits = std::vector<std::uint64_t>(std::size_t{1} << 18);
  std::vector<std::uint32_t> before;  // the colours in the words before each word
  std::size_t count = 0;
  void rank() {
    before.resize(bits.size());
    std::uint32_t total = 0;
    for (std::size_t w = 0; w < bits.size(); ++w) {
      before[w] = total;
      total += static_cast<std::uint32_t>(std::popcount(bits[w]));
    }
    count = total;
  }
  std::uint32_t rank_of(std::uint32_t rgb) const {
    const std::uint64_t word = bits[rgb >> 6];
    const std::uint64_t below = (std::uint64_t{1} << (rgb & 63)) - 1;
    return before[rgb >> 6] + static_cast<std::uint32_t>(std::popcount(word & below));
  }
};

// A weighted point: a colour (or a cell of them) in CIELAB, its pixels, and its first colour's
// bytes for ties.
struct point {
  lab at{};
  double weight = 0;
  std::uint32_t key = 0;
};

// A box of points [begin, end) and its squared error about its mean.
struct box {
  std::size_t begin = 0, end = 0;
  double error = 0;
};

double box_error(std::span<const point> points) {
  double w = 0, s2 = 0;
  lab s{};
  for (const point& p : points) {
    w += p.weight;
    for (std::size_t k = 0; k < 3; ++k) {
      s[k] += p.weight * p.at[k];
      s2 += p.weight * p.at[k] * p.at[k];
    }
  }
  if (w <= 0) return 0;
  return s2 - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / w;
}

// Splits `b` where along one axis its two halves hold the least squared error; false if it
// holds one colour.
bool split_box(std::vector<point>& points, const box& b, box& low, box& high) {
  if (b.end - b.begin < 2) return false;
  const auto first = points.begin() + static_cast<std::ptrdiff_t>(b.begin);
  const auto last = points.begin() + static_cast<std::ptrdiff_t>(b.end);
  const std::size_t n = b.end - b.begin;
  double best = -1;
  std::size_t best_axis = 0, best_at = 0;
  std::vector<double> w(n + 1), s2(n + 1);
  std::vector<lab> s(n + 1);
  for (std::size_t axis = 0; axis < 3; ++axis) {
    std::sort(first, last, [axis](const point& p, const point& q) {
      return p.at[axis] != q.at[axis] ? p.at[axis] < q.at[axis] : p.key < q.key;
    });
    for (std::size_t i = 0; i < n; ++i) {
      const point& p = points[b.begin + i];
      w[i + 1] = w[i] + p.weight;
      s2[i + 1] = s2[i];
      for (std::size_t k = 0; k < 3; ++k) {
        s[i + 1][k] = s[i][k] + p.weight * p.at[k];
        s2[i + 1] += p.weight * p.at[k] * p.at[k];
      }
    }
    const auto error = [&](std::size_t from, std::size_t to) {
      const double weight = w[to] - w[from];
      double sq = 0;
      for (std::size_t k = 0; k < 3; ++k) {
        const double d = s[to][k] - s[from][k];
        sq += d * d;
      }
      return s2[to] - s2[from] - sq / weight;
    };
    for (std::size_t at = 1; at < n; ++at) {
      if (points[b.begin + at].at[axis] == points[b.begin + at - 1].at[axis]) continue;
      const double e = error(0, at) + error(at, n);
      if (best < 0 || e < best) {
        best = e;
        best_axis = axis;
        best_at = at;
      }
    }
  }
  if (best < 0) return false;
  std::sort(first, last, [best_axis](const point& p, const point& q) {
    return p.at[best_axis] != q.at[best_axis] ? p.at[best_axis] < q.at[best_axis] : p.key < q.key;
  });
  low = {b.begin, b.begin + best_at, 0};
  high = {b.begin + best_at, b.end, 0};
  low.error = box_error(std::span<const point>(points).subspan(low.begin, best_at));
  high.error = box_error(std::span<const point>(points).subspan(high.begin, n - best_at));
  return true;
}

// The palette searched by lightness: entries sorted by L, so that a search starts at the
// nearest L and stops once L alone is farther than the best found.
struct sorted_palette {
  std::vector<lab> at;
  std::vector<std::uint8_t> index;  // the entry's own index
};

sorted_palette sorted_of(const std::vector<lab>& palette) {
  std::vector<std::uint8_t> order(palette.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint8_t>(i);
  std::sort(order.begin(), order.end(), [&palette](std::uint8_t a, std::uint8_t b) {
    return palette[a][0] != palette[b][0] ? palette[a][0] < palette[b][0] : a < b;
  });
  sorted_palette sorted;
  for (const std::uint8_t i : order) {
    sorted.at.push_back(palette[i]);
    sorted.index.push_back(i);
  }
  return sorted;
}

// The index of the entry nearest to `c` (the lowest index among equals).
std::uint8_t nearest(const sorted_palette& palette, const lab& c) {
  const std::size_t n = palette.at.size();
  const auto start = std::lower_bound(palette.at.begin(), palette.at.end(), c[0],
                                      [](const lab& e, double l) { return e[0] < l; });
  std::size_t up = static_cast<std::size_t>(start - palette.at.begin());
  std::size_t down = up;
  double best = INFINITY;
  std::size_t found = 0;
  const auto consider = [&](std::size_t i) {
    const double d = distance2(palette.at[i], c);
    if (d < best || (d == best && palette.index[i] < palette.index[found])) {
      best = d;
      found = i;
    }
  };
  bool going_up = up<n, going_down = down> 0;
  while (going_up || going_down) {
    if (going_up) {
      const double dl = palette.at[up][0] - c[0];
      if (dl * dl > best) {
        going_up = false;
      } else {
        consider(up);
        going_up = ++up < n;
      }
    }
    if (going_down) {
      const double dl = c[0] - palette.at[down - 1][0];
      if (dl * dl > best) {
        going_down = false;
      } else {
        consider(--down);
        going_down = down > 0;
      }
    }
  }
  return palette.index[found];
}

// The points' colours: `boxes` splits of them, then weighted k-means from the boxes' means.
std::vector<lab> palette_of(std::vector<point>& points, int colours) {
  std::vector<box> boxes{{0, points.size(), box_error(points)}};
  while (boxes.size() < static_cast<std::size_t>(colours)) {
    std::size_t worst = boxes.size();
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].end - boxes[i].begin >= 2 && boxes[i].error > 0 &&
          (worst == boxes.size() || boxes[i].error > boxes[worst].error)) {
        worst = i;
      }
    }
    if (worst == boxes.size()) break;
    box low, high;
    if (!split_box(points, boxes[worst], low, high)) {
      boxes[worst].error = 0;
      continue;
    }
    boxes[worst] = low;
    boxes.push_back(high);
  }
  std::vector<lab> centres;
  for (const box& b : boxes) {
    lab sum{};
    double weight = 0;
    for (std::size_t i = b.begin; i < b.end; ++i) {
      weight += points[i].weight;
      for (std::size_t k = 0; k < 3; ++k) sum[k] += points[i].weight * points[i].at[k];
    }
    centres.push_back({sum[0] / weight, sum[1] / weight, sum[2] / weight});
  }
  for (int round = 0; round < REFINEMENTS; ++round) {
    const sorted_palette sorted = sorted_of(centres);
    std::vector<lab> sums(centres.size());
    std::vector<double> weights(centres.size());
    for (const point& p : points) {
      const std::uint8_t i = nearest(sorted, p.at);
      weights[i] += p.weight;
      for (std::size_t k = 0; k < 3; ++k) sums[i][k] += p.weight * p.at[k];
    }
    double moved = 0;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      if (weights[i] <= 0) continue;  // kept where it is
      const lab next{sums[i][0] / weights[i], sums[i][1] / weights[i], sums[i][2] / weights[i]};
      moved = std::max(moved, distance2(next, centres[i]));
      centres[i] = next;
    }
    if (moved < 1e-4) break;
  }
  return centres;
}

}  // namespace

reduced_colours reduce_colours(std::span<const std::uint8_t> rgb, std::size_t width, int colours,
                               bool dither) {
  reduced_colours out;
  const std::size_t pixels = rgb.size() / 3;
  colour_set set;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint32_t c = rgb_at(&rgb[3 * i]);
    set.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
  set.rank();
  if (set.count <= static_cast<std::size_t>(colours)) return out;  // nothing to reduce

  const colour_space space;
  // The points: every distinct colour, or above MOST_POINTS cells of 4 x 4 x 4 levels.
  const bool cells = set.count > MOST_POINTS;
  std::vector<point> points;
  std::vector<std::uint32_t> slot_of;  // a cell's point, + 1 (0: none yet)
  std::vector<std::uint32_t> counts(set.count);
  std::vector<lab> colour_lab(set.count);  // each distinct colour in CIELAB, by its rank
  for (std::size_t i = 0; i < pixels; ++i) ++counts[set.rank_of(rgb_at(&rgb[3 * i]))];
  if (cells) slot_of.assign(std::size_t{1} << 18, 0);
  for (std::size_t w = 0; w < set.bits.size(); ++w) {
    for (std::uint64_t word = set.bits[w]; word != 0; word &= word - 1) {
      const auto c =
          static_cast<std::uint32_t>(w << 6 | static_cast<unsigned>(std::countr_zero(word)));
      const std::uint32_t rank = set.rank_of(c);
      const double weight = counts[rank];
      const lab at = colour_lab[rank] = lab_of(space, c);
      std::size_t target = points.size();
      if (cells) {
        const std::uint32_t cell = (c >> 18 & 0x3F) << 12 | (c >> 10 & 0x3F) << 6 | (c >> 2 & 0x3F);
        if (slot_of[cell] == 0) {
          slot_of[cell] = static_cast<std::uint32_t>(points.size() + 1);
          points.push_back({{}, 0, c});
        }
        target = slot_of[cell] - 1;
      } else {
        points.push_back({{}, 0, c});
      }
      point& p = points[target];
      for (std::size_t k = 0; k < 3; ++k) p.at[k] += weight * at[k];
      p.weight += weight;
    }
  }
  for (point& p : points) {
    for (std::size_t k = 0; k < 3; ++k) p.at[k] /= p.weight;
  }

  // The palette in eight bits, the same colour once, and where each entry lies in CIELAB.
  std::vector<std::uint32_t> entries;
  for (const lab& c : palette_of(points, colours)) {
    const std::uint32_t e = rgb_of(c);
    if (std::find(entries.begin(), entries.end(), e) == entries.end()) entries.push_back(e);
  }
  std::vector<lab> entry_lab;
  for (const std::uint32_t e : entries) {
    entry_lab.push_back(lab_of(space, e));
    for (const int shift : {16, 8, 0}) out.palette.push_back(static_cast<std::uint8_t>(e >> shift));
  }
  const sorted_palette sorted = sorted_of(entry_lab);
  out.indices.resize(pixels);
  if (!dither) {
    // Each distinct colour's entry found once.
    std::vector<std::uint8_t> entry_of(set.count);
    for (std::size_t w = 0; w < set.bits.size(); ++w) {
      for (std::uint64_t word = set.bits[w]; word != 0; word &= word - 1) {
        const auto c =
            static_cast<std::uint32_t>(w << 6 | static_cast<unsigned>(std::countr_zero(word)));
        const std::uint32_t rank = set.rank_of(c);
        entry_of[rank] = nearest(sorted, colour_lab[rank]);
      }
    }
    for (std::size_t i = 0; i < pixels; ++i)
      out.indices[i] = entry_of[set.rank_of(rgb_at(&rgb[3 * i]))];
    return out;
  }
  // Floyd-Steinberg in CIELAB, left to right on even rows and right to left on odd ones; the
  // error carried is limited, so that a flat area next to a colour far outside the palette does
  // not streak. The figures (CIELAB units) were chosen on bench/run's photographs against their
  // mean CIEDE2000 difference: full diffusion adds visible noise to every textured area for
  // nothing, since the texture hides the steps between colours already.
  constexpr double LARGEST_ERROR = 16.0;
  constexpr double STRENGTH = 0.85;   // of the error, in flat parts
  constexpr double FLAT = 2.0;        // a neighbour this far or nearer: flat
  constexpr double BUSY_RANGE = 1.0;  // the strength falls to a tenth over this much more
  constexpr double UNSEEN = 1.0;      // an error this small is dropped
  const std::size_t height = width == 0 ? 0 : pixels / width;
  std::vector<lab> this_row(width + 2), next_row(width + 2);
  std::vector<std::uint8_t> cache_entry(std::size_t{1} << 16);
  std::vector<std::uint32_t> cache_key(std::size_t{1} << 16, 0xFFFFFFFFu);
  for (std::size_t y = 0; y < height; ++y) {
    std::fill(next_row.begin(), next_row.end(), lab{});
    const bool forward = y % 2 == 0;
    for (std::size_t step = 0; step < width; ++step) {
      const std::size_t x = forward ? step : width - 1 - step;
      const std::size_t i = y * width + x;
      const std::uint32_t c = rgb_at(&rgb[3 * i]);
      const lab& original = colour_lab[set.rank_of(c)];
      // Less of the error where the picture is busy around the pixel, whose own texture hides
      // the steps between colours: the largest difference to its four neighbours.
      double busy = 0;
      const auto neighbour = [&](std::size_t j) {
        busy = std::max(busy, distance2(original, colour_lab[set.rank_of(rgb_at(&rgb[3 * j]))]));
      };
      if (x > 0) neighbour(i - 1);
      if (x + 1 < width) neighbour(i + 1);
      if (y > 0) neighbour(i - width);
      if (y + 1 < height) neighbour(i + width);
      const double strength =
          STRENGTH * std::clamp(1.0 - (std::sqrt(busy) - FLAT) / BUSY_RANGE, 0.1, 1.0);
      lab wanted = original;
      for (std::size_t k = 0; k < 3; ++k) {
        wanted[k] += std::clamp(this_row[x + 1][k], -LARGEST_ERROR, LARGEST_ERROR);
      }
      // Where the error is small the colour's own entry is taken, looked up once a colour.
      std::uint8_t e;
      if (distance2(wanted, original) < 0.25) {
        const std::size_t slot = (c * 0x9E3779B1u) >> 16;
        if (cache_key[slot] != c) {
          cache_key[slot] = c;
          cache_entry[slot] = nearest(sorted, original);
        }
        e = cache_entry[slot];
      } else {
        e = nearest(sorted, wanted);
      }
      out.indices[i] = e;
      lab error{};
      for (std::size_t k = 0; k < 3; ++k) error[k] = wanted[k] - entry_lab[e][k];
      // An error the eye cannot see is not carried: each pixel's error less that much.
      const double size = std::sqrt(distance2(error, lab{}));
      const double kept = size <= UNSEEN ? 0.0 : strength * (size - UNSEEN) / size;
      for (std::size_t k = 0; k < 3; ++k) error[k] *= kept;
      const std::size_t ahead = forward ? x + 2 : x, behind = forward ? x : x + 2;
      for (std::size_t k = 0; k < 3; ++k) {
        this_row[ahead][k] += error[k] * (7.0 / 16.0);
        next_row[behind][k] += error[k] * (3.0 / 16.0);
        next_row[x + 1][k] += error[k] * (5.0 / 16.0);
        next_row[ahead][k] += error[k] * (1.0 / 16.0);
      }
    }
    std::swap(this_row, next_row);
  }
  return out;
}
